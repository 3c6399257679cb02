/*
 * Fills a selection page with one section of presets and applies the one that is tapped. The rows
 * are collected once, in viewDidLoad, while the check marks are worked out as the cells are made.
 */
#include "app/settings/KOVPresetsViewController.h"

#include "app/MusicalData.h"
#include "app/settings/KOVSettingsLook.h"

KOVPresetsViewController::KOVPresetsViewController()
    : KOVSelectionPage("KOVPresetsViewController", "PresetsSelPage", "Preset") {}

void KOVPresetsViewController::viewDidLoad() {
  KOVSelectionPage::viewDidLoad();
  // Rows are type-erased, so the cell builder and rowSelected must both cast to MusicalData
  // exactly; a row of another type would throw.
  auto rows = std::make_shared<std::vector<std::any>>();
  for (MusicalData& preset : MusicalData::getPresets()) rows->push_back(std::move(preset));
  auto section = std::make_shared<KOVDataSourceSectionItem>(rows);
  section->setTitle("");
  auto source = std::make_shared<KOVDataSource>(
      KOVDataSource::Sections{section},
      [](plat::UITableView& table, const std::any& item, const plat::IndexPath&) {
        const auto& preset = std::any_cast<const MusicalData&>(item);
        auto cell = KOVSettingsLook::subtitleCell(table, "CellPresets");
        cell->setAccessoryType(preset.isSelected() ? plat::TableViewCellAccessory::Checkmark
                                                   : plat::TableViewCellAccessory::None);
        cell->textLabel().setText(preset.title());
        cell->textLabel().setFont(KOVSettingsLook::font(17));
        cell->detailTextLabel().setText(preset.subTitle());
        cell->detailTextLabel().setTextColor(KOVSettingsLook::kDetailGrey);
        return cell;
      });
  useDataSource(std::move(source));
}

void KOVPresetsViewController::rowSelected(const plat::IndexPath& path) {
  if (const std::any* item = dataSource()->itemAtIndexPath(path)) std::any_cast<const MusicalData&>(*item).setSelected();
  // Has to come after setSelected: the cells ask isSelected while being made, and an earlier
  // reload would show the old check marks.
  table().reloadData();
}
