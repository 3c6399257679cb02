/*
 * Draws a tapered sine curve as a chain of short strokes, sampled at whole x positions. The
 * setters store a value and ask for a redraw; drawRect then takes the stored values and gets each
 * y from pointAt, which keeps no state.
 */
#include "app/settings/KOVSineCurveView.h"

#include <cmath>

#include "graphics/GraphicsContext.h"

KOVSineCurveView::KOVSineCurveView(const plat::CGRect& frame, float period, float height)
    : plat::UIView(frame), period_(period), height_(height) {
  setBackgroundColor(plat::Color::clear());
  setUserInteractionEnabled(false);
}

void KOVSineCurveView::setPeriod(float v) {
  period_ = v;
  setNeedsDisplay();
}

void KOVSineCurveView::setHeight(float v) {
  height_ = v;
  setNeedsDisplay();
}

void KOVSineCurveView::setXOff(float v) {
  xOff_ = v;
  setNeedsDisplay();
}

void KOVSineCurveView::setLineWidth(float v) {
  lineWidth_ = v;
  setNeedsDisplay();
}

double KOVSineCurveView::pointAt(double x, double width, double viewHeight, float period, float height, float xOff) {
  const double s = std::sin((x - xOff) / period * 3.14);
  // With a width of 300 each third is 100: x = 50 gives a taper of (100 - 50) / 100 = 0.5, and so
  // does x = 250, while x = 0 and x = 300 give 0.
  const double third = width / 3;
  double taper = 1;
  if (x <= third) {
    taper = (third - std::fabs(x - third)) / third;
  } else if (x > 2 * third) {
    taper = (third - std::fabs(x - 2 * third)) / third;
  }
  return viewHeight / 2 + height * taper * s;
}

void KOVSineCurveView::drawRect(plat::GraphicsContext& ctx, const plat::CGRect&) {
  const double w = bounds().width(), h = bounds().height();
  // A width of zero would make the taper divide by zero.
  if (w <= 0) return;
  ctx.setStrokeColor(kColor);
  ctx.setLineWidth(lineWidth_);
  bool started = false;
  for (int x = 0; x < w; ++x) {
    const double y = pointAt(x, w, h, period_, height_, xOff_);
    if (std::isnan(y)) continue;  // no point: the next one starts afresh
    if (started) {
      ctx.addLineTo(x, y);
      ctx.strokePath();
    }
    ctx.moveTo(x, y);
    started = true;
  }
}
