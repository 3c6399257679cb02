#pragma once
// The like button's icon while the like is on: 50 x 50 pixels (100 x 100).
// Compiled into the program; a resource bundle's image of the same name wins.

#include "graphics/Image.h"

class PZLikeButtonIconSelectedPNG {
 public:
  PZLikeButtonIconSelectedPNG() = delete;
  static plat::Image image();
};
