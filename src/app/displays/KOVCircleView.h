#pragma once
// A plain view that carries a colour for its owner and draws nothing of
// its own.

#include "graphics/Color.h"
#include "ui/UIView.h"

class KOVCircleView : public plat::UIView {
 public:
  using plat::UIView::UIView;
  plat::Color color() const { return color_; }
  void setColor(const plat::Color& c) { color_ = c; }

 private:
  plat::Color color_;
};
