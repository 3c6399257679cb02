#include "app/displays/KOVDimensionView.h"

#include "app/displays/KOVSptgDrawerView.h"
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
    const auto c = KOVSptgDrawerView::colour(static_cast<float>(v / 255));
    ctx.setStrokeColor({c[0], c[1], c[2], c[3]});
    ctx.beginPath();
    ctx.moveTo(i, 0);
    ctx.addLineTo(i, h);
    ctx.strokePath();
  }
  ctx.restoreGState();
}
