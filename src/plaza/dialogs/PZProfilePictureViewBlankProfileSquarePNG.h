#pragma once
// The profile picture's placeholder in a square: 200 x 200 pixels, opaque.
// Compiled into the program; a resource bundle's image of the same name wins.

#include "graphics/Image.h"

class PZProfilePictureViewBlankProfileSquarePNG {
 public:
  PZProfilePictureViewBlankProfileSquarePNG() = delete;
  static plat::Image image();
};
