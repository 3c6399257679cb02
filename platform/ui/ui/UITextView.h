#pragma once
// Text of several lines, wrapped to the view's width from its top-left
// corner inside a small inset; not editable here.

#include <string>

#include "graphics/Text.h"
#include "ui/UIView.h"

namespace plat {

class UITextView : public UIView {
 public:
  static constexpr double kInset = 8;
  explicit UITextView(const CGRect& frame = {});

  const std::string& text() const { return text_; }
  void setText(std::string text);
  const Font& font() const { return style_.font; }
  void setFont(const Font& font);
  Color textColor() const { return color_; }
  void setTextColor(const Color& c);
  TextAlignment textAlignment() const { return style_.alignment; }
  void setTextAlignment(TextAlignment a);

  // The height the text needs at a width, insets included.
  CGSize sizeThatFits(CGSize size) const override;
  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;

 private:
  std::string text_;
  TextStyle style_{Font::systemFont(12)};
  Color color_ = Color::black();
};

}  // namespace plat
