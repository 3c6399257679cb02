#pragma once
// The curve tile's cents scale: -40 ... 40 at their places on the tile's
// axis (-50 cents at the left edge, +50 at the right), then "Cents".

#include <memory>
#include <string>

#include "graphics/Text.h"
#include "ui/UIView.h"

namespace plat {
class UILabel;
}

class KOVCurveCentsView : public plat::UIView {
 public:
  using plat::UIView::UIView;

  // Builds the labels for the current width.
  void showCents();
  // Adds one label as wide as its text, centred at x.
  plat::UILabel* addLabel(const std::string& text, float x);

 private:
  plat::Font font_{"Apple SD Gothic Neo", 11, false};  // the scale's size for this width
};
