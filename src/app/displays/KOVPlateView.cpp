/*
 * Draws a ring segment of nine octave tiles and animates its opening and closing. A mode change
 * starts a repeating timer whose step, onExplit or onReset, nudges the outer radius, the angles
 * and the gaps, then asks for a redraw; both steps use count_ as their clock. drawRect and
 * octaveAt both take the tiles from tileWidth and tileStart, so touches keep matching the plate as
 * its angles change. A touch writes the octave to KOVSettings, and drawRect reads it back from
 * there.
 */
#include "app/displays/KOVPlateView.h"

#include <cmath>
#include <numbers>
#include <string>

#include "app/KOVSettings.h"
#include "app/displays/KOVDisplayAssets.h"
#include "foundation/NotificationCenter.h"
#include "graphics/GraphicsContext.h"

namespace {

constexpr double kPlatePi = std::numbers::pi;

// Adds `step` in double to a float field, as the animations do.
void add(float& field, double step) { field = static_cast<float>(static_cast<double>(field) + step); }

// The ring tile between two angles and two radii, as one closed path.
void tilePath(plat::GraphicsContext& ctx, plat::CGPoint c, double from, double to, double inner, double outer) {
  ctx.beginPath();
  ctx.addArc(c.x, c.y, inner, from, to, false);
  // The outer arc runs backwards, so the two arcs and the closing edge outline one band without
  // crossing it.
  ctx.addArc(c.x, c.y, outer, to, from, true);
  ctx.closePath();
}

}  // namespace

// The plate starts at 30 to 150 degrees with gaps of 0.2 degrees, symmetric about straight down.
// Each animation step moves the two ends by equal and opposite amounts, which keeps the symmetry
// that octaveAt relies on.
KOVPlateView::KOVPlateView(const plat::CGRect& frame)
    : KOVTunerBase(frame),
      beginAngle_(static_cast<float>(kPlatePi / 6)),
      endAngle_(static_cast<float>(5 * kPlatePi / 6)),
      splitAngle_(static_cast<float>(kPlatePi / 900)),
      center_{frame.width() / 2, frame.height() / 2} {
  setClipsToBounds(false);
  setBackgroundColor(plat::Color::clear());
  setUserInteractionEnabled(false);  // closed until the plate opens
}

float KOVPlateView::tileWidth() const {
  const auto n = static_cast<float>(numbersOfTiles_);
  // Nine tiles have eight gaps between them: at the initial angles (120 - 8 x 0.2) / 9 gives about
  // 13.16 degrees per tile.
  return ((endAngle_ - beginAngle_) - (n - 1) * splitAngle_) / n;
}

float KOVPlateView::tileStart(int32_t j) const {
  const auto fj = static_cast<float>(j);
  return beginAngle_ + fj * tileWidth() + fj * splitAngle_;
}

plat::CGPoint KOVPlateView::fromAngleToPoint(float angle, float radius) const {
  return {center_.x + radius * std::cos(angle), center_.y + radius * std::sin(angle)};
}

void KOVPlateView::setIsManualMode(bool manual) {
  isManualMode_ = manual;
  if (manual) {
    explitAnimation();
  } else {
    resetAnimation();
  }
}

void KOVPlateView::stopTimer() { timer_.reset(); }

void KOVPlateView::startTimer(void (KOVPlateView::*step)()) {
  // One animation at a time: a new one replaces the running one.
  stopTimer();
  timer_ = plat::Timer::schedule(kTick, true, [this, step](plat::Timer&) { (this->*step)(); });
}

void KOVPlateView::explitAnimation() { startTimer(&KOVPlateView::onExplit); }

void KOVPlateView::resetAnimation() { startTimer(&KOVPlateView::onReset); }

// Opening, by tick count: ten ticks shrink and fade the plate, a pause follows, fifteen ticks grow
// it past its final size, and the rest ease it back. From radius 125 the outer edge goes to 95,
// then 155, then by twos down to 143, where the animation ends.
void KOVPlateView::onExplit() {
  if (count_ <= 9) {
    add(outterRadius_, -3), add(beginAngle_, 0.03), add(endAngle_, -0.03), add(splitAngle_, -0.001);
    setAlpha(alpha() - 0.1);
    setNeedsDisplay();
  } else if (count_ == 20) {
    // Ten subtractions of 0.1 need not land on exactly 0, so the alpha is set outright before the
    // plate fades in.
    setAlpha(0);
  } else if (count_ >= 21 && count_ <= 35) {
    add(outterRadius_, 4), add(beginAngle_, -0.04), add(endAngle_, 0.04), add(splitAngle_, 0.04 / 30);
    setAlpha(alpha() + 0.1);
    setNeedsDisplay();
  } else if (count_ >= 36) {
    add(outterRadius_, -2), add(beginAngle_, 0.02), add(endAngle_, -0.02), add(splitAngle_, -0.02 / 30);
    setNeedsDisplay();
  }
  // The radius is also below 145 during the first shrink, so the count has to confirm that the
  // last phase is running.
  if (outterRadius_ < 145 && count_ >= 36) {
    setAlpha(1);
    stopTimer();
    count_ = 0;
    plat::NotificationCenter::defaultCenter().post(kEvFinishAnimation);
  }
  // This runs on every tick, so touches and the blue tile are enabled from the first tick on, not
  // just at the end.
  ++count_;
  isExplicited_ = true;
  setUserInteractionEnabled(true);
}

// Closing, by tick count: the plate swells a little, shrinks by threes through count 18, then
// grows by ones until it passes 125. Entered at radius 143 and count 1, the outer edge goes to
// 150, then 117, and stops at 126.
void KOVPlateView::onReset() {
  if (count_ <= 7 || count_ >= 19) {
    add(outterRadius_, 1), add(beginAngle_, -0.01), add(endAngle_, 0.01), add(splitAngle_, 0.01 / 30);
  } else {
    add(outterRadius_, -3), add(beginAngle_, 0.03), add(endAngle_, -0.03), add(splitAngle_, -0.001);
  }
  setNeedsDisplay();
  ++count_;
  // An open plate is already beyond 125, so without the count test the animation would end on its
  // first tick.
  if (outterRadius_ > 125 && count_ >= 19) {
    stopTimer();
    count_ = 0;
    plat::NotificationCenter::defaultCenter().post(kEvFinishAnimation);
  }
  isExplicited_ = false;
  setUserInteractionEnabled(false);
}

void KOVPlateView::updateInformationWithFreq(TuningRST result) {
  if (isManualMode_) {
    // Manual mode ignores the result and follows the stored octave; comparing it with the last one
    // seen avoids a redraw for each incoming result.
    const int32_t stored = KOVSettings::defaultSettings().currentOct();
    if (currentOct_ == stored) return;
    currentOct_ = stored;
  } else {
    if (currentDetectOct_ == result.octave) return;  // the plate shows it already
    currentDetectOct_ = result.octave;
  }
  setNeedsDisplay();
}

// Works by angle alone; the distance from the centre is not tested. Here theta grows
// counterclockwise from +x, while the tiles are drawn clockwise, so j counts from the left end and
// is the octave itself, where drawRect has to use n - 1 - j. A point straight down gives 270
// degrees, which lies in tile 4 (about 263.4 to 276.6 at the initial angles).
int32_t KOVPlateView::octaveAt(plat::CGPoint p) const {
  const double c = frame().width() / 2, x = p.x, y = p.y;
  double theta;
  if (x == c) {
    // Handled apart because the slope below would divide by zero.
    theta = y < c ? kPlatePi / 2 : 3 * kPlatePi / 2;
  } else {
    theta = std::atan((c - y) / (x - c));
    // atan only covers the right half plane; these two shifts bring theta into the range 0 to 2
    // pi.
    if (x < c) theta += kPlatePi;
    if (x > c && y > c) theta += 2 * kPlatePi;
  }
  const float t = tileWidth();
  for (int32_t j = 0; j < numbersOfTiles_; ++j) {
    const auto low = static_cast<float>(static_cast<double>(tileStart(j)) + kPlatePi);
    const auto high = static_cast<float>(static_cast<double>(tileStart(j)) + t + kPlatePi);
    // Both bounds are exclusive, so a point in a gap matches no tile.
    if (low < theta && theta < high) return j;
  }
  return -1;
}

void KOVPlateView::chooseOctave(const plat::TouchSet& touches) {
  if (touches.empty()) return;
  const int32_t octave = octaveAt(touches.front()->locationInView(this));
  if (octave < 0) return;
  KOVSettings::defaultSettings().setCurrentOct(octave);
  // Kept equal to the stored value so that the next updateInformationWithFreq sees no change and
  // skips its redraw.
  currentOct_ = octave;
  setNeedsDisplay();
}

void KOVPlateView::touchesBegan(const plat::TouchSet& touches, const plat::UIEvent&) { chooseOctave(touches); }

void KOVPlateView::touchesMoved(const plat::TouchSet& touches, const plat::UIEvent&) { chooseOctave(touches); }

void KOVPlateView::drawRect(plat::GraphicsContext& ctx, const plat::CGRect&) {
  ctx.setLineWidth(1);
  const int32_t n = numbersOfTiles_;
  const float t = tileWidth();
  const int32_t tone = KOVSettings::defaultSettings().currentOct();
  for (int32_t j = 0; j < n; ++j) {
    const double s = tileStart(j), e = s + t;
    ctx.setFillColor(KOVPalette::kGrey);
    tilePath(ctx, center_, s, e, innerRadius_, outterRadius_);
    ctx.fillPath();
    // Tiles are drawn from the right end, so octave 0 is tile 8; an octave outside 0 to 8 marks
    // nothing.
    if (j == n - 1 - currentDetectOct_ && !isExplicited_) {
      ctx.setFillColor(KOVPalette::kGold);
      // The band takes the inner fifth of the ring: with radii 103 and 125 it reaches out to
      // 107.4.
      tilePath(ctx, center_, s, e, innerRadius_, innerRadius_ + 0.2 * (outterRadius_ - innerRadius_));
      ctx.fillPath();
    }
    if (j == n - 1 - tone && isExplicited_) {
      ctx.setFillColor(KOVPalette::kBlue);
      tilePath(ctx, center_, s, e, innerRadius_, outterRadius_);
      ctx.fillPath();
    }
    // The octave's digit, turned so that its top faces the centre.
    const float middle = static_cast<float>((s + e) / 2);
    const plat::CGPoint at = fromAngleToPoint(middle + 0.02f, (innerRadius_ + outterRadius_) / 2 + 3);
    ctx.saveGState();
    ctx.translate(at.x, at.y);
    // At straight down, 90 degrees, the rotation is zero and the digit stands upright. The saved
    // state is restored afterwards so that the turns do not add up from tile to tile.
    ctx.rotate(middle - kPlatePi / 2);
    ctx.showTextAtPoint(std::to_string(n - 1 - j).substr(0, 1), {0, 0}, {"HelveticaNeue-Light", 12, false},
                        plat::Color::white(1), 10);
    ctx.restoreGState();
  }
}
