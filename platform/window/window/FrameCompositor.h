#pragma once
// Draws the frames of a window's tree: decides whether a frame has anything
// to show and composes it into a picture at the window's pixel scale. The
// desktop window presents what it composed; benchmarks and tests drive it
// without a display.

#include "graphics/Image.h"

namespace plat {

class UIWindow;

class FrameCompositor {
 public:
  FrameCompositor(UIWindow& root, double scale);

  // Composes a frame if anything drawn changed since the last one (or an
  // animation runs); true when there is a new picture to present.
  bool frame();
  // The next frame draws the whole window (an expose, a resize).
  void damageAll() { whole_ = true; }
  // The picture of the last frame, `scale` pixels a point.
  const Image& image() const { return image_; }
  double scale() const { return scale_; }

 private:
  UIWindow& root_;
  double scale_;
  Image image_;
  bool whole_ = true;
};

}  // namespace plat
