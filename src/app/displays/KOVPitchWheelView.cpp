/*
 * Paints a note wheel and, depending on the mode, turns touches into a stored note or detected
 * results into a pointer angle. In manual mode a touch passes through noteAt into the settings,
 * and drawRect paints the sector of note_; results then only cause the stored note to be read
 * again. In quick mode results rotate the pointer image and touches are off. noteAt and drawRect
 * must agree on the sector borders, which start 105 degrees counter-clockwise from +x.
 */
#include "app/displays/KOVPitchWheelView.h"

#include <cmath>
#include <numbers>

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "app/ViewController.h"
#include "app/displays/KOVDialGaugeView.h"
#include "app/displays/KOVDisplayAssets.h"
#include "foundation/NotificationCenter.h"
#include "graphics/GraphicsContext.h"
#include "ui/NamedImage.h"
#include "ui/UIImageView.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr plat::Color kFace = plat::Color::rgb255(245, 245, 245);
constexpr double kFaceAlpha = 0.6;

// Where each note's sector ends, counter-clockwise from +x with y up: note
// n spans a((n + 1) mod 12) to a(n), its middle at 90 - 30 n.
constexpr double kSectorEdge[12] = {105, 75, 45, 15, 345, 315, 285, 255, 225, 195, 165, 135};

double radians(double degrees) { return degrees * kPi / 180; }

}  // namespace

KOVPitchWheelView::KOVPitchWheelView(const plat::CGRect& frame) : KOVTunerBase(frame) {
  const double w = frame.width();
  imgWheel_ = std::make_shared<plat::UIImageView>(plat::CGRect{0, 0, w, w});
  imgWheel_->setImage(plat::imageNamed("imgWheel"));
  imgWheel_->setAlpha(kFaceAlpha);
  imgPoint_ = std::make_shared<plat::UIImageView>(plat::CGRect{0, 0, w, w});
  imgPoint_->setImage(plat::imageNamed("imgPoint"));
  imgWheelMid_ = std::make_shared<plat::UIImageView>(
      plat::CGRect{w / 2 - kCapSize / 2, w / 2 - kCapSize / 2, kCapSize, kCapSize});
  imgWheelMid_->setImage(plat::imageNamed("imgWheelMid"));
  imgWheelMid_->setAlpha(0);
  for (const auto& v : {imgWheel_, imgPoint_, imgWheelMid_}) addSubview(v);
  setBackgroundColor(plat::Color::clear());
  setUserInteractionEnabled(false);  // quick mode until told otherwise

  // The ring of names is not built here: viewDialGauge_ stays null until addDialGaugeView runs,
  // directly or through the notification below.
  note_ = KOVSettings::defaultSettings().currentNote();
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [this](const plat::Notification&) { noteStateChanged(); }, kNoteStateChanged);
}

// The observer's block holds a bare this, so it must be removed before the wheel goes.
KOVPitchWheelView::~KOVPitchWheelView() { plat::NotificationCenter::defaultCenter().removeObserver(this); }

void KOVPitchWheelView::addDialGaugeView() {
  // Without this the old names would stay under the new ones.
  if (viewDialGauge_) viewDialGauge_->removeFromSuperview();
  // Three quarters of the face's radius: 75 points for a wheel 200 wide.
  const auto radius = static_cast<float>(imgWheel_->frame().width() * 0.5 * 0.75);
  viewDialGauge_ = std::make_shared<KOVDialGaugeView>(radius, PListUtils::getNoteString(), PListUtils::getSharpString());
  viewDialGauge_->setCenter(imgWheel_->center());
  addSubview(viewDialGauge_);
}

void KOVPitchWheelView::drawRect(plat::GraphicsContext& ctx, const plat::CGRect&) {
  const double w = bounds().width(), c = w / 2;
  ctx.setFillColor(kFace);
  ctx.setLineWidth(1);
  ctx.fillEllipseInRect({0, 0, w, w});
  // A stored note outside the octave (an old or damaged setting) has no sector.
  if (!isManualMode_ || note_ < 0 || note_ > 11) return;
  // The table has y up and the context y down, hence 360 minus the edge. Note 0 runs from 255 to
  // 285 degrees, centred on 270, the top of the wheel.
  const double from = radians(360 - kSectorEdge[note_]);
  const double to = radians(360 - kSectorEdge[(note_ + 1) % 12]);
  ctx.setFillColor(KOVPalette::kBlue);
  ctx.beginPath();
  ctx.addArc(c, c, kSectorInnerRadius, from, to, false);
  // The rim is traced backwards so that the two arcs enclose a ring sector.
  ctx.addArc(c, c, c, to, from, true);
  ctx.closePath();
  ctx.fillPath();
}

plat::UIView* KOVPitchWheelView::hitTest(plat::CGPoint p) {
  const double c = bounds().width() / 2;
  if ((p.x - c) * (p.x - c) + (p.y - c) * (p.y - c) > c * c) return nullptr;
  return KOVTunerBase::hitTest(p);
}

int32_t KOVPitchWheelView::noteAt(plat::CGPoint p, double width) {
  const double c = width / 2, x = p.x, y = p.y;
  // The touch's direction, counter-clockwise from +x with y up, in [0, 2 pi).
  double theta;
  if (x != c) {
    theta = std::atan((c - y) / (x - c));
  } else {
    // The signs look reversed because the next step adds pi for x <= c: straight up becomes pi /
    // 2, straight down 3 pi / 2. The exact centre counts as up.
    theta = y <= c ? -kPi / 2 : kPi / 2;
  }
  if (x <= c) theta += kPi;
  if (x > c && y > c) theta += 2 * kPi;
  // Clockwise from the 105 degree direction, the border between B and C.
  double phi = theta - 1.832595714594046;
  if (phi < 0) phi += 2 * kPi;
  // Turns the angle clockwise. In a wheel 200 wide, the point (200, 100) has theta 0, so phi is
  // 255 degrees and m is 105, which falls in sector 3.
  const double m = 2 * kPi - phi;
  const double degrees = static_cast<float>(m * 180) / kPi;
  const auto d = static_cast<int32_t>(std::lround(degrees));
  // A touch on the starting border gives 360 degrees, thus 12, which the remainder brings back to
  // note 0.
  return std::abs(d / 30) % 12;
}

// Note 9 at +20 cents gives 270 + 6 = 276 degrees.
float KOVPitchWheelView::pointerDegrees(const TuningRST& result) {
  return 30.0f * static_cast<float>(result.note) + 30.0f * result.cent / 100.0f;
}

void KOVPitchWheelView::chooseNote(const plat::TouchSet& touches, bool moved) {
  if (touches.empty()) return;
  const plat::UITouch& touch = *touches.front();
  note_ = noteAt(touch.locationInView(this), bounds().width());
  // Stored at once, because in manual mode each result reloads note_ from the settings and would
  // otherwise undo the choice.
  KOVSettings::defaultSettings().setCurrentNote(note_);
  setNeedsDisplay();
  // Only a drag updates lastNote_; the first touch leaves it alone.
  if (moved) lastNote_ = note_;
}

void KOVPitchWheelView::touchesBegan(const plat::TouchSet& touches, const plat::UIEvent&) { chooseNote(touches, false); }

void KOVPitchWheelView::touchesMoved(const plat::TouchSet& touches, const plat::UIEvent&) { chooseNote(touches, true); }

// The cap first swells to 1.1, then settles at full size for manual mode or shrinks to a tenth for
// quick mode. Repeating the current mode plays the animation again.
void KOVPitchWheelView::setIsManualMode(bool manual) {
  isManualMode_ = manual;
  setUserInteractionEnabled(manual);
  plat::UIImageView* cap = imgWheelMid_.get();
  const double settle = manual ? 1.0 : 0.1;
  plat::UIView::animateWithDuration(
      0.2, [cap] { cap->setTransform(plat::CGAffineTransform::makeScale(1.1, 1.1)); },
      // The wheel may be gone when the first step ends.
      [weak = std::weak_ptr<plat::UIImageView>(imgWheelMid_), settle](bool) {
        const auto cap = weak.lock();
        if (!cap) return;
        plat::UIView::animateWithDuration(
            0.2, [&cap, settle] { cap->setTransform(plat::CGAffineTransform::makeScale(settle, settle)); });
      });
  plat::UIView::beginAnimations();
  // The swelling takes 0.2 s, so the cap is already shrinking when it starts to fade and the
  // pointer returns.
  if (!manual) plat::UIView::setAnimationDelay(0.3);
  imgPoint_->setAlpha(manual ? 0 : 1);
  imgWheelMid_->setAlpha(manual ? 1 : 0);
  imgWheel_->setAlpha(kFaceAlpha);
  plat::UIView::commitAnimations();
  setNeedsDisplay();
}

void KOVPitchWheelView::updateInformationWithFreq(TuningRST result) {
  if (isManualMode_) {
    note_ = KOVSettings::defaultSettings().currentNote();
    setNeedsDisplay();
    return;
  }
  // An invalid result leaves the pointer where it was.
  if (PListUtils::isErrorResult(result)) return;
  plat::UIView::beginAnimations();
  plat::UIView::setAnimationCurve(plat::AnimationCurve::Linear);
  // The angle is absolute, not added to the previous turn, so skipped results cause no drift.
  imgPoint_->setTransform(plat::CGAffineTransform::makeRotation(radians(static_cast<double>(pointerDegrees(result)))));
  plat::UIView::commitAnimations();
}
