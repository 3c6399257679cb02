#include "plaza/dialogs/PZProfilePictureViewBlankProfilePortraitPNG.h"

#include "graphics/GraphicsContext.h"

// Drawn here until the client's embedded images are built in: a grey
// head and shoulders on a light ground, 200 x 240 pixels.
plat::Image PZProfilePictureViewBlankProfilePortraitPNG::image() {
  plat::Image image(200, 240);
  plat::GraphicsContext ctx(image);
  ctx.setFillColor(plat::Color::rgb255(216, 223, 234));
  ctx.fillRect({0, 0, 200, 240});
  ctx.setFillColor(plat::Color::rgb255(247, 247, 247));
  ctx.fillEllipseInRect({60, 240 - 170, 80, 90});
  ctx.fillEllipseInRect({25, 240 - 80, 150, 160});
  return image;
}
