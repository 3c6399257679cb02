#include "ui/UILabel.h"

#include <algorithm>
#include <cmath>

#include "graphics/GraphicsContext.h"

namespace plat {

UILabel::UILabel(const CGRect& frame) : UIView(frame) {
  style_.numberOfLines = 1;
  style_.lineBreak = LineBreakMode::TruncateTail;
  setUserInteractionEnabled(false);
}

void UILabel::setText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  ++textVersion_;
  setNeedsDisplay();
}

void UILabel::setFont(const Font& font) {
  if (font == style_.font) return;
  style_.font = font;
  ++textVersion_;
  setNeedsDisplay();
}
void UILabel::setTextColor(const Color& c) {
  if (c == color_) return;  // a tick repeating a colour redraws nothing
  color_ = c;
  setNeedsDisplay();
}
void UILabel::setTextAlignment(TextAlignment a) {
  if (a == style_.alignment) return;
  style_.alignment = a;
  ++textVersion_;
  setNeedsDisplay();
}
void UILabel::setNumberOfLines(int n) { style_.numberOfLines = n, ++textVersion_, setNeedsDisplay(); }
void UILabel::setLineBreakMode(LineBreakMode m) { style_.lineBreak = m, ++textVersion_, setNeedsDisplay(); }

CGSize UILabel::sizeThatFits(CGSize size) const {
  TextStyle style = style_;
  if (style.numberOfLines == 1) style.lineBreak = LineBreakMode::Clip;
  return measureText(text_, style, style.numberOfLines == 1 ? 0 : size.width);
}

void UILabel::setAdjustsFontSizeToFitWidth(bool on) {
  shrinks_ = on;
  setNeedsDisplay();
}

void UILabel::setMinimumScaleFactor(double factor) { minimumScale_ = factor, setNeedsDisplay(); }

TextStyle UILabel::drawnStyle() const {
  TextStyle style = style_;
  const double room = bounds().width();
  if (!shrinks_ || style.numberOfLines != 1 || text_.empty() || room <= 0) return style;
  const double wide = measureText(text_, style).width;
  const double smallest = std::max(1.0, style_.font.size * minimumScale_);
  if (wide > room) style.font.size = std::max(smallest, std::floor(style.font.size * room / wide * 2) / 2);
  // Whole-point rounding of the measure may still leave it a hair too wide.
  while (style.font.size - 0.5 >= smallest && measureText(text_, style).width > room) style.font.size -= 0.5;
  return style;
}

void UILabel::setShadowColor(std::optional<Color> c) {
  shadowColor_ = c;
  setNeedsDisplay();
}

void UILabel::setShadowOffset(CGSize offset) {
  shadowOffset_ = offset;
  setNeedsDisplay();
}

void UILabel::drawRect(GraphicsContext& ctx, const CGRect& rect) {
  if (text_.empty()) return;
  CGRect b = bounds();
  const TextStyle style = drawnStyle();
  CGSize size = measureText(text_, style, b.width());
  double h = std::min(size.height, b.height());
  const CGRect area{b.minX(), b.minY() + (b.height() - h) / 2, b.width(), h};
  if (shadowColor_) {
    ctx.drawText(text_, area.offsetBy(shadowOffset_.width, shadowOffset_.height), style, *shadowColor_);
  }
  ctx.drawText(text_, area, style, color_);
  (void)rect;
}

}  // namespace plat
