/*
 * Looks up the icon for the selected state by its bundle path and two scale names.
 */
#include "plaza/dialogs/PZLikeButtonIconSelectedPNG.h"

#include "plaza/dialogs/internal/PZEmbeddedResource.h"

plat::Image PZLikeButtonIconSelectedPNG::image() {
  return PZEmbeddedImage("PlazaSDKImages/PZLikeButtonIconSelected.png", "PZLikeButtonIconSelected.png",
                         "PZLikeButtonIconSelected@2x.png");
}
