/*
 * Draws progress as an arc that starts at the top and grows clockwise, either as a ring over a
 * full track or as a wedge in an outlined circle. Setters only store a value and mark the view;
 * drawRect() reads them all at the next redraw.
 */
#include "services/ui/HDRoundProgressView.h"

#include "graphics/GraphicsContext.h"

using plat::Color;
using plat::GraphicsContext;

HDRoundProgressView::HDRoundProgressView() : HDRoundProgressView(plat::CGRect{0, 0, 37, 37}) {}

HDRoundProgressView::HDRoundProgressView(const plat::CGRect& frame) : UIView(frame) {
  setBackgroundColor(Color::clear());
}

void HDRoundProgressView::setProgress(float progress) {
  progress_ = progress;
  setNeedsDisplay();
}

void HDRoundProgressView::setProgressTintColor(const Color& c) {
  progressTintColor_ = c;
  setNeedsDisplay();
}

void HDRoundProgressView::setBackgroundTintColor(const Color& c) {
  backgroundTintColor_ = c;
  setNeedsDisplay();
}

void HDRoundProgressView::setAnnular(bool annular) {
  annular_ = annular;
  setNeedsDisplay();
}

void HDRoundProgressView::drawRect(GraphicsContext& ctx, const plat::CGRect&) {
  const plat::CGRect all = bounds();
  const double w = all.width(), h = all.height();
  const float pi = 3.14159265358979323846f;
  // Angle 0 points right, so a quarter turn back starts at the top. Progress 0.25 sweeps pi / 2
  // and ends at the right.
  const float start = -(pi / 2);
  const float sweep = 2 * pi * progress_;
  ctx.saveGState();
  if (annular_) {
    ctx.setLineWidth(5);
    ctx.setLineCap(GraphicsContext::LineCap::Round);
    // Half the line lies outside the radius: a width of 37 gives 16, and 16 + 2.5 just reaches the
    // edge at 18.5.
    const double radius = (w - 5) / 2;
    ctx.beginPath();
    ctx.addArc(w / 2, h / 2, radius, start, start + 2 * pi, false);
    ctx.setStrokeColor(backgroundTintColor_);
    ctx.strokePath();
    // An arc of no sweep is no segment: no round cap shows a dot.
    if (sweep > 0) {
      ctx.beginPath();
      ctx.addArc(w / 2, h / 2, radius, start, start + sweep, false);
      ctx.setStrokeColor(progressTintColor_);
      ctx.strokePath();
    }
  } else {
    const plat::CGRect circle = all.insetBy(2, 2);
    ctx.setStrokeColor(progressTintColor_);
    ctx.setFillColor(backgroundTintColor_);
    ctx.setLineWidth(2);
    ctx.fillEllipseInRect(circle);
    ctx.beginPath();
    ctx.addEllipseInRect(circle);
    ctx.strokePath();
    // The wedge is white whatever the tint.
    ctx.setFillColor(Color::white(1.0));
    ctx.beginPath();
    ctx.moveTo(w / 2, h / 2);
    // Matches the inset circle's radius, 16.5 for a width of 37. No progress gives a wedge without
    // area.
    ctx.addArc(w / 2, h / 2, (w - 4) / 2, start, start + sweep, false);
    ctx.closePath();
    ctx.fillPath();
  }
  ctx.restoreGState();
}
