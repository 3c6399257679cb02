#pragma once
// A spinner: twelve spokes fading round a circle, turning one step every
// 1/12 s on the main run loop while it animates. A stopped spinner hides
// itself unless told not to. Main thread only.

#include <memory>

#include "ui/UIView.h"

namespace plat {

class Timer;

class UIActivityIndicatorView : public UIView {
 public:
  // Large white (37 points), white and grey (20 points).
  enum class Style { WhiteLarge = 0, White = 1, Gray = 2 };

  explicit UIActivityIndicatorView(Style style = Style::WhiteLarge);
  ~UIActivityIndicatorView() override;

  Style style() const { return style_; }
  Color color() const { return color_; }
  void setColor(const Color& c);

  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return timer_ != nullptr; }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool hides);

  // The spoke drawn brightest, 0 to 11.
  int step() const { return step_; }
  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;

 private:
  Style style_;
  Color color_;
  bool hidesWhenStopped_ = true;
  int step_ = 0;
  std::shared_ptr<Timer> timer_;
};

}  // namespace plat
