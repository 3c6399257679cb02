#include "gl/GLView.h"

#include <utility>

#include "graphics/GraphicsContext.h"

namespace plat {

void GLView::present(Image frame) {
  presented_ = std::move(frame);
  setNeedsDisplay();
}

Image& GLView::frameToFill(int pixelWidth, int pixelHeight, double scale) {
  if (spare_.isNull() || spare_.pixelWidth() != pixelWidth || spare_.pixelHeight() != pixelHeight ||
      spare_.scale() != scale || spare_.isShared()) {
    spare_ = Image(pixelWidth, pixelHeight, scale);
  }
  return spare_;
}

void GLView::presentFilled() {
  std::swap(presented_, spare_);
  setNeedsDisplay();
}

void GLView::drawRect(GraphicsContext& ctx, const CGRect&) {
  // The renderbuffer keeps the size it was made with; like a GL layer, the
  // view stretches it over whatever bounds it has now.
  if (presented_) ctx.drawImage(presented_, {0, 0, bounds().width(), bounds().height()});
}

}  // namespace plat
