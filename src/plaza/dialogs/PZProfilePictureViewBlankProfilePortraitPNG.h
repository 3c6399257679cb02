#pragma once
// The blank profile picture shown by uncropped profile picture views.

#include "graphics/Image.h"

class PZProfilePictureViewBlankProfilePortraitPNG {
 public:
  PZProfilePictureViewBlankProfilePortraitPNG() = delete;
  static plat::Image image();
};
