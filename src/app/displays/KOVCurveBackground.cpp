/*
 * Paints the static backdrop of the curve in one pass: filled deviation bands first, then the grid
 * strokes over them. The band edges and divisions come from KOVCurveDrawerView, so backdrop and
 * curve stay aligned as long as both have the same width.
 */
#include "app/displays/KOVCurveBackground.h"

#include "app/displays/KOVCurveDrawerView.h"
#include "graphics/GraphicsContext.h"

void KOVCurveBackground::setIsHorizontaled(bool on) {
  if (on == isHorizontaled_) return;
  isHorizontaled_ = on;
  setNeedsDisplay();
}

void KOVCurveBackground::drawRect(plat::GraphicsContext& ctx, const plat::CGRect&) { drawGrid(ctx); }

void KOVCurveBackground::drawGrid(plat::GraphicsContext& ctx) {
  const int n = KOVCurveDrawerView::gridDivisions();
  const double w = bounds().width(), h = bounds().height();
  const double u = w / n;
  // The grid line at a deviation, -50 cents being line 0.
  auto line = [n](int cents) { return (50 + cents) * n / 100; };
  constexpr int kInTune = KOVCurveDrawerView::kInTuneCents, kNear = KOVCurveDrawerView::kNearCents;
  struct Band {
    int end;  // grid line
    plat::Color color;
  };
  const Band bands[] = {
      {line(-kNear), kDarkRed}, {line(-kInTune), kDarkAmber}, {line(kInTune), kDarkGreen}, {line(kNear), kDarkAmber}};
  double x = 0;
  int start = 0;
  for (const Band& band : bands) {
    const int units = band.end - start;
    ctx.setFillColor(band.color);
    ctx.fillRect({x, 0, units * u, h});
    x += units * u;
    start = band.end;
  }
  // The last band takes whatever width is left, so rounding in x leaves no gap at the right edge.
  ctx.setFillColor(kDarkRed);
  ctx.fillRect({x, 0, w - x, h});

  ctx.setLineWidth(0.5);
  ctx.setStrokeColor(KOVCurveDrawerView::kGridColor);
  ctx.beginPath();
  for (int k = 1; k < n; ++k) {
    ctx.moveTo(k * u, 0);
    ctx.addLineTo(k * u, h);
  }
  ctx.strokePath();
}
