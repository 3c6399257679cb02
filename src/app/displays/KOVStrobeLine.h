#pragma once
// A bar strip: n bars alternating dark and light green, in two copies side
// by side that scroll endlessly at 2 x speed points per second, as the
// strobe tile's pattern does. Main thread only.

#include <cstdint>
#include <memory>

#include "app/displays/KOVTimerHolder.h"
#include "ui/UIView.h"

class KOVStrobeLine : public plat::UIView {
 public:
  static constexpr plat::Color kDark = plat::Color::rgb255(61, 89, 18);
  static constexpr plat::Color kLight = plat::Color::rgb255(143, 214, 18);

  // An empty strip.
  explicit KOVStrobeLine(const plat::CGRect& frame = {}) : plat::UIView(frame) {}
  // A strip of `division` bars a copy.
  KOVStrobeLine(const plat::CGRect& frame, int32_t division);

  void moveAtSpeed(float speed);
  void onTimer();
  void stop();

  float speed() const { return speed_; }
  plat::UIView* view1() const { return view1_.get(); }
  plat::UIView* view2() const { return view2_.get(); }

 private:
  std::shared_ptr<plat::UIView> view1_, view2_;
  KOVTimerHolder timer_;
  float speed_ = 0;
  plat::CGPoint position1_, position2_;
};
