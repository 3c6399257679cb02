#pragma once
// Text of several lines, wrapped to the view's width from its top-left
// corner inside a small inset; not editable here. A label in all but its
// layout: it takes touches, has a white background and wraps 12-point text
// onto as many lines as the text needs.

#include "ui/UILabel.h"

namespace plat {

class UITextView : public UILabel {
 public:
  static constexpr double kInset = 8;
  explicit UITextView(const CGRect& frame = {});

  // The height the text needs at a width, insets included.
  CGSize sizeThatFits(CGSize size) const override;
  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;
};

}  // namespace plat
