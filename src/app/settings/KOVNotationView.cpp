/*
 * Shows the notations in groups and stores the one tapped. The page keeps no selection of its own:
 * each cell compares its path with the one in KOVSettings, so a new choice is stored, announced
 * and then made visible by reloading the table.
 */
#include "app/settings/KOVNotationView.h"

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "app/ViewController.h"
#include "app/settings/KOVSettingsLook.h"
#include "foundation/NotificationCenter.h"

KOVNotationView::KOVNotationView() : KOVSelectionPage("KOVNotationView", "NotationSelPage", "Notation") {}

void KOVNotationView::viewDidLoad() {
  KOVSelectionPage::viewDidLoad();
  auto source = std::make_shared<KOVDataSource>(
      KOVDataSource::getSections(PListUtils::getNotationGroup(), PListUtils::getNotation()),
      [](plat::UITableView& table, const std::any& item, const plat::IndexPath& path) {
        auto cell = KOVSettingsLook::subtitleCell(table, "Cell");
        // The rows come from rowsOf as plat::Value; any other type would make this cast throw.
        cell->textLabel().setText(std::any_cast<const plat::Value&>(item).stringValue());
        cell->textLabel().setFont(KOVSettingsLook::font(15));
        cell->detailTextLabel().setText(PListUtils::getNotationDescriptionAtIndex(path).stringValue());
        cell->detailTextLabel().setFont(KOVSettingsLook::font(12));
        cell->detailTextLabel().setTextColor(KOVSettingsLook::kDetailGrey);
        // None is set explicitly because a reused cell could still carry the checkmark of another
        // row.
        cell->setAccessoryType(path == KOVSettings::defaultSettings().ipNotation()
                                   ? plat::TableViewCellAccessory::Checkmark
                                   : plat::TableViewCellAccessory::None);
        return cell;
      });
  useDataSource(std::move(source));
}

plat::Value KOVNotationView::getLogEventDict() {
  plat::Value d;
  d.set("notation_name",
        PListUtils::getNotationAtIndex(KOVSettings::defaultSettings().ipNotation()).stringValue());
  return d;
}

void KOVNotationView::rowSelected(const plat::IndexPath& path) {
  KOVSettings& settings = KOVSettings::defaultSettings();
  // Tapping the current notation ends here, without a notice or a reload.
  if (path == settings.ipNotation()) return;
  settings.setIpNotation(path);
  // Posted after the store, so an observer that reads the settings finds the new path.
  plat::NotificationCenter::defaultCenter().post(kNoteStateChanged);
  table().reloadData();
}
