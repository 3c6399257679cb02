/*
 * Looks up the unselected icon by its bundle path and two scale names.
 */
#include "plaza/dialogs/PZLikeButtonIconPNG.h"

#include "plaza/dialogs/internal/PZEmbeddedResource.h"

plat::Image PZLikeButtonIconPNG::image() {
  return PZEmbeddedImage("PlazaSDKImages/PZLikeButtonIcon.png", "PZLikeButtonIcon.png", "PZLikeButtonIcon@2x.png");
}
