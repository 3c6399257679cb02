/*
 * Fetches the pressed artwork by bundle path, plain name and @2x name, as for the normal state.
 */
#include "plaza/dialogs/PZLoginViewButtonPressedPNG.h"

#include "plaza/dialogs/internal/PZEmbeddedResource.h"

plat::Image PZLoginViewButtonPressedPNG::image() {
  return PZEmbeddedImage("PlazaSDKImages/PZLoginViewButtonPressed.png", "PZLoginViewButtonPressed.png",
                         "PZLoginViewButtonPressed@2x.png");
}
