#pragma once
// Four tapered sine curves stacked into one soft, layered wave: the top one
// at the full height, the others lower, thinner and fainter, the bottom one
// running opposite. The group's setters forward to the curves; after the
// first height update the second curve runs at 0.4 of the height (it is
// made at 0.7).

#include <memory>

#include "app/settings/KOVSineCurveView.h"

class KOVSIneCurvesGroupView final : public plat::UIView {
 public:
  KOVSIneCurvesGroupView(const plat::CGRect& frame, float period, float height);

  // As given at creation; the setters do not change them.
  float period_view() const { return period_view_; }
  float height_view() const { return height_view_; }
  float xOff_view() const { return xOff_view_; }
  void setPeriod_view(float p);
  void setHeight_view(float h);
  void setXOff_view(float x);

  KOVSineCurveView& view() { return *view_; }
  KOVSineCurveView& view2() { return *view2_; }
  KOVSineCurveView& view3() { return *view3_; }
  KOVSineCurveView& view4() { return *view4_; }

 private:
  float period_view_, height_view_, xOff_view_ = 0;
  std::shared_ptr<KOVSineCurveView> view_, view2_, view3_, view4_;
};
