/*
 * Lists temperaments in groups and lets the user choose, add, edit and delete them. Each
 * appearance rebuilds the data source from the loaded table and returns to browsing. The rebuild
 * also sets from_, the shift between table sections and group numbers, which the cells, the taps
 * and the editing styles share. A deletion goes to the file first; only when that succeeds are the
 * stored choice, the source and the table brought into line.
 */
#include "app/settings/KOVTempSelView.h"

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "app/settings/KOVAddTempViewController.h"
#include "app/settings/KOVSettingsLook.h"
#include "app/settings/KOVTemperament.h"
#include "ui/UINavigationController.h"

namespace {

// The settings model's own fallback for a choice that no longer exists.
constexpr plat::IndexPath kFallbackChoice{1, 0};

}  // namespace

KOVTempSelView::KOVTempSelView()
    : KOVSelectionPage("KOVTempSelView", "TempSelPage", "Temperament"), fontTempTable_(KOVSettingsLook::font(17)) {}

void KOVTempSelView::viewDidLoad() {
  KOVSelectionPage::viewDidLoad();
  // Without this, taps in edit mode would not reach rowSelected, which opens the editor for an own
  // temperament.
  table().setAllowsSelectionDuringEditing(true);
}

void KOVTempSelView::viewWillAppear(bool animated) {
  KOVSelectionPage::viewWillAppear(animated);
  // The source comes first because it settles from_, on which the rows' editing styles depend.
  setDataSource();
  enterTo(false);
}

void KOVTempSelView::setDataSource() {
  // The list shows what the file holds now, other programs' saves included.
  PListUtils::sharedUtils().reloadTemperamentIfChanged();
  const plat::Value groups = PListUtils::getGroups();
  const plat::Value temperaments = PListUtils::getTemperaments();
  // Group 0 is the user's own. While it is empty from_ is 1, so table section 0 shows group 1;
  // otherwise sections and groups have the same numbers.
  from_ = temperaments[0].size() == 0 ? 1 : 0;
  plat::Value::Array titles, shown;
  for (size_t g = size_t(from_); g < temperaments.size(); ++g) shown.push_back(temperaments[g]);
  for (size_t g = size_t(from_); g < groups.size(); ++g) titles.push_back(groups[g]);
  auto source = std::make_shared<KOVDataSourceTemp>(
      KOVDataSource::getSections(plat::Value(std::move(titles)), plat::Value(std::move(shown))),
      [this](plat::UITableView& table, const std::any& item, const plat::IndexPath& path) {
        // The cell may be a reused one, so every property below is set in both cases, or an old
        // checkmark or arrow would stay.
        auto cell = KOVSettingsLook::subtitleCell(table, "Cell");
        cell->textLabel().setText(std::any_cast<const plat::Value&>(item)["Name"].stringValue());
        cell->textLabel().setFont(fontTempTable_);
        const plat::IndexPath chosen = KOVSettings::defaultSettings().ipTemperament();
        // The stored choice counts groups, not table sections: with from_ at 1, row 2 of section 0
        // is checked when the choice is {1, 2}.
        const bool checked = chosen == plat::IndexPath{path.section + from_, path.row};
        cell->setAccessoryType(checked ? plat::TableViewCellAccessory::Checkmark : plat::TableViewCellAccessory::None);
        const bool own = path.section == 0 && from_ == 0;
        cell->setEditingAccessoryType(own ? plat::TableViewCellAccessory::DisclosureIndicator
                                          : plat::TableViewCellAccessory::None);
        if (own) {
          cell->setSelectionStyle(plat::TableViewCellSelectionStyle::Blue);
        } else {
          cell->setSelectionStyle(table.isEditing() ? plat::TableViewCellSelectionStyle::None
                                                    : plat::TableViewCellSelectionStyle::Default);
        }
        return cell;
      });
  source->setFrom(from_);
  source->setDeleteCell([this](plat::UITableView& table, plat::TableViewCellEditingStyle style,
                               const plat::IndexPath& path) { deleteRow(table, style, path); });
  useDataSource(std::move(source));
}

void KOVTempSelView::enterTo(bool editing) {
  plat::UINavigationItem& item = navigationItem();
  if (editing) {
    item.setLeftBarButtonItem(std::make_shared<plat::UIBarButtonItem>(plat::BarButtonSystemItem::Done, [this] { done(); }));
    item.setRightBarButtonItem(std::make_shared<plat::UIBarButtonItem>(plat::BarButtonSystemItem::Add, [this] { add(); }));
  } else {
    item.setLeftBarButtonItem(nullptr);
    item.setRightBarButtonItem(std::make_shared<plat::UIBarButtonItem>(plat::BarButtonSystemItem::Edit, [this] { edit(); }));
  }
  table().setEditing(editing, true);
}

void KOVTempSelView::add() {
  if (plat::UINavigationController* nav = navigationController()) {
    // Here -1 stands for no existing row; rowSelected passes the row of an own temperament
    // instead.
    nav->pushViewController(std::make_shared<KOVAddTempViewController>(-1), true);
  }
}

plat::TableViewCellEditingStyle KOVTempSelView::editingStyleForRowAtIndexPath(plat::UITableView&,
                                                                              const plat::IndexPath& path) {
  return path.section == 0 && from_ == 0 ? plat::TableViewCellEditingStyle::Delete
                                         : plat::TableViewCellEditingStyle::None;
}

// In edit mode a tap never changes the choice: it opens an own temperament and does nothing on a
// built-in one. When browsing, the choice is stored in group numbers and the reload moves the
// checkmark.
void KOVTempSelView::rowSelected(const plat::IndexPath& path) {
  if (table().isEditing()) {
    if (path.section == 0 && from_ == 0) {
      if (plat::UINavigationController* nav = navigationController()) {
        nav->pushViewController(std::make_shared<KOVAddTempViewController>(path.row), true);
      }
    }
    return;
  }
  KOVSettings::defaultSettings().setIpTemperament({path.section + from_, path.row});
  table().reloadData();
}

void KOVTempSelView::deleteRow(plat::UITableView& table, plat::TableViewCellEditingStyle style,
                               const plat::IndexPath& path) {
  if (style != plat::TableViewCellEditingStyle::Delete) return;
  KOVSettings& settings = KOVSettings::defaultSettings();
  // Read before the table changes: afterwards a choice past the new end
  // would already read as the fallback.
  const plat::IndexPath chosen = settings.ipTemperament();
  const std::shared_ptr<KOVDataSource> source = sharedDataSource();  // this call runs inside it
  KOVDataSourceSectionItem* section = source->sectionItemAtSection(path.section);
  // The record shown in the row, which the file may hold at another row
  // by now.
  const bool shown = section && path.row >= 0 && path.row < int64_t(section->items()->size());
  if (!shown) return;
  const auto* record = std::any_cast<plat::Value>(&(*section->items())[size_t(path.row)]);
  // The row that comes back is where the file held the record, which can differ from path.row. The
  // choice is corrected by the former, the list on screen by the latter.
  const std::optional<int64_t> removed = record ? KOVTemperament::remove(*record, path.row) : std::nullopt;
  if (!removed) return;  // nothing changes on screen
  // Loads the changed table before the choice is corrected, so that the new row number is set
  // against the new rows.
  PListUtils::sharedUtils().loadTemperament();
  if (chosen.section == 0) {
    // With row 3 chosen, removing row 1 stores row 2, and removing row 3 stores the fallback.
    // Removing row 5 leaves the choice alone.
    if (*removed < chosen.row) settings.setIpTemperament({0, chosen.row - 1});
    else if (*removed == chosen.row) settings.setIpTemperament(kFallbackChoice);
  }
  // The source loses its row before the table does, so their row counts agree when the table
  // carries out the deletion.
  section->items()->erase(section->items()->begin() + path.row);
  table.deleteRowsAtIndexPaths({path}, true);
  // With the last own temperament gone its section has to go too: the rebuild works out from_
  // again, and edit mode is kept.
  if (section->items()->empty()) {
    setDataSource();
    enterTo(true);
  }
}

plat::Value KOVTempSelView::getLogEventDict() {
  plat::Value d;
  d.set("temperament_name", PListUtils::getTemperamentsName());
  return d;
}
