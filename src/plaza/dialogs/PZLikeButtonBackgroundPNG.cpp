/*
 * Looks up the unselected button's background by its bundle path and its two scale names.
 */
#include "plaza/dialogs/PZLikeButtonBackgroundPNG.h"

#include "plaza/dialogs/internal/PZEmbeddedResource.h"

plat::Image PZLikeButtonBackgroundPNG::image() {
  return PZEmbeddedImage("PlazaSDKImages/PZLikeButtonBackground.png", "PZLikeButtonBackground.png",
                         "PZLikeButtonBackground@2x.png");
}
