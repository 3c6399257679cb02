/*
 * Paints a flat track and lays a child view over it whose width is the bar's width times the
 * progress. Setting the progress and laying out both work out that same frame, so the fill keeps
 * its share when the bar changes size.
 */
#include "ui/UIProgressView.h"

#include <algorithm>
#include <cmath>

#include "graphics/GraphicsContext.h"

namespace plat {

namespace {
constexpr double kAnimation = 0.25;
}

UIProgressView::UIProgressView(Style style)
    : UIView({0, 0, 150, style == Style::Bar ? 9.0 : 2.0}),
      style_(style),
      tint_(kTintColor),
      track_(Color::white(0.85)),
      fill_(std::make_shared<UIView>()) {
  setUserInteractionEnabled(false);
  fill_->setBackgroundColor(tint_);
  fill_->setUserInteractionEnabled(false);
  addSubview(fill_);
  setProgress(0, false);
}

void UIProgressView::setProgress(float progress, bool animated) {
  // NaN is caught first because std::clamp would hand it back unchanged and give the fill a NaN
  // width; 1.7 becomes 1, so 150 points of width fill completely.
  progress_ = std::isnan(progress) ? 0.0f : std::clamp(progress, 0.0f, 1.0f);
  const CGRect b = bounds();
  const CGRect filled{0, 0, b.width() * progress_, b.height()};
  if (animated) {
    UIView::animateWithDuration(kAnimation, [&] { fill_->setFrame(filled); });
  } else {
    fill_->setFrame(filled);
  }
}

void UIProgressView::setProgressTintColor(const Color& c) {
  tint_ = c;
  fill_->setBackgroundColor(c);
}

void UIProgressView::setTrackTintColor(const Color& c) {
  track_ = c;
  setNeedsDisplay();
}

void UIProgressView::layoutSubviews() {
  const CGRect b = bounds();
  fill_->setFrame({0, 0, b.width() * progress_, b.height()});
}

void UIProgressView::drawRect(GraphicsContext& ctx, const CGRect&) {
  ctx.setFillColor(track_);
  ctx.fillRect(bounds());
}

}  // namespace plat
