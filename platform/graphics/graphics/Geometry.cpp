/*
 * Holds the longer rectangle and transform calculations and reads geometry from text. Rectangles
 * go through minX, maxX and their kin, so a negative width or height counts as the same area
 * written the other way round.
 */
#include "graphics/Geometry.h"

#include <algorithm>
#include <charconv>

namespace plat {

bool CGRect::intersects(const CGRect& r) const { return !intersection(r).isEmpty(); }

CGRect CGRect::intersection(const CGRect& r) const {
  double x0 = std::max(minX(), r.minX()), y0 = std::max(minY(), r.minY());
  double x1 = std::min(maxX(), r.maxX()), y1 = std::min(maxY(), r.maxY());
  // Rectangles that only touch do not meet: 0..10 and 10..15 give x0 = x1 = 10, hence the empty
  // result.
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

CGRect CGRect::insetBy(double dx, double dy) const {
  return {minX() + dx, minY() + dy, width() - 2 * dx, height() - 2 * dy};
}

CGAffineTransform CGAffineTransform::makeRotation(double radians) {
  double s = std::sin(radians), c = std::cos(radians);
  return {c, s, -s, c, 0, 0};
}

// Order matters: scaling by 2 and then moving by 10 gives tx = 10, while moving first gives tx =
// 20.
CGAffineTransform CGAffineTransform::concat(const CGAffineTransform& t) const {
  return {a * t.a + b * t.c, a * t.b + b * t.d, c * t.a + d * t.c,
          c * t.b + d * t.d, tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

CGAffineTransform CGAffineTransform::inverted() const {
  double det = a * d - b * c;
  // A zero determinant means the plane collapses to a line or point, and dividing by it would give
  // infinities.
  if (det == 0) return *this;
  return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

CGRect CGAffineTransform::applyToRect(const CGRect& r) const {
  CGPoint p[4] = {apply({r.minX(), r.minY()}), apply({r.maxX(), r.minY()}), apply({r.minX(), r.maxY()}),
                  apply({r.maxX(), r.maxY()})};
  double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (const CGPoint& q : p) {
    x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

namespace {

// Up to `n` numbers of the text, in order; fewer when the text has fewer.
// Read without the locale, which may want a decimal comma.
size_t readNumbers(std::string_view text, double* out, size_t n) {
  size_t found = 0;
  const char* p = text.data();
  const char* const last = p + text.size();
  while (p < last && found < n) {
    // from_chars takes a minus sign but no leading plus, so the plus is stepped over here.
    const char* start = *p == '+' ? p + 1 : p;
    double v = 0;
    const auto [end, error] = std::from_chars(start, last, v);
    if (error == std::errc() && end != start) {
      out[found++] = v;
      p = end;
    } else {
      // Not a number here, so one character is dropped: in "{3, 4}" the brace, comma and space go
      // this way.
      ++p;
    }
  }
  return found;
}

}  // namespace

CGPoint CGPointFromString(std::string_view text) {
  double v[2];
  if (readNumbers(text, v, 2) < 2) return {};
  return {v[0], v[1]};
}

CGRect CGRectFromString(std::string_view text) {
  double v[4];
  if (readNumbers(text, v, 4) < 4) return {};
  return {v[0], v[1], v[2], v[3]};
}

}  // namespace plat
