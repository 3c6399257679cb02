/*
 * Turns one sequence of touches into a gesture. The first touch stores a point and a time, moves
 * measure the distance from it, and once the distance and the minimum time are reached the state
 * goes to Began, then to Changed and Ended. Whether it had begun decides if a broken-off sequence
 * ends as cancelled or as failed. Points are kept in window coordinates and converted only when
 * asked for; reset() has to run before the next sequence can start.
 */
#include "interapp/panel/LBDrag.h"

#include <cmath>

#include "foundation/Timer.h"
#include "sys/HostTime.h"
#include "ui/UIView.h"

namespace {

plat::CGPoint inView(plat::CGPoint windowPoint, const plat::UIView* view) {
  return view ? view->convertPointFromView(windowPoint, nullptr) : windowPoint;
}

}  // namespace

LBDrag::LBDrag(const void* target, Action action) { addTarget(target, std::move(action)); }

// The timers' callbacks hold a bare pointer to this object.
LBDrag::~LBDrag() { stopTimers(); }

void LBDrag::stopTimers() {
  for (auto* timer : {&timeoutTimer_, &recogniseTimer_}) {
    if (*timer) (*timer)->invalidate();
    timer->reset();
  }
}

bool LBDrag::beginRecognisingGestureWithTouchLocation(plat::CGPoint, plat::CGPoint, double totalDistance) {
  // Along one axis the distance is signed, so -12 has to count as 12.
  return std::fabs(totalDistance) >= minimumDistance();
}

void LBDrag::touchesBegan(const plat::UITouch& touch) {
  if (numberOfTouchesInEvent() != numberOfTouches_ || started_) {
    // A drag under way ends as cancelled, so that its handler hears the end.
    stopTimers();
    setState(recognized_ ? plat::GestureState::Cancelled : plat::GestureState::Failed);
    return;
  }
  started_ = true;
  originalPoint_ = lastPoint_ = location_ = touch.locationInView(nullptr);
  firstTouchTime_ = lastTouchTime_ = plat::hostTimeSeconds();
  // With neither minimum set the drag begins on the touch itself, without a move or a time-out.
  if (minimumDistance_ == 0 && minimumDuration_ == 0 &&
      beginRecognisingGestureWithTouchLocation(lastPoint_, lastPoint_, 0)) {
    recognized_ = true;
    setState(plat::GestureState::Began);
    return;
  }
  if (timeoutDuration_ > 0) timeoutTimer_ = plat::Timer::schedule(timeoutDuration_, false, [this](plat::Timer&) { timeout(); });
}

void LBDrag::touchesMoved(const plat::UITouch& touch) {
  if (numberOfTouchesInEvent() != numberOfTouches_) {
    stopTimers();
    setState(recognized_ ? plat::GestureState::Cancelled : plat::GestureState::Failed);
    return;
  }
  const plat::CGPoint location = touch.locationInView(nullptr);
  double distance;
  if (direction_ == DirectionVertical) {
    distance = location.y - originalPoint_.y;
  } else if (direction_ == DirectionHorizontal) {
    distance = location.x - originalPoint_.x;
  } else {
    distance = std::hypot(location.x - originalPoint_.x, location.y - originalPoint_.y);
  }
  // Shifted before the new point is stored, since velocityInView() needs the two latest; at the
  // first move the earlier one is the touch itself.
  previousPoint_ = lastPoint_;
  previousTouchTime_ = lastTouchTime_;
  lastPoint_ = location_ = location;
  lastTouchTime_ = plat::hostTimeSeconds();
  if (recognized_) {
    setState(plat::GestureState::Changed);
    return;
  }
  if (!beginRecognisingGestureWithTouchLocation(lastPoint_, originalPoint_, distance)) return;
  if (timeoutTimer_) timeoutTimer_->invalidate();
  timeoutTimer_.reset();
  const double waited = lastTouchTime_ - firstTouchTime_;
  // With a minimum of 0.5 s and the distance reached after 0.2 s, a timer for the remaining 0.3 s
  // starts the drag even if the finger then rests. Further moves leave that timer alone.
  if (minimumDuration_ != 0 && waited < minimumDuration_) {
    if (!recogniseTimer_)
      recogniseTimer_ =
          plat::Timer::schedule(minimumDuration_ - waited, false, [this](plat::Timer&) { recogniseTimeout(); });
    return;
  }
  // A move can arrive after the minimum time but before the timer fires; left running, the timer
  // would report Began a second time.
  if (recogniseTimer_) recogniseTimer_->invalidate();
  recogniseTimer_.reset();
  recognized_ = true;
  setState(plat::GestureState::Began);
}

void LBDrag::touchesEnded(const plat::UITouch& touch) {
  stopTimers();
  location_ = touch.locationInView(nullptr);
  if (recognized_) {
    // Zero is the mark velocityInView() takes for no velocity.
    if (plat::hostTimeSeconds() - lastTouchTime_ > kRestBeforeLift) previousTouchTime_ = 0;
    setState(plat::GestureState::Ended);
  } else {
    // A sequence that never began tells its targets nothing: a handler
    // that saw no start must not act on an end.
    setState(plat::GestureState::Failed);
  }
}

void LBDrag::touchesCancelled(const plat::UITouch&) {
  stopTimers();
  setState(recognized_ ? plat::GestureState::Cancelled : plat::GestureState::Failed);
}

void LBDrag::timeout() {
  timeoutTimer_.reset();
  setState(plat::GestureState::Failed);
}

void LBDrag::recogniseTimeout() {
  recogniseTimer_.reset();
  recognized_ = true;
  setState(plat::GestureState::Began);
}

void LBDrag::reset() {
  stopTimers();
  started_ = recognized_ = false;
  previousTouchTime_ = lastTouchTime_ = 0;
  previousPoint_ = lastPoint_ = {0, 0};
  plat::UIGestureRecognizer::reset();
}

plat::CGSize LBDrag::offsetInView(const plat::UIView* view) const {
  const plat::CGPoint a = inView(originalPoint_, view), b = inView(lastPoint_, view);
  return {b.x - a.x, b.y - a.y};
}

plat::CGSize LBDrag::velocityInView(const plat::UIView* view) const {
  if (previousTouchTime_ == 0) return {0, 0};
  const double dt = lastTouchTime_ - previousTouchTime_;
  if (dt <= 0) return {0, 0};
  const plat::CGPoint a = inView(previousPoint_, view), b = inView(lastPoint_, view);
  // 12 points in 0.02 s give 600.
  return {(b.x - a.x) / dt, (b.y - a.y) / dt};
}

plat::CGPoint LBDrag::firstTouchLocationInView(const plat::UIView* view) const { return inView(originalPoint_, view); }

plat::CGPoint LBDrag::locationInView(const plat::UIView* view) const { return inView(lastPoint_, view); }
