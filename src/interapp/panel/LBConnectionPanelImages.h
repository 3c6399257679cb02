#pragma once
// Pictures the connection panel makes from icons: "engraved" button images
// (the icon's shape in a colour, with a light edge below and a soft inner
// shadow along its top), masks, resizing, and the pictures of the apps'
// buttons and tiles and of ports. Everything is drawn at the main screen's
// scale, not opaque. Main thread.

#include <optional>

#include "graphics/Color.h"
#include "graphics/Geometry.h"
#include "graphics/GraphicsContext.h"
#include "graphics/Image.h"

class LBPeer;
class LBPort;

// The icon engraved on a canvas 2 points larger on every side; no colour
// means grey (white 0.5).
plat::Image LBEngravedImage(const plat::Image& icon, std::optional<plat::Color> highlight = std::nullopt);
// One sample per pixel at the image's pixel size: the first byte of each
// premultiplied pixel stored little-endian (blue, green, red, alpha), that
// is its blue, or that byte's complement with `invert`. Drawn as a mask it
// paints where the samples are low.
plat::ImageMask LBCreateMaskImage(const plat::Image& image, bool invertAlpha);
// The image itself (sharing its pixels) when it has that size already,
// else the image drawn over the whole of a new one of that size.
plat::Image LBImageResizedToSize(const plat::Image& image, plat::CGSize size);
// 16 x 16: a 2-point ring around an 8-point dot, black.
plat::Image LBDefaultPortIcon();

// The pictures of the panel's app buttons and tiles, from the app's icon
// (the hub's own icon for an app whose name begins with "Linkbus"); without
// an icon, the same without the picture.
struct LBConnectionPanelImages {
  // 48 x 48: a raised, glossy rounded button around the icon.
  static plat::Image buttonImageForPeer(const LBPeer& peer);
  // 42 x 43: a flat rounded tile with a gloss and an inner shadow.
  static plat::Image indicatorImageForPeer(const LBPeer& peer);
  // 32 x 32: a ring and a disc, the port's icon cut out of the disc.
  static plat::Image portImageForPort(const LBPort& port);
  // Adds a rounded rectangle whose bottom corners sit a point above the
  // rectangle's bottom edge.
  static void addRoundedRectPathInRect(const plat::CGRect& rect, double radius, plat::GraphicsContext& ctx);
};
