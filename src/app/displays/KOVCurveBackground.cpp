#include "app/displays/KOVCurveBackground.h"

#include "app/displays/KOVCurveDrawerView.h"
#include "graphics/GraphicsContext.h"
#include "services/BaseUtils.h"

void KOVCurveBackground::setIsHorizontaled(bool on) {
  if (on == isHorizontaled_) return;
  isHorizontaled_ = on;
  setNeedsDisplay();
}

void KOVCurveBackground::drawRect(plat::GraphicsContext& ctx, const plat::CGRect&) { drawGrid(ctx); }

void KOVCurveBackground::drawGrid(plat::GraphicsContext& ctx) {
  const int n = BaseUtils::isPad() ? 40 : 20;
  const double w = bounds().width(), h = bounds().height();
  const double u = w / n;
  const int a = static_cast<int>(n * 0.3), b = a / 2, c = a / 3;
  struct Band {
    int units;
    plat::Color color;
  };
  double x = 0;
  for (const Band& band : {Band{a, kDarkRed}, Band{b, kDarkAmber}, Band{c, kDarkGreen}, Band{b, kDarkAmber}}) {
    ctx.setFillColor(band.color);
    ctx.fillRect({x, 0, band.units * u, h});
    x += band.units * u;
  }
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
