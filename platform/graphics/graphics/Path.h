#pragma once
// A path kept as a value, made of closed shapes (rectangles and ellipses),
// so that it can be built once and filled or clipped to later, as a layer's
// mask is.

#include <vector>

#include "graphics/Geometry.h"

namespace plat {

struct Path {
  enum class Shape { Rect, Ellipse };
  struct Element {
    Shape shape;
    CGRect rect;
    friend bool operator==(const Element&, const Element&) = default;
  };
  std::vector<Element> elements;

  void addRect(const CGRect& r) { elements.push_back({Shape::Rect, r}); }
  // The ellipse inscribed in the rectangle; an empty one adds nothing.
  void addEllipseInRect(const CGRect& r) { elements.push_back({Shape::Ellipse, r}); }
  friend bool operator==(const Path&, const Path&) = default;
};

}  // namespace plat
