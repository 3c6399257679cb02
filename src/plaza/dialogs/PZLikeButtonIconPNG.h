#pragma once
// The like button's icon: 50 x 50 pixels (100 x 100). Compiled into the
// program; a resource bundle's image of the same name wins.

#include "graphics/Image.h"

class PZLikeButtonIconPNG {
 public:
  PZLikeButtonIconPNG() = delete;
  static plat::Image image();
};
