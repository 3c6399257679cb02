#pragma once
// The profile picture's placeholder in portrait: 200 x 240 pixels, opaque.
// Compiled into the program; a resource bundle's image of the same name wins.

#include "graphics/Image.h"

class PZProfilePictureViewBlankProfilePortraitPNG {
 public:
  PZProfilePictureViewBlankProfilePortraitPNG() = delete;
  static plat::Image image();
};
