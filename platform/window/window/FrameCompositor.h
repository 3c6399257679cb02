#pragma once
// Draws the frames of a screen: its main window's tree and every other
// window shown with it (UIWindow::windows(), back to front, each at its
// frame), over the area of the main window's frame. A frame takes the
// trees' damage (and the animations' moves, and the windows that came,
// went, moved or changed order since the last frame) and draws the trees
// again inside it only, over the last frame, at the window's pixel scale.
// A frame without damage draws nothing. The desktop window presents the
// rectangles drawn; benchmarks and tests drive it without a display.

#include <cstdint>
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
  // Whether any window holds damage a frame has not taken yet.
  static bool anyDamage();
  // The picture of the last frame, `scale` pixels a point.
  const Image& image() const { return image_; }
  double scale() const { return scale_; }
  // The pixels the last frame drew.
  const std::vector<PixelRect>& drawn() const { return drawn_; }
  // Host seconds by which the animations need the next frame (infinity
  // when none runs); changes of the tree ask for frames themselves.
  double nextAnimationStep() const { return nextStep_; }

 private:
  // Where a shown window was drawn, in the screen's coordinates.
  struct Placed {
    uint64_t serial = 0;
    CGRect box;
    double alpha = 1;
    friend bool operator==(const Placed&, const Placed&) = default;
  };
  // Damage where windows came, went, moved, faded or changed order.
  void damagePlacements();

  UIWindow& root_;
  double scale_;
  Image image_;
  bool whole_ = true;
  double nextStep_ = 0;
  std::vector<PixelRect> drawn_;
  std::vector<CGRect> damage_, taken_;
  std::vector<UIWindow*> all_;
  std::vector<UIView*> shown_;
  std::vector<Placed> placed_, lastPlaced_;
};

}  // namespace plat
