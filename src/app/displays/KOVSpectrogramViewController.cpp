/*
 * Builds the spectrogram tile from a grid, a drawer and a colour strip, and has the drawer draw
 * once for each result while the tile is unlocked. loadView picks the frames and hands the views
 * to the base class's buildTile, which adds the buttons. The base class then restores axis and
 * range in viewDidLoad and uses the names and frames passed to it here.
 */
#include "app/displays/KOVSpectrogramViewController.h"

#include "app/displays/KOVDimensionView.h"
#include "app/displays/KOVDisplayAssets.h"
#include "app/displays/KOVSpectrumBGView.h"
#include "app/displays/KOVSptgDrawerView.h"

namespace {

const KOVSpectrumTileController::Names kNames{"cSpectrState", "cSpectrRange", "Spectrogram_State",
                                              "Spectrogram_Range", "Spectrogram_Lock"};
// Rows are pad portrait, pad landscape and tall phone landscape; each holds panel, grid and
// drawer. A negative x makes the base class widen the tile by that much on both sides.
const KOVSpectrumTileController::Layouts kLayouts{
    {{-27, 5, 374, 130}, {-27, 25, 374, 112}, {-27, 36, 374, 101}},
    {{-11, 5, 502, 250}, {-11, 25, 502, 232}, {-11, 36, 502, 221}},
    {{-39, 5, 558, 210}, {-39, 25, 558, 192}, {-39, 36, 558, 181}},
};

}  // namespace

KOVSpectrogramViewController::KOVSpectrogramViewController()
    : KOVSpectrumTileController("KOVSpectrogramViewController", kNames, kLayouts, true) {}

void KOVSpectrogramViewController::loadView() {
  const bool landscape = isHorizontaled();
  const plat::CGRect tileFrame = landscape ? plat::CGRect{0, 0, 480, 260} : plat::CGRect{0, 0, 320, 200};
  const plat::CGRect grid = landscape ? plat::CGRect{3, 25, 474, 192} : plat::CGRect{0, 25, 320, 112};
  // The drawer starts 11 points below the grid's top, which leaves the frequency labels uncovered;
  // the bottoms coincide. In portrait it spans y 36 to 137.
  const plat::CGRect rows{grid.minX(), grid.minY() + 11, grid.width(), grid.height() - 11};
  auto root = std::make_shared<plat::UIView>(tileFrame);
  root->setBackgroundColor(KOVPalette::kTileBackground);
  root->setClipsToBounds(true);
  buildTile(root, std::make_shared<KOVSptgBGView>(grid), KOVDrawerView::decoded<KOVSptgDrawerView>(rows),
            grid.maxY() + 14);
  auto strip = std::make_shared<KOVDimensionView>(plat::CGRect{grid.minX() + 10, grid.maxY() + 4, grid.width() - 20, 5});
  root->addSubview(strip);
  // A plain pointer suffices, since the view tree keeps the strip alive.
  dimension_ = strip.get();
  setView(root);
}

// The cast holds because loadView passes buildTile a KOVSptgDrawerView; call it only once the view
// is loaded.
KOVSptgDrawerView* KOVSpectrogramViewController::viewWD() const { return static_cast<KOVSptgDrawerView*>(drawer()); }

bool KOVSpectrogramViewController::updateInformationWithFreq(TuningRST, float, const std::string&, int32_t) {
  if (locked()) return false;
  viewWD()->draw();
  return true;
}
