#include "plaza/dialogs/PZProfilePictureViewBlankProfileSquarePNG.h"

#include "graphics/GraphicsContext.h"

// Drawn here until the client's embedded images are built in: a grey
// head and shoulders on a light ground, 200 x 200 pixels.
plat::Image PZProfilePictureViewBlankProfileSquarePNG::image() {
  plat::Image image(200, 200);
  plat::GraphicsContext ctx(image);
  ctx.setFillColor(plat::Color::rgb255(216, 223, 234));
  ctx.fillRect({0, 0, 200, 200});
  ctx.setFillColor(plat::Color::rgb255(247, 247, 247));
  ctx.fillEllipseInRect({60, 200 - 170, 80, 90});
  ctx.fillEllipseInRect({25, 200 - 80, 150, 160});
  return image;
}
