/*
 * Builds the strobe tile in layers and turns tuning results into the drift of its pattern.
 * loadView creates the panel, slotted background, mask and labels; viewDidLoad then slips the
 * moving pattern between background and mask. Each result the base class accepts sets the
 * pattern's speed, and the two alpha methods show or fade the pattern along with the labels.
 */
#include "app/displays/KOVStrobeViewController.h"

#include "app/displays/KOVDisplayAssets.h"
#include "app/displays/KOVStrobeBackgroundView.h"
#include "app/displays/KOVStrobeForgroundView.h"
#include "app/displays/KOVStrobeMiddleView.h"
#include "ui/UILabel.h"

namespace {

constexpr plat::Color kPanel = plat::Color::rgb255(42, 45, 50);
constexpr plat::Color kText = plat::Color::white(1);
constexpr plat::Color kDim = plat::Color::white(0.68);

}  // namespace

void KOVStrobeViewController::loadView() {
  auto root = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 320, 200});
  root->setBackgroundColor(KOVPalette::kTileBackground);
  root->setClipsToBounds(true);

  auto bg = std::make_shared<plat::UIView>(plat::CGRect{4, 4, 312, 192});
  bg->setBackgroundColor(kPanel);
  bg->layer().setCornerRadius(8);
  root->addSubview(bg);
  // The root view owns the subviews; the members kept here are plain pointers that are valid only
  // as long as it holds them.
  viewBG_ = bg.get();

  // Background and mask share this frame, so their bars line up: 300 points give 30 bars of 6 with
  // gaps of 4.
  const plat::CGRect strobeArea{10, 98, 300, 48};
  auto strobe = std::make_shared<KOVStrobeBackgroundView>(strobeArea);
  strobe->setBackgroundColor(plat::Color::rgb255(24, 29, 34));
  root->addSubview(strobe);
  viewStrobe_ = strobe.get();
  // The pattern goes between the background and this mask in viewDidLoad.
  auto mask = std::make_shared<KOVStrobeForgroundView>(strobeArea);
  mask->setUserInteractionEnabled(false);
  root->addSubview(mask);
  viewMask_ = mask.get();

  auto label = [&](plat::CGRect frame, double size, plat::TextAlignment align, plat::Color color,
                   std::string text = {}) { return KOVAddLabel(*root, frame, size, align, color, std::move(text)); };
  using A = plat::TextAlignment;
  setLblSmaller(label({16, 24, 48, 50}, 28, A::Center, kGreen, "\u25C0"));
  setLblLarger(label({256, 24, 48, 50}, 28, A::Center, kGreen, "\u25B6"));
  setLblNote(label({88, 6, 104, 84}, 64, A::Center, kGreen));
  setLblSharp(label({192, 12, 48, 36}, 28, A::Left, kGreen));
  setLblOct(label({192, 52, 48, 36}, 28, A::Left, kGreen));
  setLblCent(label({12, 152, 140, 20}, 16, A::Left, kText));
  setLblFreq(label({168, 152, 140, 20}, 16, A::Right, kText));
  setLblA4(label({12, 176, 106, 16}, 12, A::Left, kDim));
  setLblTemp(label({118, 176, 134, 16}, 12, A::Center, kDim));
  setLblTrans(label({252, 176, 56, 16}, 12, A::Right, kDim));
  setView(root);
}

void KOVStrobeViewController::viewDidLoad() {
  KOVNoteViewController::viewDidLoad();
  // Only the panel's frame is set here, and the standard layout keeps the one from loadView.
  switch (applyDeviceLayout()) {
    case DeviceLayout::PadPortrait:
      if (viewBG_ != nullptr) viewBG_->setFrame({-27, 5, 374, 130});
      break;
    case DeviceLayout::PadLandscape:
      if (viewBG_ != nullptr) viewBG_->setFrame({-11, 5, 502, 250});
      break;
    case DeviceLayout::TallPhoneLandscape:
      if (viewBG_ != nullptr) viewBG_->setFrame({-39, 5, 558, 210});
      break;
    case DeviceLayout::Standard:
      break;
  }
  if (viewStrobe_ == nullptr) return;
  // Built after the device layout has been applied, because the pattern takes its size and start
  // positions from the background's frame at this moment.
  mView_ = std::make_shared<KOVStrobeMiddleView>(viewStrobe_->frame());
  // Directly above the background means below the mask, which was added later.
  view()->insertSubviewAbove(mView_, viewStrobe_);
}

bool KOVStrobeViewController::updateInformationWithFreq(TuningRST result, float a4, const std::string& temperament,
                                                        int32_t transposition) {
  // A result the base class turns down leaves the speed as it was.
  if (!KOVNoteViewController::updateInformationWithFreq(result, a4, temperament, transposition)) return false;
  // The first accepted result also starts the pattern's timer. At 2 cents the speed is 20, which
  // moves the pattern 40 points a second.
  if (mView_) mView_->moveAtSpeed(result.cent * 10.0f);
  return true;
}

void KOVStrobeViewController::setLabelColor(const plat::Color& color, double alphaLarger, double alphaSmaller) {
  setLabelColorShown(color, alphaLarger, alphaSmaller, true);
}

void KOVStrobeViewController::setViewAlpha(double alpha) {
  KOVNoteViewController::setViewAlpha(alpha);
  fade({lblFreq(), lblCent()}, alpha, 0);
  // The pattern goes to full opacity whatever alpha the labels get.
  fade({mView_.get()}, 1, 0);
}

void KOVStrobeViewController::setViewAlphaDelay(double alpha) {
  KOVNoteViewController::setViewAlphaDelay(alpha);
  fade({lblFreq(), lblCent()}, alpha, kFadeDelay);
  // The pattern fades out completely whatever alpha is. Its timer is not stopped, so it keeps
  // drifting unseen and reappears in motion.
  fade({mView_.get()}, 0, kFadeDelay);
}
