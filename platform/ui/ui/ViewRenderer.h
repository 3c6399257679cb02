#pragma once
// Draws a view tree with cairo.
//
// Each view that draws content keeps it in a backing image at the scale
// drawn, redrawn only after setNeedsDisplay or a change of size; every
// frame then composes backgrounds, backings, borders and shadows with the
// drawn (animated) geometry. Layout runs first.

#include <string>

#include "graphics/Image.h"

namespace plat {

class UIView;

// The view and its subviews in the view's own bounds, `scale` pixels per
// point, on a transparent background.
Image renderView(UIView& view, double scale);
// The same into an existing image whose size fits the view at its scale
// (the image's pixels are replaced).
void renderViewInto(UIView& view, Image& target);
bool writeViewPNG(UIView& view, double scale, const std::string& path);

}  // namespace plat
