#pragma once
// The opaque colour of red, green and blue components from 0 to 255, as the
// client's views give their colours.

#include <cstdint>

#include "graphics/Color.h"

inline plat::Color PZColorFromRGBComponents(int32_t red, int32_t green, int32_t blue) {
  return plat::Color::rgb255(red, green, blue);
}
