/*
 * Supplies the friend picker's fallback picture by asking PZEmbeddedImage for it under two names.
 */
#include "plaza/dialogs/PZFriendPickerViewDefaultPNG.h"

#include "plaza/dialogs/internal/PZEmbeddedResource.h"

plat::Image PZFriendPickerViewDefaultPNG::image() {
  return PZEmbeddedImage("PlazaSDKImages/PZFriendPickerViewDefault.png", "PZFriendPickerViewDefault.png", {});
}
