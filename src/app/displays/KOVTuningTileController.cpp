/*
 * Slides a tile in and out by its own height and turns a downward pull into a resisted stretch or
 * a request for the tile chooser. Each slide goes through slide(), and only hide() ends in the
 * kTuningTileHided notice. touchesBegan records the touch point, the tile's centre and an armed
 * flag; the other touch methods measure against these, so it must have run first.
 */
#include "app/displays/KOVTuningTileController.h"

#include <algorithm>
#include <cmath>

#include "app/KOVSettings.h"
#include "foundation/NotificationCenter.h"
#include "services/BaseUtils.h"

namespace {
// ln 1.2: dividing by it takes the logarithm to base 1.2.
constexpr double kLn1_2 = 0.1823215567939546;
}  // namespace

KOVTuningTileController::KOVTuningTileController(std::string nibName) : KOVZELViewController(std::move(nibName)) {}

void KOVTuningTileController::viewDidLoad() {
  KOVZELViewController::viewDidLoad();
  view()->setUserInteractionEnabled(true);  // the drag needs it
}

// The result rests on isHorizontaled, so set that first. A tall phone held upright ends in
// Standard.
KOVTuningTileController::DeviceLayout KOVTuningTileController::applyDeviceLayout() {
  if (BaseUtils::isPad() && !isHorizontaled()) return DeviceLayout::PadPortrait;
  if (BaseUtils::isPad()) {
    view()->setFrame({0, 0, 480, 260});
    return DeviceLayout::PadLandscape;
  }
  if (BaseUtils::isTallPhone() && isHorizontaled()) return DeviceLayout::TallPhoneLandscape;
  return DeviceLayout::Standard;
}

void KOVTuningTileController::show() { show(true); }

// The move is relative: the tile comes down by its own height, so it must be parked one height
// above its place beforehand.
void KOVTuningTileController::show(bool animated) { slide(view()->bounds().height(), 0, animated, false); }

void KOVTuningTileController::showDelay() { slide(view()->bounds().height(), kSlideDuration, true, false); }

void KOVTuningTileController::hide() { slide(-view()->bounds().height(), 0, true, true); }

void KOVTuningTileController::slide(double dy, double delay, bool animated, bool releaseAfter) {
  const auto& v = view();
  plat::CGPoint c = v->center();
  // Recentres the tile across its superview; without a superview x stays as it is.
  double x = v->superview() ? v->superview()->bounds().width() / 2 : c.x;
  if (!animated) {
    v->setCenter({x, c.y + dy});
    return;
  }
  plat::UIView::beginAnimations();
  plat::UIView::setAnimationDuration(kSlideDuration);
  plat::UIView::setAnimationDelay(delay);
  if (releaseAfter) plat::UIView::setAnimationDidStop([](bool) { doRelease(); });
  v->setCenter({x, c.y + dy});
  plat::UIView::commitAnimations();
}

void KOVTuningTileController::doRelease() { plat::NotificationCenter::defaultCenter().post(kTuningTileHided); }

bool KOVTuningTileController::updateInformationWithFreq(TuningRST, float, const std::string&, int32_t) {
  return false;
}

void KOVTuningTileController::updateInformationA4(float, const std::string&, const std::string&) {}

// Measured in the superview because the tile itself moves under the finger; in its own coordinates
// each move would alter the next reading. An event without touches counts as a drag of 0.
double KOVTuningTileController::dragOf(const plat::UIEvent& event) {
  if (event.allTouches().empty()) return 0;
  return event.allTouches().front()->locationInView(view()->superview()).y - beginPoint_.y;
}

void KOVTuningTileController::touchesBegan(const plat::TouchSet&, const plat::UIEvent& event) {
  if (event.allTouches().empty()) return;
  beginPoint_ = event.allTouches().front()->locationInView(view()->superview());
  beginCenter_ = view()->center();
  beginDragged_ = true;
}

void KOVTuningTileController::touchesMoved(const plat::TouchSet&, const plat::UIEvent& event) {
  double dy = dragOf(event);
  const auto& v = view();
  if (dy < 0) return;
  if (dy > kSwitchDistance && beginDragged_) {
    plat::UIView::beginAnimations();
    v->setCenter(beginCenter_);
    plat::UIView::commitAnimations();
    // Disarmed until the next touchesBegan, so further moves of this touch cannot post again.
    beginDragged_ = false;
    plat::NotificationCenter::defaultCenter().post(kShowTileSwitch);
  } else if (dy > 1) {
    v->setCenter({beginCenter_.x, beginCenter_.y + resistedOffset(dy)});
    showSd(static_cast<int>(dy));
  } else if (dy > 0) {
    // Up to 1 point the tile follows one to one, as the logarithm would be zero or negative there.
    v->setCenter({v->center().x, beginCenter_.y + dy});
  }
}

void KOVTuningTileController::returnToBegin(bool collapseShadow) {
  plat::UIView::beginAnimations();
  view()->setCenter(beginCenter_);
  if (collapseShadow) hideSd();
  plat::UIView::commitAnimations();
}

void KOVTuningTileController::touchesEnded(const plat::TouchSet&, const plat::UIEvent& event) {
  if (dragOf(event) >= 0) returnToBegin(true);
}

void KOVTuningTileController::touchesCancelled(const plat::TouchSet&, const plat::UIEvent& event) {
  if (dragOf(event) >= 0) returnToBegin(false);
}

// A drag of 50 points moves the tile about 21.5 points, one of 100 about 25.3.
double KOVTuningTileController::resistedOffset(double dy) { return std::log(dy) / kLn1_2; }

// For 50 points x is 5 and the result 3 * (1 - 0.699), about 0.90; from 54 points on the clamp
// holds it at 1. The early return keeps log10 away from 0 and below.
float KOVTuningTileController::shadowOpacity(int dragged) {
  float k = 100.0f - float(dragged);
  float x = k > 0 ? k / 10.0f : 0.0f;
  if (x <= 0) return 1.0f;
  return std::clamp(3.0f * (1.0f - std::log10(x)), 0.0f, 1.0f);
}

void KOVTuningTileController::showSd(int dragged) {
  plat::Layer& layer = view()->layer();
  layer.setShadowColor(plat::Color::black());
  layer.setShadowOffset({0, 0});
  layer.setShadowRadius(3);
  layer.setShadowOpacity(shadowOpacity(dragged));
  // Clipping on, then the layer's mask off: the shadow must fall outside.
  view()->setClipsToBounds(true);
  layer.setMasksToBounds(false);
}

// Only the radius collapses; colour and opacity stay until the next showSd sets them again.
void KOVTuningTileController::hideSd() { view()->layer().setShadowRadius(0); }

void KOVTuningTileController::showReadingsAsSet() {
  KOVSettings& settings = KOVSettings::defaultSettings();
  showReadings(settings.showFreq(), settings.showCent());
}
