/*
 * A repeating timer advances step_ and asks for a redraw, and drawRect derives each spoke's alpha
 * from its distance behind step_. The timer pointer doubles as the running flag: set while the
 * spinner animates, null while it is stopped. Stopping leaves step_ alone, so the next start goes
 * on from the same spoke.
 */
#include "ui/UIActivityIndicatorView.h"

#include <cmath>

#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "graphics/GraphicsContext.h"

namespace plat {

namespace {
constexpr int kSpokes = 12;
}

UIActivityIndicatorView::UIActivityIndicatorView(Style style)
    : UIView(style == Style::WhiteLarge ? CGRect{0, 0, 37, 37} : CGRect{0, 0, 20, 20}),
      style_(style),
      color_(style == Style::Gray ? Color::white(0.5) : Color::white(1.0)) {
  setUserInteractionEnabled(false);
  setHidden(true);
}

UIActivityIndicatorView::~UIActivityIndicatorView() {
  // The timer's callback uses this object's raw pointer, so it must not outlive the spinner.
  if (timer_) timer_->invalidate();
}

void UIActivityIndicatorView::setColor(const Color& c) {
  color_ = c;
  setNeedsDisplay();
}

void UIActivityIndicatorView::startAnimating() {
  // A second start would otherwise replace the pointer and leave the first timer running with
  // nothing to stop it.
  if (timer_) return;
  setHidden(false);
  std::weak_ptr<UIView> weak = weak_from_this();
  timer_ = Timer::create(1.0 / kSpokes, true, [this, weak](Timer&) {
    if (weak.expired()) return;
    step_ = (step_ + 1) % kSpokes;
    setNeedsDisplay();
  });
  RunLoop::main().addTimer(timer_);
}

void UIActivityIndicatorView::stopAnimating() {
  if (!timer_) return;
  timer_->invalidate();
  // Dropped as well as invalidated, since isAnimating and startAnimating test only for null.
  timer_.reset();
  if (hidesWhenStopped_) setHidden(true);
}

void UIActivityIndicatorView::setHidesWhenStopped(bool hides) {
  hidesWhenStopped_ = hides;
  setHidden(hides && !isAnimating());
}

void UIActivityIndicatorView::drawRect(GraphicsContext& ctx, const CGRect&) {
  const CGRect b = bounds();
  const double r = std::min(b.width(), b.height()) / 2;
  const double width = r * 0.22;
  ctx.saveGState();
  ctx.translate(b.midX(), b.midY());
  ctx.setLineCap(GraphicsContext::LineCap::Round);
  for (int i = 0; i < kSpokes; ++i) {
    // The spoke at `step_` is brightest; those behind it fade.
    const int age = (step_ - i + kSpokes) % kSpokes;
    // Age 0 keeps the full alpha and age 11 a quarter of it; with step_ 2, spoke 1 has age 1 and
    // spoke 3 age 11.
    ctx.setStrokeColor(color_.withAlpha(color_.a * (1.0 - 0.75 * age / (kSpokes - 1))));
    ctx.setLineWidth(width);
    const double angle = -M_PI / 2 + 2 * M_PI * i / kSpokes;
    const double c = std::cos(angle), s = std::sin(angle);
    ctx.beginPath();
    ctx.moveTo(c * r * 0.45, s * r * 0.45);
    // Stops one line width short to leave room for the round cap: at r = 18.5 the width is 4.07,
    // the spoke ends at 14.43 and its cap at about 16.5.
    ctx.addLineTo(c * (r - width), s * (r - width));
    ctx.strokePath();
  }
  ctx.restoreGState();
}

}  // namespace plat
