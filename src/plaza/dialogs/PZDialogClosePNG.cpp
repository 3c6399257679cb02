/*
 * Fetches the close button's picture through PZEmbeddedImage, naming its bundle path and both
 * sizes.
 */
#include "plaza/dialogs/PZDialogClosePNG.h"

#include "plaza/dialogs/internal/PZEmbeddedResource.h"

plat::Image PZDialogClosePNG::image() {
  return PZEmbeddedImage("PlazaSDKImages/PZDialogClose.png", "PZDialogClose.png", "PZDialogClose@2x.png");
}
