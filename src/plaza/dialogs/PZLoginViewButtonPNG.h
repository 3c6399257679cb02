#pragma once
// The login view's button body: 46 x 46 pixels (92 x 92), stretched from the
// middle. Compiled into the program; a resource bundle's image of the same
// name wins.

#include "graphics/Image.h"

class PZLoginViewButtonPNG {
 public:
  PZLoginViewButtonPNG() = delete;
  static plat::Image image();
};
