#include "ui/UILabel.h"

#include <algorithm>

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
  setNeedsDisplay();
}

void UILabel::setFont(const Font& font) { style_.font = font, setNeedsDisplay(); }
void UILabel::setTextColor(const Color& c) { color_ = c, setNeedsDisplay(); }
void UILabel::setTextAlignment(TextAlignment a) { style_.alignment = a, setNeedsDisplay(); }
void UILabel::setNumberOfLines(int n) { style_.numberOfLines = n, setNeedsDisplay(); }
void UILabel::setLineBreakMode(LineBreakMode m) { style_.lineBreak = m, setNeedsDisplay(); }
void UILabel::setAdjustsFontSizeToFitWidth(bool on) { adjusts_ = on, setNeedsDisplay(); }

CGSize UILabel::sizeThatFits(CGSize size) const {
  TextStyle style = style_;
  if (style.numberOfLines == 1) style.lineBreak = LineBreakMode::Clip;
  return measureText(text_, style, style.numberOfLines == 1 ? 0 : size.width);
}

void UILabel::drawRect(GraphicsContext& ctx, const CGRect& rect) {
  if (text_.empty()) return;
  CGRect b = bounds();
  TextStyle style = style_;
  if (adjusts_ && style.numberOfLines == 1) {
    TextStyle whole = style;
    whole.lineBreak = LineBreakMode::Clip;
    const double width = measureText(text_, whole).width;
    if (width > b.width() && width > 0) style.font.size *= std::max(0.5, b.width() / width);
  }
  CGSize size = measureText(text_, style, b.width());
  double h = std::min(size.height, b.height());
  ctx.drawText(text_, {b.minX(), b.minY() + (b.height() - h) / 2, b.width(), h}, style, color_);
  (void)rect;
}

}  // namespace plat
