#include "ui/UIImageView.h"

#include <algorithm>

#include "graphics/GraphicsContext.h"

namespace plat {

CGRect placeImage(CGSize size, const CGRect& area, ContentMode mode) {
  if (mode == ContentMode::ScaleToFill || size.width <= 0 || size.height <= 0) return area;
  double k = 1;
  if (mode == ContentMode::ScaleAspectFit) k = std::min(area.width() / size.width, area.height() / size.height);
  if (mode == ContentMode::ScaleAspectFill) k = std::max(area.width() / size.width, area.height() / size.height);
  double w = size.width * k, h = size.height * k;
  return {area.midX() - w / 2, area.midY() - h / 2, w, h};
}

UIImageView::UIImageView(const CGRect& frame) : UIView(frame) { setUserInteractionEnabled(false); }

UIImageView::UIImageView(const Image& image) : UIImageView(CGRect{{0, 0}, image.size()}) { image_ = image; }

void UIImageView::setImage(const Image& image) {
  image_ = image;
  setNeedsDisplay();
}

void UIImageView::setContentMode(ContentMode mode) {
  mode_ = mode;
  setNeedsDisplay();
}

void UIImageView::drawRect(GraphicsContext& ctx, const CGRect&) {
  ctx.drawImage(image_, placeImage(image_.size(), bounds(), mode_));
}

}  // namespace plat
