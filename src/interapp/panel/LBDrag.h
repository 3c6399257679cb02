#pragma once
// The drag recogniser of the connection panel: it begins once the finger
// has moved a minimum distance (straight, or along one axis) and, when
// asked, not before a minimum time; it fails when the finger count is
// wrong or a time-out passes first. It reports offset and velocity of the
// finger since it went down. Main thread.

#include <cstdint>
#include <memory>

#include "ui/UIGestureRecognizer.h"

namespace plat {
class Timer;
}

class LBDrag : public plat::UIGestureRecognizer {
 public:
  // How the distance is measured.
  enum Direction : int32_t { DirectionAny = 0, DirectionVertical = 1, DirectionHorizontal = 2 };
  // A finger that rested this long before lifting has no velocity.
  static constexpr double kRestBeforeLift = 0.05;

  LBDrag(const void* target, Action action);
  ~LBDrag() override;

  void touchesBegan(const plat::UITouch& touch) override;
  void touchesMoved(const plat::UITouch& touch) override;
  void touchesEnded(const plat::UITouch& touch) override;
  void touchesCancelled(const plat::UITouch& touch) override;
  void reset() override;

  // Whether the gesture may begin: the distance's absolute value reaches
  // the minimum distance. Subclasses may ask more.
  virtual bool beginRecognisingGestureWithTouchLocation(plat::CGPoint location, plat::CGPoint originalLocation,
                                                        double totalDistance);
  // The timers' actions.
  void timeout();
  void recogniseTimeout();

  // In the view's coordinates (the window's for null): the latest point
  // less the first, the speed in points a second between the two latest
  // points ((0, 0) without one), the first point and the latest one.
  plat::CGSize offsetInView(const plat::UIView* view) const;
  plat::CGSize velocityInView(const plat::UIView* view) const;
  plat::CGPoint firstTouchLocationInView(const plat::UIView* view) const;
  plat::CGPoint locationInView(const plat::UIView* view) const;

  int32_t direction() const { return direction_; }
  void setDirection(int32_t direction) { direction_ = direction; }
  int64_t numberOfTouches() const { return numberOfTouches_; }
  void setNumberOfTouches(int64_t touches) { numberOfTouches_ = touches; }
  double minimumDistance() const { return minimumDistance_; }
  void setMinimumDistance(double points) { minimumDistance_ = points; }
  double timeoutDuration() const { return timeoutDuration_; }
  void setTimeoutDuration(double seconds) { timeoutDuration_ = seconds; }
  double minimumDuration() const { return minimumDuration_; }
  void setMinimumDuration(double seconds) { minimumDuration_ = seconds; }

 private:
  void stopTimers();

  bool started_ = false;
  plat::CGPoint originalPoint_, lastPoint_, previousPoint_;
  double firstTouchTime_ = 0, previousTouchTime_ = 0, lastTouchTime_ = 0;
  bool recognized_ = false;
  std::shared_ptr<plat::Timer> timeoutTimer_, recogniseTimer_;
  int32_t direction_ = DirectionAny;
  int64_t numberOfTouches_ = 1;
  double minimumDistance_ = 0, timeoutDuration_ = 0, minimumDuration_ = 0;
};
