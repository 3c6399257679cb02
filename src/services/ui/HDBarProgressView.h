#pragma once
// A determinate progress value (0 to 1) drawn as a rounded bar: an outline,
// and inside it the part done, filled from the left. Every setter marks the
// view for redisplay, even with the value it holds.

#include "graphics/Color.h"
#include "ui/UIView.h"

class HDBarProgressView : public plat::UIView {
 public:
  // 120 x 20 points.
  HDBarProgressView();
  explicit HDBarProgressView(const plat::CGRect& frame);

  float progress() const { return progress_; }
  void setProgress(float progress);
  plat::Color lineColor() const { return lineColor_; }
  void setLineColor(const plat::Color& c);
  plat::Color progressRemainingColor() const { return progressRemainingColor_; }
  void setProgressRemainingColor(const plat::Color& c);
  plat::Color progressColor() const { return progressColor_; }
  void setProgressColor(const plat::Color& c);

  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

 private:
  float progress_ = 0;
  plat::Color lineColor_ = plat::Color::white(1.0);
  plat::Color progressRemainingColor_ = plat::Color::clear();
  plat::Color progressColor_ = plat::Color::white(1.0);
};
