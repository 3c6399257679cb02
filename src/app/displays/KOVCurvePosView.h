#pragma once
// The curve's marker: a small triangle pointing down, riding the top edge
// of the curve at the newest position, in that position's colour.

#include "graphics/Color.h"
#include "ui/UIView.h"

class KOVCurvePosView : public plat::UIView {
 public:
  explicit KOVCurvePosView(const plat::CGRect& frame = {});

  plat::Color color() const { return color_; }
  void setColor(const plat::Color& c);
  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

 private:
  plat::Color color_;
};
