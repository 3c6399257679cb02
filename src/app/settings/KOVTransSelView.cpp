/*
 * Lists the transpositions in a single section, with the row number and the stored number 6 apart:
 * the check goes on row transpose + 6, and a tap stores row - 6. Cells read the setting while they
 * are filled, so a tap stores first and reloads after.
 */
#include "app/settings/KOVTransSelView.h"

#include <cstdio>

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "app/settings/KOVSettingsLook.h"
#include "app/settings/KOVTransTableViewCell.h"

KOVTransSelView::KOVTransSelView() : KOVSelectionPage("KOVTransSelView", "TransSelPage", "Transposition") {}

void KOVTransSelView::viewDidLoad() {
  KOVSelectionPage::viewDidLoad();
  auto rows = KOVDataSource::rowsOf(PListUtils::getTransposition());
  auto source = std::make_shared<KOVDataSource>(
      KOVDataSource::Sections{std::make_shared<KOVDataSourceSectionItem>(rows)},
      [](plat::UITableView& table, const std::any& item, const plat::IndexPath& path) {
        auto reused = std::dynamic_pointer_cast<KOVTransTableViewCell>(table.dequeueReusableCell("Cell"));
        auto cell = reused ? reused : std::make_shared<KOVTransTableViewCell>("Cell");
        cell->lblTitle().setText(PListUtils::getTransString(int32_t(path.row)).value_or(""));
        cell->lblTitle().setFont(KOVSettingsLook::font(17));
        char number[32];
        // Element 1 of the row's record is its number, printed without decimals and cut to the
        // buffer if it were longer.
        std::snprintf(number, sizeof number, "%.0f", std::any_cast<const plat::Value&>(item)[1].realValue());
        cell->lblValue().setText(number);
        cell->lblValue().setFont(KOVSettingsLook::font(17));
        // A stored 0 checks row 6 and a stored -6 row 0. Set at every fill, because a reused cell
        // still has its former row's state.
        cell->setChosen(path.row == KOVSettings::defaultSettings().transpose() + 6);
        cell->setAccessoryType(plat::TableViewCellAccessory::None);
        return cell;
      });
  useDataSource(std::move(source));
}

plat::Value KOVTransSelView::getLogEventDict() {
  plat::Value d;
  d.set("trans", KOVSettings::defaultSettings().transpose());
  return d;
}

void KOVTransSelView::rowSelected(const plat::IndexPath& path) {
  KOVSettings::defaultSettings().setTranspose(path.row - 6);
  table().reloadData();
}
