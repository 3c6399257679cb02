#pragma once
// The login view's button body while pressed: 46 x 46 pixels (92 x 92).
// Compiled into the program; a resource bundle's image of the same name wins.

#include "graphics/Image.h"

class PZLoginViewButtonPressedPNG {
 public:
  PZLoginViewButtonPressedPNG() = delete;
  static plat::Image image();
};
