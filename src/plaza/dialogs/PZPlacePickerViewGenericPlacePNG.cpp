/*
 * Supplies the place picker's fallback picture, looked up by bundle path and embedded name.
 */
#include "plaza/dialogs/PZPlacePickerViewGenericPlacePNG.h"

#include "plaza/dialogs/internal/PZEmbeddedResource.h"

plat::Image PZPlacePickerViewGenericPlacePNG::image() {
  return PZEmbeddedImage("PlazaSDKImages/PZPlacePickerViewGenericPlace.png", "PZPlacePickerViewGenericPlace.png", {});
}
