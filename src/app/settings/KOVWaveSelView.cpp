/*
 * Lists the wave forms in one section, where the row number is itself the stored wave form. The
 * closure fills a cell from the name list, a fixed table of pictures and the current setting. A
 * tap stores the row and then reloads, which draws the check mark on the new row.
 */
#include "app/settings/KOVWaveSelView.h"

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "app/settings/KOVSettingsLook.h"

namespace {
// The picture of each wave form, in wave-form order.
constexpr const char* kWavePictures[] = {"wavSineB.png", "wavSqrB.png", "wavTriB.png", "wavSawB.png"};
}  // namespace

KOVWaveSelView::KOVWaveSelView() : KOVSelectionPage("KOVWaveSelView", "WaveSelPage", "Wave Form") {}

void KOVWaveSelView::viewDidLoad() {
  KOVSelectionPage::viewDidLoad();
  auto rows = KOVDataSource::rowsOf(PListUtils::getWaves());
  auto source = std::make_shared<KOVDataSource>(
      KOVDataSource::Sections{std::make_shared<KOVDataSourceSectionItem>(rows)},
      [](plat::UITableView& table, const std::any& item, const plat::IndexPath& path) {
        auto cell = KOVSettingsLook::subtitleCell(table, "Cell");
        cell->textLabel().setText(std::any_cast<const plat::Value&>(item).stringValue());
        cell->textLabel().setFont(KOVSettingsLook::font(17));
        // The picture table has four entries, rows 0 to 3; a later row gets an empty image instead
        // of a read past the table's end.
        cell->imageView().setImage(path.row < 4 ? KOVSettingsLook::bundleImage(kWavePictures[path.row])
                                                : plat::Image{});
        // Both outcomes are set, so a row that was checked before loses its mark at the reload.
        cell->setAccessoryType(path.row == KOVSettings::defaultSettings().waveForm()
                                   ? plat::TableViewCellAccessory::Checkmark
                                   : plat::TableViewCellAccessory::None);
        return cell;
      });
  useDataSource(std::move(source));
}

plat::Value KOVWaveSelView::getLogEventDict() {
  plat::Value d;
  d.set("wave_name", PListUtils::getWaveName(KOVSettings::defaultSettings().waveForm()));
  return d;
}

void KOVWaveSelView::rowSelected(const plat::IndexPath& path) {
  KOVSettings::defaultSettings().setWaveForm(path.row);
  table().reloadData();
}
