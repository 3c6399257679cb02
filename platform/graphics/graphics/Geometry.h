#pragma once
// Points, sizes, rectangles and affine transforms in points, y growing down.

#include <cmath>
#include <string_view>

namespace plat {

struct CGPoint {
  double x = 0, y = 0;
  friend bool operator==(const CGPoint&, const CGPoint&) = default;
};

struct CGSize {
  double width = 0, height = 0;
  friend bool operator==(const CGSize&, const CGSize&) = default;
};

// Distances in from the four edges of a rectangle.
struct UIEdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool isZero() const { return top == 0 && left == 0 && bottom == 0 && right == 0; }
  friend bool operator==(const UIEdgeInsets&, const UIEdgeInsets&) = default;
};

struct CGRect {
  CGPoint origin;
  CGSize size;

  constexpr CGRect() = default;
  constexpr CGRect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  constexpr CGRect(CGPoint o, CGSize s) : origin(o), size(s) {}

  double minX() const { return size.width < 0 ? origin.x + size.width : origin.x; }
  double minY() const { return size.height < 0 ? origin.y + size.height : origin.y; }
  double maxX() const { return minX() + std::fabs(size.width); }
  double maxY() const { return minY() + std::fabs(size.height); }
  double width() const { return std::fabs(size.width); }
  double height() const { return std::fabs(size.height); }
  double midX() const { return (minX() + maxX()) / 2; }
  double midY() const { return (minY() + maxY()) / 2; }
  bool isEmpty() const { return size.width == 0 || size.height == 0; }
  // Half-open on the far edges, so neighbouring rectangles never share a point.
  bool contains(CGPoint p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
  bool intersects(const CGRect& r) const;
  CGRect intersection(const CGRect& r) const;  // empty (0,0,0,0) when they do not meet
  CGRect insetBy(double dx, double dy) const;
  CGRect offsetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }

  friend bool operator==(const CGRect&, const CGRect&) = default;
};

// x' = a x + c y + tx, y' = b x + d y + ty.
struct CGAffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static CGAffineTransform identity() { return {}; }
  static CGAffineTransform makeTranslation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
  static CGAffineTransform makeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  // Positive angles turn clockwise on screen (y grows down).
  static CGAffineTransform makeRotation(double radians);

  // This transform followed by `then`.
  CGAffineTransform concat(const CGAffineTransform& then) const;
  CGAffineTransform inverted() const;  // itself when not invertible
  CGPoint apply(CGPoint p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // The bounding box of the transformed rectangle.
  CGRect applyToRect(const CGRect& r) const;

  friend bool operator==(const CGAffineTransform&, const CGAffineTransform&) = default;
};

// Points and rectangles written as text: "{x, y}" and "{{x, y}, {w, h}}".
// The numbers are read in order, whatever the braces and spaces between
// them; text with fewer numbers than needed reads as zero.
CGPoint CGPointFromString(std::string_view text);
CGRect CGRectFromString(std::string_view text);

}  // namespace plat
