/*
 * Hands the silhouette's path inside the image bundle and its bare file name to the shared
 * embedded-image loader.
 */
#include "plaza/dialogs/PZProfilePictureViewBlankProfilePortraitPNG.h"

#include "plaza/dialogs/internal/PZEmbeddedResource.h"

plat::Image PZProfilePictureViewBlankProfilePortraitPNG::image() {
  return PZEmbeddedImage("PlazaSDKImages/PZProfilePictureViewBlankProfilePortrait.png",
                         "PZProfilePictureViewBlankProfilePortrait.png", {});
}
