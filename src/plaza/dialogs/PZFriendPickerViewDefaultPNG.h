#pragma once
// The friend picker's picture for a friend without one: 50 x 50 pixels.
// Compiled into the program; a resource bundle's image of the same name wins.

#include "graphics/Image.h"

class PZFriendPickerViewDefaultPNG {
 public:
  PZFriendPickerViewDefaultPNG() = delete;
  static plat::Image image();
};
