#pragma once
// The web dialog's close button: 29 x 29 pixels, 58 x 59 for two pixels a
// point. Compiled into the program; a resource bundle's image of the same
// name wins.

#include "graphics/Image.h"

class PZDialogClosePNG {
 public:
  PZDialogClosePNG() = delete;
  static plat::Image image();
};
