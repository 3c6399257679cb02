/*
 * Fetches the button's normal artwork by bundle path, plain name and @2x name.
 */
#include "plaza/dialogs/PZLoginViewButtonPNG.h"

#include "plaza/dialogs/internal/PZEmbeddedResource.h"

plat::Image PZLoginViewButtonPNG::image() {
  return PZEmbeddedImage("PlazaSDKImages/PZLoginViewButton.png", "PZLoginViewButton.png", "PZLoginViewButton@2x.png");
}
