#pragma once
// The curve tile's strip of chevrons, dim: ten slots of 10 cents each from
// -50 to +50, the four on either side pointing toward the middle, the two
// middle slots empty.

#include <cstdint>

#include "graphics/Color.h"
#include "ui/UIView.h"

class KOVCurveTitleBackground : public plat::UIView {
 public:
  static constexpr int32_t kSlots = 10;

  using plat::UIView::UIView;

  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

  // Slot geometry: left edges of a right- and of a left-pointing chevron,
  // and a chevron's width (a quarter of a slot).
  float getArrowLeftX(int32_t index) const;
  float getArrowRightX(int32_t index) const;
  float getArrowWidth() const;
  // The dim colour of a slot.
  virtual plat::Color getColor(int32_t index);

 protected:
  // The background's chevron for a slot (none for the middle two).
  void drawArrow(plat::GraphicsContext& ctx, int32_t index);
  void drawArrowLeft(plat::GraphicsContext& ctx, int32_t index);
  void drawArrowRight(plat::GraphicsContext& ctx, int32_t index);
};
