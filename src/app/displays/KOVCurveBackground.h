#pragma once
// Behind the curve: the deviation bands (off beyond 20 cents, near from 5
// to 20, in tune within 5; 30, 15, 10, 15 and 30 % of the width) in dark
// colours, crossed by a vertical line every 5 cents (2.5 on a tablet).

#include "graphics/Color.h"
#include "ui/UIView.h"

class KOVCurveBackground : public plat::UIView {
 public:
  static constexpr plat::Color kDarkRed = plat::Color::rgb255(35, 2, 2);
  static constexpr plat::Color kDarkAmber = plat::Color::rgb255(29, 28, 2);
  static constexpr plat::Color kDarkGreen = plat::Color::rgb255(11, 19, 4);

  using plat::UIView::UIView;

  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

  bool isHorizontaled() const { return isHorizontaled_; }
  // Redraws only on a change.
  void setIsHorizontaled(bool on);

 private:
  void drawGrid(plat::GraphicsContext& ctx);
  bool isHorizontaled_ = false;
};
