#pragma once
// The strobe's moving pattern: two copies of "strobe.png" side by side that
// drift at 2 x speed points per second (speed = cents x 10, so 20 points a
// second per cent) and wrap so that the band never runs out. The motion
// moves two image views on a 0.01 s timer; nothing is redrawn. Main thread
// only.

#include <memory>

#include "app/displays/KOVTimerHolder.h"
#include "ui/UIView.h"

namespace plat {
class UIImageView;
}  // namespace plat

class KOVStrobeMiddleView : public plat::UIView {
 public:
  static constexpr double kImageWidth = 600;
  static constexpr double kTick = 0.01;

  explicit KOVStrobeMiddleView(const plat::CGRect& frame);

  // Starts the timer on the first call; later calls change the speed only.
  void moveAtSpeed(float speed);
  void onTimer();
  void stop();

  float speed() const { return speed_; }
  bool isMoving() const { return static_cast<bool>(timer_); }
  plat::CGPoint position1() const { return position1_; }
  plat::CGPoint position2() const { return position2_; }
  plat::UIImageView* view1() const { return view1_.get(); }
  plat::UIImageView* view2() const { return view2_.get(); }

  // One tick of a pair of bands `bandWidth` wide in a view `viewWidth`
  // wide: both centres move by (speed + speed) x 0.01, then a band that has
  // left the view on the side it moves to jumps back two band widths.
  static void stepPair(plat::CGPoint& p1, plat::CGPoint& p2, float speed, double bandWidth, double viewWidth);

 private:
  std::shared_ptr<plat::UIImageView> view1_, view2_;
  KOVTimerHolder timer_;
  float speed_ = 0;
  plat::CGPoint position1_, position2_;
};
