/*
 * Draws a centred row of dots and keeps the current page within the page count.
 */
#include "ui/UIPageControl.h"

#include <algorithm>

#include "graphics/GraphicsContext.h"

namespace plat {

UIPageControl::UIPageControl(const CGRect& frame) : UIView(frame) {}

void UIPageControl::setNumberOfPages(int64_t pages) {
  pages_ = std::max<int64_t>(0, pages);
  setCurrentPage(current_);
  setNeedsDisplay();
}

void UIPageControl::setCurrentPage(int64_t page) {
  // With no pages the range is just 0, so the count has to be set before the page.
  page = std::clamp<int64_t>(page, 0, std::max<int64_t>(0, pages_ - 1));
  if (page == current_) return;
  current_ = page;
  setNeedsDisplay();
}

void UIPageControl::drawRect(GraphicsContext& ctx, const CGRect&) {
  if (pages_ == 0) return;
  const CGRect b = bounds();
  // Three dots in a width of 100 have their centres at 50 - 16 = 34, 50 and 66.
  const double first = b.midX() - kDotSpacing * double(pages_ - 1) / 2;
  for (int64_t i = 0; i < pages_; ++i) {
    ctx.setFillColor(i == current_ ? Color::white(1) : Color::white(1).withAlpha(0.3));
    ctx.fillEllipseInRect({first + kDotSpacing * double(i) - kDotDiameter / 2, b.midY() - kDotDiameter / 2,
                           kDotDiameter, kDotDiameter});
  }
}

}  // namespace plat
