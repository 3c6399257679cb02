#pragma once
// One sine curve whose amplitude tapers to nothing at both ends: it rises
// over the first third of the width, holds over the middle third and falls
// over the last. The phase and the amplitude change many times a second on
// the calibration page's detection overlay; each setter redraws.
//
// The wave's argument is (x - xOff) / period times 3.14 (not pi): one full
// wave spans 2 * period * pi / 3.14 points. A negative height flips it.

#include "ui/UIView.h"

class KOVSineCurveView final : public plat::UIView {
 public:
  // The curve's blue.
  static constexpr plat::Color kColor = plat::Color::rgb255(16, 134, 217);

  KOVSineCurveView(const plat::CGRect& frame, float period, float height);

  float period() const { return period_; }
  void setPeriod(float v);
  float height() const { return height_; }
  void setHeight(float v);
  float xOff() const { return xOff_; }
  void setXOff(float v);
  float lineWidth() const { return lineWidth_; }
  void setLineWidth(float v);

  // The curve's y at a whole x of a view `width` by `viewHeight` points;
  // NaN where the arithmetic gives none (a zero period at x = xOff).
  static double pointAt(double x, double width, double viewHeight, float period, float height, float xOff);

  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

 private:
  float period_, height_, xOff_ = 0, lineWidth_ = 1;
};
