#pragma once
// A row of dots, one per page, the current page's lit: shows where a paged
// view stands. It only shows; whoever pages sets the current page. Main
// thread only.

#include <cstdint>

#include "ui/UIView.h"

namespace plat {

class UIPageControl : public UIView {
 public:
  static constexpr double kDotDiameter = 7, kDotSpacing = 16;  // centre to centre
  explicit UIPageControl(const CGRect& frame = {});

  int64_t numberOfPages() const { return pages_; }
  // A negative count is none; the current page stays within the pages.
  void setNumberOfPages(int64_t pages);
  int64_t currentPage() const { return current_; }
  void setCurrentPage(int64_t page);

  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;

 private:
  int64_t pages_ = 0, current_ = 0;
};

}  // namespace plat
