#include "app/displays/KOVDimensionView.h"

#include "graphics/GraphicsContext.h"

void KOVDimensionView::drawRect(plat::GraphicsContext& ctx, const plat::CGRect&) {
  const double w = frame().width(), h = frame().height();
  if (w <= 0) return;
  ctx.saveGState();
  ctx.setLineWidth(1.0);
  // One column per point; v runs 0..256 across the width, the spectrogram's
  // ramp with v / 255 as level.
  const double step = 256.0 / w;
  double v = 0;
  for (int i = 0; v < 256; ++i, v += step) {
    plat::Color c;
    if (v < 85) {
      c = {3 * v / 255, 0, 0, 1};
    } else if (v < 170) {
      c = {1, 3 * v / 255 - 1, 0, 1};
    } else {
      c = {1, 1, 3 * v / 255 - 2, 1};
    }
    ctx.setStrokeColor(c);
    ctx.beginPath();
    ctx.moveTo(i, 0);
    ctx.addLineTo(i, h);
    ctx.strokePath();
  }
  ctx.restoreGState();
}
