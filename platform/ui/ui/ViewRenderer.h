#pragma once
// Draws a view tree with cairo.
//
// Each view that draws content keeps it in a backing image at the scale
// drawn, redrawn only after setNeedsDisplay or a change of size; every
// frame then composes backgrounds, backings, borders and shadows with the
// drawn (animated) geometry. Layout runs first.

#include <string>
#include <vector>

#include "graphics/Geometry.h"

#include "graphics/Image.h"

namespace plat {

class UIView;
class UIWindow;

// The view and its subviews in the view's own bounds, `scale` pixels per
// point, on a transparent background.
Image renderView(UIView& view, double scale);
// The same into an existing image whose size fits the view at its scale
// (the image's pixels are replaced). The tree's damage is spent.
void renderViewInto(UIView& view, Image& target);
// A rectangle of whole pixels.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};
// The pixels covering `damage` (rectangles in the view's bounds
// coordinates) at `scale`, within a w x h picture; overlapping or close
// rectangles merge.
std::vector<PixelRect> damagePixels(const std::vector<CGRect>& damage, const CGRect& bounds, double scale, int w,
                                    int h);
// Draws the tree again only inside `pixels` of `target`, which holds the
// previous frame; pixels outside stay as they are. Layout has run.
void renderViewRegion(UIView& view, Image& target, const std::vector<PixelRect>& pixels);
// Several trees drawn over one another, first to last, each placed by its
// drawn center, bounds and transform like a subview of a space of which
// `target` shows `area` (windows on a screen); only inside `pixels`, as
// renderViewRegion. Layout has run.
void renderViewsRegion(const std::vector<UIView*>& views, const CGRect& area, Image& target,
                       const std::vector<PixelRect>& pixels);
// The screen `main` shows: every window not hidden (UIWindow::windows(),
// back to front) over the area of main's frame. Every window's damage is
// spent.
Image renderScreen(UIWindow& main, double scale);
// False with the reason in *reason when given, as Image::writePNG.
bool writeScreenPNG(UIWindow& main, double scale, const std::string& path, std::string* reason = nullptr);
// A picture of the view and its subviews as they show now, like
// renderView, but leaving the tree's damage and the window's cached
// placements alone, so a view may take one of what lies behind it at any
// time. `leaveOut` (and its subviews) is not drawn: a view showing a copy
// of its superview leaves itself out of that copy.
Image snapshotView(UIView& view, double scale, const UIView* leaveOut = nullptr);
bool writeViewPNG(UIView& view, double scale, const std::string& path, std::string* reason = nullptr);

}  // namespace plat
