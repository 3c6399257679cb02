#pragma once
// The place picker's picture for a place without one: 50 x 50 pixels,
// palette. Compiled into the program; a resource bundle's image of the same
// name wins.

#include "graphics/Image.h"

class PZPlacePickerViewGenericPlacePNG {
 public:
  PZPlacePickerViewGenericPlacePNG() = delete;
  static plat::Image image();
};
