#pragma once
// The like button's body while the like is on: 7 x 7 pixels (14 x 14).
// Compiled into the program; a resource bundle's image of the same name wins.

#include "graphics/Image.h"

class PZLikeButtonBackgroundSelectedPNG {
 public:
  PZLikeButtonBackgroundSelectedPNG() = delete;
  static plat::Image image();
};
