/*
 * Draws the panel's pictures into bitmaps, starting from app and port icons. Each picture starts
 * as a transparent canvas at the main screen's scale; a graphics context paints on it and the
 * finished picture is returned. The app button and the tile share one icon lookup and one path
 * helper for their outlines, while the engraving builds on two masks, one the complement of the
 * other. Nothing is kept between calls.
 */
#include "interapp/panel/LBConnectionPanelImages.h"

#include <cmath>
#include <numbers>

#include "interapp/LBEmbeddedImages.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPort.h"
#include "interapp/panel/LBConnectionPanelViews.h"
#include "ui/UIScreen.h"

namespace {

using plat::CGRect;
using plat::Color;
constexpr double kPi = std::numbers::pi;

Color grey(double level, double alpha = 1) { return Color{level, level, level, alpha}; }

// A transparent picture of `size` points at the main screen's scale.
plat::Image canvas(plat::CGSize size) {
  const double scale = plat::UIScreen::mainScreen().scale();
  return plat::Image(int(std::ceil(size.width * scale)), int(std::ceil(size.height * scale)), scale);
}

plat::Image iconOf(const LBPeer& peer) {
  if (peer.name().starts_with("Linkbus")) return LBEmbeddedImageNamed("Linkbus-Icon.png");
  return peer.icon();
}

}  // namespace

plat::ImageMask LBCreateMaskImage(const plat::Image& image, bool invertAlpha) {
  plat::ImageMask mask;
  if (image.isNull()) return mask;
  // Rounded, because size times scale can land just below a whole number and a plain cast would
  // lose a pixel.
  const int pw = int(std::lround(image.size().width * image.scale()));
  const int ph = int(std::lround(image.size().height * image.scale()));
  plat::Image pixels(pw, ph, 1.0);
  {
    plat::GraphicsContext ctx(pixels);
    ctx.drawImage(image, {0, 0, double(pw), double(ph)});
  }
  mask.width = pw;
  mask.height = ph;
  mask.samples.resize(size_t(pw) * size_t(ph));
  for (int y = 0; y < ph; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(pixels.bytes() + size_t(y) * size_t(pixels.bytesPerRow()));
    for (int x = 0; x < pw; ++x) {
      const auto first = uint8_t(row[x] & 0xFF);  // the word's lowest byte, stored first
      // The complement is cast back because ~ works on int: 0 becomes 255, and 200 becomes 55.
      mask.samples[size_t(y) * size_t(pw) + size_t(x)] = invertAlpha ? uint8_t(~first) : first;
    }
  }
  return mask;
}

plat::Image LBEngravedImage(const plat::Image& icon, std::optional<Color> highlight) {
  if (icon.isNull()) return {};
  const double W = icon.size().width, H = icon.size().height;
  plat::Image image = canvas({W + 4, H + 4});
  plat::GraphicsContext ctx(image);
  ctx.concat({1, 0, 0, -1, 0, H + 4});
  const CGRect inner{2, 2, W, H};

  ctx.saveGState();
  ctx.setShadow({0, 1}, 0, grey(1, 0.5));
  ctx.setFillColor(grey(1));
  // Low samples paint, so a white shape on a transparent ground, 255 inside and 0 outside, needs
  // the complement to be filled itself. The restore below drops this light shadow before the next
  // step.
  ctx.drawImageMask(LBCreateMaskImage(icon, true), inner);
  ctx.restoreGState();

  ctx.clipToMask(icon, inner);
  ctx.setFillColor(highlight.value_or(grey(0.5)));
  ctx.fillRect({0, 0, W + 4, H + 4});

  ctx.setShadow({0, 1}, 2, Color{0, 0, 0, 0.5});
  // With the plain mask the same white shape is left out and its surroundings are painted. The
  // clip hides those, and what shows of them is the dark shadow they throw into the shape.
  ctx.drawImageMask(LBCreateMaskImage(icon, false), inner);
  // The negative height reaches back from H + 4 to H + 2, the margin above the icon, where the
  // clip hides the strip but not the shadow it throws into the icon.
  ctx.fillRect({0, H + 4, W + 4, -2});
  return image;
}

plat::Image LBImageResizedToSize(const plat::Image& image, plat::CGSize size) {
  if (image.size().width == size.width && image.size().height == size.height) return image;
  plat::Image resized = canvas(size);
  plat::GraphicsContext ctx(resized);
  ctx.drawImage(image, {0, 0, size.width, size.height});
  return resized;
}

plat::Image LBDefaultPortIcon() {
  plat::Image image = canvas({16, 16});
  plat::GraphicsContext ctx(image);
  ctx.beginPath();
  ctx.addEllipseInRect({0, 0, 16, 16});
  ctx.addEllipseInRect({2, 2, 12, 12});
  ctx.addEllipseInRect({4, 4, 8, 8});
  ctx.setFillColor(Color::black());
  // Filled by the even-odd rule: between 16 and 12 a point lies in one circle and is painted,
  // between 12 and 8 in two and stays empty, inside 8 in three and is painted.
  ctx.fillPath(true);
  return image;
}

// Needs a path begun by the caller, or the first arc would be joined to the point left by earlier
// drawing. Straight lines join the arcs' ends and form the sides. For (0, 0, 42, 42) the lower
// edge lies at y = 41.
void LBConnectionPanelImages::addRoundedRectPathInRect(const CGRect& rect, double r, plat::GraphicsContext& ctx) {
  const double x = rect.minX(), y = rect.minY(), w = rect.width(), h = rect.height();
  ctx.addArc(x + r, y + r, r, kPi, -kPi / 2, false);
  ctx.addArc(x + w - r, y + r, r, -kPi / 2, 0, false);
  ctx.addArc(x + w - r, y + h - 1 - r, r, 0, kPi / 2, false);
  ctx.addArc(x + r, y + h - 1 - r, r, kPi / 2, kPi, false);
  ctx.closePath();
}

plat::Image LBConnectionPanelImages::indicatorImageForPeer(const LBPeer& peer) {
  const double r = double(7.3684211f);  // kept in single precision
  plat::Image image = canvas({42, 43});
  plat::GraphicsContext ctx(image);
  const auto rounded = [&](const CGRect& rect, double radius) {
    ctx.beginPath();
    addRoundedRectPathInRect(rect, radius, ctx);
  };
  ctx.saveGState();
  rounded({0, 0, 42, 42}, r);
  ctx.clip();
  if (const plat::Image icon = iconOf(peer); !icon.isNull()) ctx.drawImage(icon, {0, 0, 42, 42});
  ctx.setFillColor(grey(1, 0.5));
  ctx.fillRect({0, 0, 42, 21});
  ctx.setLineWidth(1);
  ctx.setStrokeColor(Color{0, 0, 0, 0.3});
  rounded({0, 0, 42, 41}, r);
  ctx.strokePath();
  ctx.setLineWidth(2);
  ctx.setStrokeColor(Color::black());
  ctx.setShadow({0, 4}, 5, Color::black());
  // This outline runs 2 points outside the tile, so its line falls outside the clip and only its
  // shadow shows along the inner edge. Its radius is kLBPanelCornerFactor's share of its side, 46
  // x 0.175438596.
  rounded({-2, -2, 46, 46}, 8.070175416);
  ctx.strokePath();
  ctx.setLineWidth(2);
  ctx.setStrokeColor(grey(1, 0.8));
  ctx.setShadow({0, 0}, 3, grey(1));
  ctx.beginPath();
  ctx.addArc(r, 42 - r - 2, r + 2, kPi, kPi / 2, true);
  ctx.addArc(42 - r, 42 - r - 2, r + 2, kPi / 2, 0, true);
  ctx.strokePath();
  ctx.restoreGState();
  return image;
}

plat::Image LBConnectionPanelImages::buttonImageForPeer(const LBPeer& peer) {
  const CGRect body{3, 1, 42, 42};
  const double r = 7.368421032;
  plat::Image image = canvas({48, 48});
  plat::GraphicsContext ctx(image);
  const auto rounded = [&](const CGRect& rect, double radius) {
    ctx.beginPath();
    addRoundedRectPathInRect(rect, radius, ctx);
  };
  ctx.setShadow({0, 2}, 3, Color{0, 0, 0, 0.8});
  ctx.setFillColor(grey(0.2));
  rounded(body.offsetBy(0, 1), r);
  ctx.fillPath();
  ctx.setLineWidth(1);
  ctx.setStrokeColor(Color{0, 0, 0, 0.1});
  rounded(body, r);
  ctx.strokePath();
  ctx.saveGState();
  rounded(body, r);
  ctx.clip();
  ctx.drawLinearGradient({3, 1}, {3, 43}, {{0, grey(0.9)}, {1, grey(0.7)}}, false);
  ctx.restoreGState();

  const CGRect square = body.insetBy(4, 4);
  const double ri = kLBPanelCornerFactor * 34;
  ctx.saveGState();
  rounded(square, ri);
  ctx.clip();
  if (const plat::Image icon = iconOf(peer); !icon.isNull()) ctx.drawImage(icon, square);
  ctx.setLineWidth(1);
  ctx.setStrokeColor(Color{0, 0, 0, 0.1});
  rounded(square, ri);
  ctx.strokePath();
  ctx.setLineWidth(2);
  ctx.setStrokeColor(Color::black());
  ctx.setShadow({0, 1}, 2, Color::black());
  rounded(square.insetBy(-2, -2), kLBPanelCornerFactor * 38);
  ctx.strokePath();
  ctx.setLineWidth(2);
  ctx.setStrokeColor(grey(1, 0.8));
  ctx.setShadow({0, 0}, 3, grey(1));
  ctx.beginPath();
  ctx.addArc(7 + ri, 39 - (ri + 2), ri + 2, kPi, kPi / 2, true);
  ctx.addArc(41 - ri, 39 - (ri + 2), ri + 2, kPi / 2, 0, true);
  ctx.strokePath();
  ctx.restoreGState();
  return image;
}

plat::Image LBConnectionPanelImages::portImageForPort(const LBPort& port) {
  plat::Image image = canvas({32, 32});
  plat::GraphicsContext ctx(image);
  ctx.concat({1, 0, 0, -1, 0, 32});
  ctx.beginPath();
  ctx.addEllipseInRect({0, 0, 32, 32});
  ctx.addEllipseInRect({2, 2, 28, 28});
  ctx.addEllipseInRect({4, 4, 24, 24});
  ctx.setFillColor(Color::black());
  ctx.fillPath(true);
  if (const plat::Image icon = port.icon(); !icon.isNull()) {
    // Clearing through the icon's clip cuts its shape out of the disc. Without an icon the disc
    // stays whole.
    ctx.clipToMask(icon, {8, 8, 16, 16});
    ctx.clearRect({0, 0, 32, 32});
  }
  return image;
}
