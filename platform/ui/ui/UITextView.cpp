#include "ui/UITextView.h"

#include <algorithm>

#include "graphics/GraphicsContext.h"

namespace plat {

UITextView::UITextView(const CGRect& frame) : UIView(frame) { setBackgroundColor(Color::white(1)); }

void UITextView::setText(std::string text) {
  text_ = std::move(text);
  setNeedsDisplay();
}

void UITextView::setFont(const Font& font) { style_.font = font, setNeedsDisplay(); }
void UITextView::setTextColor(const Color& c) { color_ = c, setNeedsDisplay(); }
void UITextView::setTextAlignment(TextAlignment a) { style_.alignment = a, setNeedsDisplay(); }

CGSize UITextView::sizeThatFits(CGSize size) const {
  const double width = std::max(0.0, size.width - 2 * kInset);
  CGSize s = measureText(text_, style_, width);
  return {size.width, s.height + 2 * kInset};
}

void UITextView::drawRect(GraphicsContext& ctx, const CGRect&) {
  if (text_.empty()) return;
  CGRect area = bounds().insetBy(kInset, kInset);
  if (area.isEmpty()) return;
  ctx.saveGState();
  ctx.clipToRect(bounds());
  CGSize s = measureText(text_, style_, area.width());
  ctx.drawText(text_, {area.minX(), area.minY(), area.width(), s.height}, style_, color_);
  ctx.restoreGState();
}

}  // namespace plat
