/*
 * Passes the square silhouette's bundle path and file name to the same embedded-image loader as
 * the portrait one.
 */
#include "plaza/dialogs/PZProfilePictureViewBlankProfileSquarePNG.h"

#include "plaza/dialogs/internal/PZEmbeddedResource.h"

plat::Image PZProfilePictureViewBlankProfileSquarePNG::image() {
  return PZEmbeddedImage("PlazaSDKImages/PZProfilePictureViewBlankProfileSquare.png",
                         "PZProfilePictureViewBlankProfileSquare.png", {});
}
