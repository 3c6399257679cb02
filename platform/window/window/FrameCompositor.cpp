#include "window/FrameCompositor.h"

#include <cmath>

#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace plat {

FrameCompositor::FrameCompositor(UIWindow& root, double scale) : root_(root), scale_(scale) {}

bool FrameCompositor::frame() {
  if (!whole_ && !root_.needsRedraw()) return false;
  whole_ = false;
  CGSize size = root_.bounds().size;
  int w = int(std::lround(size.width * scale_)), h = int(std::lround(size.height * scale_));
  if (image_.isNull() || image_.pixelWidth() != w || image_.pixelHeight() != h) image_ = Image(w, h, scale_);
  if (image_.isNull()) return false;
  root_.markDrawn();
  renderViewInto(root_, image_);
  return true;
}

}  // namespace plat
