#include "ui/UITextView.h"

#include <algorithm>

#include "graphics/GraphicsContext.h"

namespace plat {

UITextView::UITextView(const CGRect& frame) : UILabel(frame) {
  setFont(Font::systemFont(12));
  setNumberOfLines(0);
  setLineBreakMode(LineBreakMode::WordWrap);
  setUserInteractionEnabled(true);
  setBackgroundColor(Color::white(1));
}

CGSize UITextView::sizeThatFits(CGSize size) const {
  const double width = std::max(0.0, size.width - 2 * kInset);
  CGSize s = measureText(text(), textStyle(), width);
  return {size.width, s.height + 2 * kInset};
}

void UITextView::drawRect(GraphicsContext& ctx, const CGRect&) {
  if (text().empty()) return;
  CGRect area = bounds().insetBy(kInset, kInset);
  if (area.isEmpty()) return;
  ctx.saveGState();
  ctx.clipToRect(bounds());
  CGSize s = measureText(text(), textStyle(), area.width());
  ctx.drawText(text(), {area.minX(), area.minY(), area.width(), s.height}, textStyle(), textColor());
  ctx.restoreGState();
}

}  // namespace plat
