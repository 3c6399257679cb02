#pragma once
// A layer's mask made from a filled path: the view (and its subviews)
// shows only where the path is filled, at the fill colour's alpha. The
// frame places the mask in the view's bounds coordinates; the path is in
// the mask's own coordinates. Filled even-odd, a shape inside another cuts
// a hole in it.

#include "graphics/Color.h"
#include "graphics/Geometry.h"
#include "graphics/Path.h"

namespace plat {

struct ShapeMask {
  CGRect frame;
  Path path;
  bool evenOdd = false;
  Color fillColor = Color::black();
};

}  // namespace plat
