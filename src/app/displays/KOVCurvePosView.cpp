/*
 * Draws a filled triangle in the colour last given: setColor stores it and asks for a redraw, and
 * drawRect uses it.
 */
#include "app/displays/KOVCurvePosView.h"

#include "app/displays/KOVNoteViewController.h"
#include "graphics/GraphicsContext.h"

KOVCurvePosView::KOVCurvePosView(const plat::CGRect& frame) : plat::UIView(frame), color_(KOVNoteViewController::kGreen) {
  setBackgroundColor(plat::Color::clear());
}

void KOVCurvePosView::setColor(const plat::Color& c) {
  color_ = c;
  setNeedsDisplay();
}

void KOVCurvePosView::drawRect(plat::GraphicsContext& ctx, const plat::CGRect&) {
  const plat::CGRect b = bounds();
  ctx.beginPath();
  ctx.moveTo(0, 0);
  ctx.addLineTo(b.width(), 0);
  // The tip is at the middle, so the view's centre x is the position it marks.
  ctx.addLineTo(b.width() / 2, b.height());
  ctx.closePath();
  ctx.setFillColor(color_);
  ctx.setLineWidth(0.1);
  ctx.fillPath();
}
