#pragma once
// The like button's body: 7 x 7 pixels (14 x 14), stretched from the middle.
// Compiled into the program; a resource bundle's image of the same name wins.

#include "graphics/Image.h"

class PZLikeButtonBackgroundPNG {
 public:
  PZLikeButtonBackgroundPNG() = delete;
  static plat::Image image();
};
