/*
 * Looks up the background for the selected state by its bundle path and its two scale names.
 */
#include "plaza/dialogs/PZLikeButtonBackgroundSelectedPNG.h"

#include "plaza/dialogs/internal/PZEmbeddedResource.h"

plat::Image PZLikeButtonBackgroundSelectedPNG::image() {
  return PZEmbeddedImage("PlazaSDKImages/PZLikeButtonBackgroundSelected.png", "PZLikeButtonBackgroundSelected.png",
                         "PZLikeButtonBackgroundSelected@2x.png");
}
