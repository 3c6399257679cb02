#pragma once
// The blank profile picture shown by square-cropped profile picture views.

#include "graphics/Image.h"

class PZProfilePictureViewBlankProfileSquarePNG {
 public:
  PZProfilePictureViewBlankProfileSquarePNG() = delete;
  static plat::Image image();
};
