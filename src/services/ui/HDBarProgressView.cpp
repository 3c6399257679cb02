/*
 * Draws a capsule-shaped progress bar: the remaining colour fills the whole outline, the line
 * colour strokes it, and the progress colour fills an inset shape on top. The setters store a
 * value and ask for a redraw, and drawRect works out all geometry anew from the size it is given.
 */
#include "services/ui/HDBarProgressView.h"

#include <cmath>

#include "graphics/GraphicsContext.h"

using plat::Color;
using plat::GraphicsContext;

HDBarProgressView::HDBarProgressView() : HDBarProgressView(plat::CGRect{0, 0, 120, 20}) {}

HDBarProgressView::HDBarProgressView(const plat::CGRect& frame) : UIView(frame) { setBackgroundColor(Color::clear()); }

void HDBarProgressView::setProgress(float progress) {
  // Stored unclamped; drawRect shows nothing for 0 or less and a full bar above 1.
  progress_ = progress;
  setNeedsDisplay();
}

void HDBarProgressView::setLineColor(const Color& c) {
  lineColor_ = c;
  setNeedsDisplay();
}

void HDBarProgressView::setProgressRemainingColor(const Color& c) {
  progressRemainingColor_ = c;
  setNeedsDisplay();
}

void HDBarProgressView::setProgressColor(const Color& c) {
  progressColor_ = c;
  setNeedsDisplay();
}

void HDBarProgressView::drawRect(GraphicsContext& ctx, const plat::CGRect& rect) {
  const double w = rect.width(), h = rect.height();
  // Insets the outline by 2, leaving room for the 2-wide stroke. At 120 by 20, r is 8 and q below
  // is 6.
  const float r = float(h) / 2 - 2;
  auto outline = [&] {
    ctx.beginPath();
    ctx.moveTo(2, h / 2);
    ctx.addArcToPoint(2, 2, r + 2, 2, r);
    ctx.addLineTo(w - r - 2, 2);
    ctx.addArcToPoint(w - 2, 2, w - 2, h / 2, r);
    ctx.addArcToPoint(w - 2, h - 2, w - r - 2, h - 2, r);
    ctx.addLineTo(r + 2, h - 2);
    ctx.addArcToPoint(2, h - 2, 2, h / 2, r);
  };
  ctx.saveGState();
  ctx.setLineWidth(2);
  ctx.setStrokeColor(lineColor_);
  ctx.setFillColor(progressRemainingColor_);
  outline();
  ctx.fillPath();
  outline();
  ctx.strokePath();

  ctx.setFillColor(progressColor_);
  const float q = r - 2;
  const float a = progress_ * float(w);
  const float pi = 3.14159265358979323846f;
  // Each shape is two halves meeting on the middle line, filled at once.
  auto leftCap = [&](double y, double edge) {
    ctx.moveTo(4, h / 2);
    ctx.addArcToPoint(4, edge, q + 4, edge, q);
    (void)y;
  };
  ctx.beginPath();
  // The straight part: at 120 by 20 it spans a from 10 to 110, so progress 0.5 ends squarely at
  // 60.
  if (a >= q + 4 && a <= w - q - 4) {
    leftCap(0, 4);
    ctx.addLineTo(a, 4);
    ctx.addLineTo(a, q + 4);
    leftCap(0, h - 4);
    ctx.addLineTo(a, h - 4);
    ctx.addLineTo(a, q + 4);
  } else if (a > q + 4) {
    // Into the right cap: up to where the bar's end cuts its circle.
    const float x = a - float(w - q - 4);
    // With progress 0.95, a is 114, x is 4 and t is acos(4/6), about 0.84. At progress 1, x is 10,
    // beyond the radius, so acos gives NaN and t = 0 fills the whole cap.
    float t = std::acos(x / q);
    if (std::isnan(t)) t = 0;
    leftCap(0, 4);
    ctx.addLineTo(w - q - 4, 4);
    ctx.addArc(w - q - 4, h / 2, q, pi, -t, false);
    ctx.addLineTo(a, h / 2);
    leftCap(0, h - 4);
    ctx.addLineTo(w - q - 4, h - 4);
    ctx.addArc(w - q - 4, h / 2, q, -pi, t, true);
    ctx.addLineTo(a, h / 2);
  } else if (a < q + 4 && a > 0) {
    // Small progress shows the left cap out to q + 4, whatever a is.
    leftCap(0, 4);
    ctx.addLineTo(q + 4, h / 2);
    leftCap(0, h - 4);
    ctx.addLineTo(q + 4, h / 2);
  }
  ctx.fillPath();
  ctx.restoreGState();
}
