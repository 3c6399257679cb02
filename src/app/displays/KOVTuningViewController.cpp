/*
 * Builds the needle tile's view for either orientation and moves a marker along its scale to the
 * measured cents. loadView hands most labels to the base class through its setters and keeps only
 * the marker and the two unit labels itself. The overrides therefore call the base first and then
 * do the same for these extra parts. Orientation is read again at each update, so it must stay
 * what it was when loadView ran, or ranges and offsets would no longer fit the picture.
 */
#include "app/displays/KOVTuningViewController.h"

#include <algorithm>
#include <cmath>

#include "app/PListUtils.h"
#include "app/displays/KOVDisplayAssets.h"
#include "foundation/Format.h"
#include "services/BaseUtils.h"
#include "ui/NamedImage.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"

namespace {

constexpr plat::Color kText = plat::Color::white(1);
constexpr plat::Color kDim = plat::Color::white(0.68);

// One decimal, rounded: 439.96 gives "440.0".
std::string fixed1(double v) { return plat::format("%2.1f", v); }

}  // namespace

void KOVTuningViewController::loadView() {
  const bool landscape = isHorizontaled();
  // Landscape: 568 points wide, the scale's middle at x 285 (the marker's
  // position for 0 cents plus the landscape offset).
  auto root = std::make_shared<plat::UIView>(plat::CGRect{0, 0, landscape ? 568.0 : 320.0, landscape ? 220.0 : 200.0});
  root->setBackgroundColor(KOVPalette::kTileBackground);
  root->setClipsToBounds(true);
  auto label = [&](plat::CGRect frame, double size, plat::TextAlignment align, plat::Color color,
                   std::string text = {}) { return KOVAddLabel(*root, frame, size, align, color, std::move(text)); };
  using A = plat::TextAlignment;
  // Half the difference of the two widths: (568 - 320) / 2 = 124.
  const double dx = landscape ? 124 : 0;  // the note group's shift to the middle
  setLblSmaller(label({landscape ? 104.0 : 8.0, 30, 48, 50}, 28, A::Center, kGreen, "\u25C0"));
  setLblLarger(label({landscape ? 416.0 : 264.0, 30, 48, 50}, 28, A::Center, kGreen, "\u25B6"));
  setLblNote(label({88 + dx, 8, 104, 96}, 64, A::Center, kGreen));
  setLblSharp(label({192 + dx, 16, 48, 36}, 28, A::Left, kGreen));
  setLblOct(label({192 + dx, 60, 48, 36}, 28, A::Left, kGreen));

  auto scale = std::make_shared<plat::UIImageView>(plat::imageNamed(landscape ? "imgNeedleScaleH" : "imgNeedleScale"));
  // The landscape scale starts at x 1, which puts its middle at 1 + 284 = 285; in portrait it is
  // 160. kOffsetH and kOffset belong to these middles (285 - 133 = 160 - 8 = 152), so move a scale
  // and its offset together.
  scale->setFrame(landscape ? plat::CGRect{1, 112, 568, 24} : plat::CGRect{0, 112, 320, 24});
  root->addSubview(scale);
  imgTick_ = std::make_shared<plat::UIImageView>(plat::imageNamed("imgTick"));
  // Centred on the scale's middle.
  imgTick_->setFrame({landscape ? 279.0 : 154.0, 104, 12, 40});
  root->addSubview(imgTick_);

  if (!landscape) {
    setLblCent(label({8, 150, 70, 20}, 16, A::Right, kText));
    lblCentUnit_ = label({82, 150, 60, 20}, 16, A::Left, kDim, "Cents");
    setLblFreq(label({170, 150, 80, 20}, 16, A::Right, kText));
    lblFreqUnit_ = label({254, 150, 40, 20}, 16, A::Left, kDim, "Hz");
    setLblA4(label({8, 178, 136, 16}, 12, A::Left, kDim));
    setLblTemp(label({148, 178, 128, 16}, 12, A::Left, kDim));
    setLblTrans(label({278, 178, 34, 16}, 12, A::Right, kDim));
  } else {
    // One line under the scale; the A4 label carries the bare number. The
    // rows keep to the part of the 568-point tile the screen shows: all of
    // it on a 4-inch phone, the middle 480 points on the others (the tile
    // overhangs both sides there).
    const double shown = BaseUtils::isTallPhone() ? 0 : 44;
    // With all 568 points shown the row runs from 40 to 528; with the middle 480 shown, from 52 to
    // 516, 8 points inside the visible edges.
    const double left = std::max(40.0, shown + 8), right = std::min(528.0, 568 - shown - 8);
    auto fitting = KOVFitToWidth;
    setLblCent(fitting(label({left, 156, 70, 24}, 18, A::Right, kText)));
    lblCentUnit_ = fitting(label({left + 74, 156, 60, 24}, 18, A::Left, kDim, "Cents"));
    setLblFreq(fitting(label({left + 140, 156, 84, 24}, 18, A::Right, kText)));
    lblFreqUnit_ = fitting(label({left + 228, 156, 36, 24}, 18, A::Left, kDim, "Hz"));
    // Takes what is left between the Hz unit and the A4 number: 164 points wide in the wider row,
    // 140 in the narrower.
    fitting(label({left + 268, 156, right - 56 - (left + 268), 24}, 18, A::Right, kDim, "Concert A"));
    setLblA4(fitting(label({right - 52, 156, 52, 24}, 18, A::Left, kText)));
    // Temperament gets three fifths of the row, in whole points, and the transposition the rest
    // after a gap of 4: 278 and 182 of 464 points.
    const double tempWidth = std::floor((right - left) * 0.6);
    setLblTemp(fitting(label({left, 190, tempWidth, 18}, 13, A::Left, kDim)));
    setLblTrans(fitting(label({left + tempWidth + 4, 190, right - left - tempWidth - 4, 18}, 13, A::Right, kDim)));
  }
  setView(root);
}

// On a tablet in landscape the 568-point layout is centred over 480 points, hence x -44. The tile
// also grows from 220 to 260 points in height, so each direct subview moves down by half of the
// extra 40.
void KOVTuningViewController::viewDidLoad() {
  KOVNoteViewController::viewDidLoad();
  if (!BaseUtils::isPad() || !isHorizontaled()) return;
  view()->setFrame({-44, 0, 568, 260});
  for (const auto& sub : view()->subviews()) {
    plat::CGPoint c = sub->center();
    sub->setCenter({c.x, c.y + 20});
  }
}

bool KOVTuningViewController::updateInformationWithFreq(TuningRST result, float a4, const std::string& temperament,
                                                        int32_t transposition) {
  // When the base reports no valid, stable note, the marker keeps its last place and visibility.
  if (!KOVNoteViewController::updateInformationWithFreq(result, a4, temperament, transposition)) return false;
  plat::UIView::beginAnimations();
  plat::UIView::setAnimationCurve(plat::AnimationCurve::Linear);
  const float range = isHorizontaled() ? kRangeH : kRange;
  // The ends themselves still count as on the scale: 30 cents shows in portrait, 35 only in
  // landscape. A hidden marker is not moved, so it keeps its last position until a reading is back
  // in range.
  const bool hidden = result.cent > range || result.cent < -range;
  imgTick_->setHidden(hidden);
  if (!hidden) {
    double x = PListUtils::getPosByCent(result.cent, range) + (isHorizontaled() ? kOffsetH : kOffset);
    imgTick_->setCenter({x, imgTick_->center().y});
  }
  plat::UIView::commitAnimations();
  return true;
}

void KOVTuningViewController::updateInformationA4(float a4, const std::string& temperament,
                                                  const std::string& transposition) {
  // In landscape the words "Concert A" stand in a label of their own, so only the number is set:
  // "440.0" against "Concert A = 440.0Hz".
  setText(lblA4(), isHorizontaled() ? fixed1(a4) : "Concert A = " + fixed1(a4) + "Hz");
  setText(lblTemp(), temperament);
  setText(lblTrans(), transposition);
}

void KOVTuningViewController::updateFreq(const TuningRST& result) {
  setText(lblFreq(), fixed1(result.freq));
  setText(lblCent(), KOVCentText(result.cent));
}

void KOVTuningViewController::showReadings(bool freq, bool cent) {
  KOVNoteViewController::showReadings(freq, cent);
  setShown(lblFreqUnit_, freq);
  setShown(lblCentUnit_, cent);
}

void KOVTuningViewController::setLabelColor(const plat::Color& color, double alphaLarger, double alphaSmaller) {
  setLabelColorShown(color, alphaLarger, alphaSmaller, true);
}

void KOVTuningViewController::setViewAlpha(double alpha) {
  KOVNoteViewController::setViewAlpha(alpha);
  // The marker is private to this class, so the base cannot fade it along with its labels.
  fade({imgTick_.get()}, alpha, 0);
}

void KOVTuningViewController::setViewAlphaDelay(double alpha) {
  KOVNoteViewController::setViewAlphaDelay(alpha);
  fade({imgTick_.get()}, alpha, kFadeDelay);
}
