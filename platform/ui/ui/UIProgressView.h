#pragma once
// A bar that fills from the left as a task goes on: a light track and the
// filled part in the tint colour, 2 points high by default (9 for the bar
// style). The progress is kept between 0 and 1. Main thread only.

#include <memory>

#include "ui/UIView.h"

namespace plat {

class UIProgressView : public UIView {
 public:
  enum class Style { Default = 0, Bar = 1 };
  explicit UIProgressView(Style style = Style::Default);

  Style style() const { return style_; }
  float progress() const { return progress_; }
  void setProgress(float progress) { setProgress(progress, false); }
  // Animated, the filled part grows over 0.25 s on the main run loop's
  // clock; the value changes at once either way.
  void setProgress(float progress, bool animated);

  Color progressTintColor() const { return tint_; }
  void setProgressTintColor(const Color& c);
  Color trackTintColor() const { return track_; }
  void setTrackTintColor(const Color& c);

  // The filled part, for tests and snapshots.
  const UIView& fill() const { return *fill_; }
  void layoutSubviews() override;
  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;

 private:
  Style style_;
  float progress_ = 0;
  Color tint_;
  Color track_;
  std::shared_ptr<UIView> fill_;
};

}  // namespace plat
