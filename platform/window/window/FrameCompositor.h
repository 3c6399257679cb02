#pragma once
// Draws the frames of a window's tree: takes the tree's damage (and the
// animations' moves), draws the tree again inside it only, over the last
// frame, at the window's pixel scale. A frame without damage draws nothing.
// The desktop window presents the rectangles drawn; benchmarks and tests
// drive it without a display.

#include <vector>

#include "graphics/Image.h"
#include "ui/ViewRenderer.h"

namespace plat {

class UIWindow;

class FrameCompositor {
 public:
  FrameCompositor(UIWindow& root, double scale);

  // Composes a frame if anything drawn changed since the last one; true
  // when there is something new to present (the rectangles drawn).
  bool frame();
  // The next frame draws the whole window (an expose, a resize).
  void damageAll() { whole_ = true; }
  // The picture of the last frame, `scale` pixels a point.
  const Image& image() const { return image_; }
  double scale() const { return scale_; }
  // The pixels the last frame drew.
  const std::vector<PixelRect>& drawn() const { return drawn_; }
  // Host seconds by which the animations need the next frame (infinity
  // when none runs); changes of the tree ask for frames themselves.
  double nextAnimationStep() const { return nextStep_; }

 private:
  UIWindow& root_;
  double scale_;
  Image image_;
  bool whole_ = true;
  double nextStep_ = 0;
  std::vector<PixelRect> drawn_;
  std::vector<CGRect> damage_;
};

}  // namespace plat
