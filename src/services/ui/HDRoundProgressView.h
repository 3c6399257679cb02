#pragma once
// A determinate progress value (0 to 1) drawn as a pie, or as a ring when
// annular. Every setter marks the view for redisplay, even with the value
// it holds. Setters may run on any thread only as far as they mark the view;
// drawing is the main thread's.

#include "graphics/Color.h"
#include "ui/UIView.h"

class HDRoundProgressView : public plat::UIView {
 public:
  // 37 x 37 points.
  HDRoundProgressView();
  explicit HDRoundProgressView(const plat::CGRect& frame);

  float progress() const { return progress_; }
  void setProgress(float progress);
  // The ring of the progress (ring), the circle's outline (pie).
  plat::Color progressTintColor() const { return progressTintColor_; }
  void setProgressTintColor(const plat::Color& c);
  // The full ring behind (ring), the circle's fill (pie).
  plat::Color backgroundTintColor() const { return backgroundTintColor_; }
  void setBackgroundTintColor(const plat::Color& c);
  bool isAnnular() const { return annular_; }
  void setAnnular(bool annular);

  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

 private:
  float progress_ = 0;
  plat::Color progressTintColor_ = plat::Color::white(1.0);
  plat::Color backgroundTintColor_ = plat::Color::white(1.0, 0.1);
  bool annular_ = false;
};
