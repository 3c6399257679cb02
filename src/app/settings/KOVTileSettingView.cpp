/*
 * Fills the selection page with tile sets. viewDidLoad builds one data source whose closure fills
 * a cell on demand from three places that share the index path: the item itself, the description
 * table and a bundle picture. The check mark is worked out from the settings while a cell is
 * filled, so a tap stores the path first and then reloads the table to move the mark.
 */
#include "app/settings/KOVTileSettingView.h"

#include <string>

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "app/settings/KOVSettingsLook.h"
#include "app/settings/KOVTileCell.h"

KOVTileSettingView::KOVTileSettingView() : KOVSelectionPage("KOVTileSettingView", "TileSettingPage", "Tuning Units") {}

void KOVTileSettingView::viewDidLoad() {
  KOVSelectionPage::viewDidLoad();
  auto source = std::make_shared<KOVDataSource>(
      KOVDataSource::getSections(PListUtils::getTilesGroup(), PListUtils::getTiles()),
      [](plat::UITableView& table, const std::any& item, const plat::IndexPath& path) {
        // Null when there is no cell to reuse and also when the reused one is of another type;
        // either way a new cell is made.
        auto reused = std::dynamic_pointer_cast<KOVTileCell>(table.dequeueReusableCell("Cell"));
        auto cell = reused ? reused : std::make_shared<KOVTileCell>("Cell");
        cell->setTileName(std::any_cast<const plat::Value&>(item).stringValue());
        // The descriptions have to be nested like the tile groups, since the same section and row
        // index both.
        cell->setInfo(PListUtils::getTilesDescription()[size_t(path.section)][size_t(path.row)].stringValue());
        // Section 1, row 2 asks for the picture "tile_1_2".
        cell->setImage(KOVSettingsLook::bundleImage("tile_" + std::to_string(path.section) + "_" +
                                                    std::to_string(path.row)));
        cell->setFontTitle(KOVSettingsLook::font(17));
        cell->setFontInfo(KOVSettingsLook::font(14));
        cell->detailTextLabel().setFont(KOVSettingsLook::font(14));
        // As stored, without the repair that reading the choice applies.
        cell->setAccessoryType(path == KOVSettings::defaultSettings().getIndexPath(kSettingsTilesKey)
                                   ? plat::TableViewCellAccessory::Checkmark
                                   : plat::TableViewCellAccessory::None);
        return cell;
      });
  useDataSource(std::move(source));
}

void KOVTileSettingView::viewWillAppear(bool animated) {
  KOVSelectionPage::viewWillAppear(animated);
  table().reloadData();
}

plat::Value KOVTileSettingView::getLogEventDict() {
  plat::Value d;
  d.set("tile_name", PListUtils::getTilesAtIndex(KOVSettings::defaultSettings().ipTiles()).stringValue());
  return d;
}

double KOVTileSettingView::heightForRowAtIndexPath(plat::UITableView&, const plat::IndexPath&) {
  return KOVTileCell::kHeight;
}

void KOVTileSettingView::rowSelected(const plat::IndexPath& path) {
  KOVSettings::defaultSettings().setIpTiles(path);
  table().reloadData();
}
