/*
 * Paints both half gaps beside each bar and leaves the bar's own width unpainted, so the pattern
 * behind shows there.
 */
#include "app/displays/KOVStrobeForgroundView.h"

#include "graphics/GraphicsContext.h"

void KOVStrobeForgroundView::drawRect(plat::GraphicsContext& ctx, const plat::CGRect&) {
  const plat::CGRect area = bounds();
  bars_ = KOVStrobeBars::forWidth(area.width());
  ctx.setFillColor(plat::Color::rgb255(24, 29, 34));
  ctx.setLineWidth(contentScaleFactor() >= 2 ? 0.5 : 1);
  const float h = static_cast<float>(area.height());
  const float pitch = bars_.initGap + static_cast<float>(bars_.blockWidth);
  for (int32_t i = 0; i < bars_.numsOfBlocks; ++i) {
    drawBlock(ctx, static_cast<float>(i) * pitch, h);
    // A width of 300 gives 30 bars and a gap of 4: block 0 fills 0 to 2 and 8 to 10, open between.
    drawBlock(ctx, static_cast<float>(i) * pitch + bars_.initGap / 2 + static_cast<float>(bars_.blockWidth), h);
  }
}

// Reads the gap from bars_, so bars_ must be current first.
void KOVStrobeForgroundView::drawBlock(plat::GraphicsContext& ctx, float x, float height) {
  ctx.fillRect({x, 0, bars_.initGap / 2.0, height});
}
