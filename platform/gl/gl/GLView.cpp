#include "gl/GLView.h"

#include "graphics/GraphicsContext.h"

namespace plat {

void GLView::present(Image frame) {
  presented_ = std::move(frame);
  setNeedsDisplay();
}

void GLView::drawRect(GraphicsContext& ctx, const CGRect&) {
  // The renderbuffer keeps the size it was made with; like a GL layer, the
  // view stretches it over whatever bounds it has now.
  if (presented_) ctx.drawImage(presented_, {0, 0, bounds().width(), bounds().height()});
}

}  // namespace plat
