/*
 * Assembles the FFT tile and feeds tuner results to its curve. loadView() stacks the grid, the
 * drawer and the note label and links the last two. Each update first applies the reading
 * switches, then passes the result on and draws, unless the tile is locked.
 */
#include "app/displays/KOVFFTViewController.h"

#include "app/displays/KOVDisplayAssets.h"
#include "app/displays/KOVSpectrumBGView.h"
#include "app/displays/KOVWaveDrawerView.h"
#include "app/displays/KOVWaveLabelView.h"
#include "services/BaseUtils.h"

namespace {

const KOVSpectrumTileController::Names kNames{"cFFTState", "cFFTRange", "FFT_State", "FFT_Range", "FFT_Lock"};
const KOVSpectrumTileController::Layouts kLayouts{
    {{-27, 5, 374, 130}, {-27, 25, 374, 110}, {-27, 25, 374, 110}},
    {{-11, 5, 502, 250}, {-11, 25, 502, 230}, {-11, 25, 502, 230}},
    {{-39, 5, 558, 210}, {-39, 25, 558, 190}, {-39, 25, 558, 190}},
};

}  // namespace

KOVFFTViewController::KOVFFTViewController()
    : KOVSpectrumTileController("KOVFFTViewController", kNames, kLayouts, false) {}

void KOVFFTViewController::loadView() {
  const bool landscape = isHorizontaled();
  const plat::CGRect tileFrame = landscape ? plat::CGRect{0, 0, 480, 260} : plat::CGRect{0, 0, 320, 200};
  const plat::CGRect grid = landscape ? plat::CGRect{3, 25, 474, 190} : plat::CGRect{0, 25, 320, 110};
  auto root = std::make_shared<plat::UIView>(tileFrame);
  root->setBackgroundColor(KOVPalette::kTileBackground);
  root->setClipsToBounds(true);
  auto drawer = KOVDrawerView::decoded<KOVWaveDrawerView>(grid);
  // The last argument lies 12 points below the grid: 147 in portrait, 227 in landscape.
  buildTile(root, std::make_shared<KOVWaveBGView>(grid), drawer, grid.maxY() + 12);
  auto label = KOVWaveLabelView::decoded(grid);
  // The drawer must already be in root here, so this follows buildTile(). Root then owns the
  // label, while the drawer and wlView_ hold plain pointers to it.
  root->insertSubviewAbove(label, drawer.get());
  drawer->setWlView(label.get());
  wlView_ = label.get();
  setView(root);
}

void KOVFFTViewController::viewDidLoad() {
  KOVSpectrumTileController::viewDidLoad();
  // On a tablet the label lies over the drawer's stretched frame, so that
  // its marker takes the curve's axis (see KOVWaveLabelView::updateNote).
  if (BaseUtils::isPad()) wlView_->setFrame(viewWD()->frame());
  showReadingsAsSet();
}

// Uses wlView_ unchecked, so it must not run before loadView().
void KOVFFTViewController::showReadings(bool freq, bool cent) { wlView_->setShowsReadings(freq, cent); }

// The unchecked cast relies on loadView() having given buildTile() a KOVWaveDrawerView.
KOVWaveDrawerView* KOVFFTViewController::viewWD() const { return static_cast<KOVWaveDrawerView*>(drawer()); }

bool KOVFFTViewController::updateInformationWithFreq(TuningRST result, float, const std::string&, int32_t) {
  // The switches act while the curve is locked too.
  showReadingsAsSet();
  if (!locked()) {
    // Must precede draw(), which renders before it returns.
    viewWD()->passFreq(result);
    viewWD()->draw();
  }
  return true;
}
