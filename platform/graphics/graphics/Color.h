/*
 * A plain value type that stores its components as given, without clamping.
 */
#pragma once
// An RGBA colour, components 0..1, not premultiplied.

namespace plat {

struct Color {
  double r = 0, g = 0, b = 0, a = 0;

  // Alpha is not divided: rgb255(255, 51, 0, 0.5) gives 1, 0.2, 0 and 0.5.
  static constexpr Color rgb255(int r, int g, int b, double alpha = 1.0) {
    return {r / 255.0, g / 255.0, b / 255.0, alpha};
  }
  static constexpr Color white(double w, double alpha = 1.0) { return {w, w, w, alpha}; }
  static constexpr Color black() { return {0, 0, 0, 1}; }
  static constexpr Color clear() { return {0, 0, 0, 0}; }

  constexpr Color withAlpha(double alpha) const { return {r, g, b, alpha}; }
  constexpr bool isClear() const { return a <= 0; }
  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace plat
