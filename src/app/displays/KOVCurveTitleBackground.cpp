/*
 * Paints a row of chevrons, each centred in its tenth of the width. drawRect runs through the
 * slots, drawArrow picks the shape from the index, and the fill colour comes from the virtual
 * getColor, so a subclass can reuse the shapes with its own colours.
 */
#include "app/displays/KOVCurveTitleBackground.h"

#include "graphics/GraphicsContext.h"

float KOVCurveTitleBackground::getArrowWidth() const { return static_cast<float>(bounds().width()) / 10.0f / 4.0f; }

float KOVCurveTitleBackground::getArrowLeftX(int32_t index) const {
  // With width 300 a slot is 30 and a chevron arm 7.5, so slot 0 is drawn from 7.5 to 22.5.
  const float s = static_cast<float>(bounds().width()) / 10.0f;
  return static_cast<float>(index) * s + s / 4;
}

float KOVCurveTitleBackground::getArrowRightX(int32_t index) const {
  const float s = static_cast<float>(bounds().width()) / 10.0f;
  // Starts half a slot in because the tip reaches one arm width to the left of x; the shape again
  // covers 7.5 to 22.5 in a 30-point slot.
  return static_cast<float>(index) * s + s / 2;
}

plat::Color KOVCurveTitleBackground::getColor(int32_t index) {
  return index >= 3 && index <= 6 ? plat::Color::rgb255(41, 40, 3) : plat::Color::rgb255(32, 10, 3);
}

void KOVCurveTitleBackground::drawArrowLeft(plat::GraphicsContext& ctx, int32_t index) {
  const double x = getArrowLeftX(index), a = getArrowWidth(), h = bounds().height();
  ctx.beginPath();
  ctx.moveTo(x, 0);
  ctx.addLineTo(x + a, 0);
  ctx.addLineTo(x + 2 * a, h / 2);
  ctx.addLineTo(x + a, h);
  ctx.addLineTo(x, h);
  ctx.addLineTo(x + a, h / 2);
  ctx.closePath();
  ctx.setFillColor(getColor(index));
  ctx.fillPath();
}

void KOVCurveTitleBackground::drawArrowRight(plat::GraphicsContext& ctx, int32_t index) {
  const double x = getArrowRightX(index), a = getArrowWidth(), h = bounds().height();
  ctx.beginPath();
  ctx.moveTo(x, 0);
  ctx.addLineTo(x + a, 0);
  ctx.addLineTo(x, h / 2);
  ctx.addLineTo(x + a, h);
  ctx.addLineTo(x, h);
  ctx.addLineTo(x - a, h / 2);
  ctx.closePath();
  ctx.setFillColor(getColor(index));
  ctx.fillPath();
}

void KOVCurveTitleBackground::drawArrow(plat::GraphicsContext& ctx, int32_t index) {
  // Left and right name the side of the strip, not the direction: slots 0 to 3 point right, 6 to 9
  // point left.
  if (index <= 3) {
    drawArrowLeft(ctx, index);
  } else if (index >= 6) {
    drawArrowRight(ctx, index);
  }
}

void KOVCurveTitleBackground::drawRect(plat::GraphicsContext& ctx, const plat::CGRect&) {
  for (int32_t i = 0; i < kSlots; ++i) drawArrow(ctx, i);
}
