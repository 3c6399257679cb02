#pragma once
// A bitmap image: premultiplied 32-bit ARGB pixels and a scale (pixels per
// point). Copies share their pixels; an image is not changed once made,
// except by drawing into a new one through a GraphicsContext.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/Color.h"
#include "graphics/Geometry.h"

typedef struct _cairo_surface cairo_surface_t;

namespace plat {

class Image {
 public:
  // A null image.
  Image() = default;
  // A transparent image of the given pixel size; null for a size below 1.
  Image(int pixelWidth, int pixelHeight, double scale = 1.0);

  // Reads a PNG or JPEG file (told apart by content). A scale of 0 takes 2
  // for names ending in "@2x" before the extension, else 1. Null when the
  // file is missing or does not decode.
  static Image fromFile(const std::string& path, double scale = 0);
  static Image fromData(const std::vector<uint8_t>& bytes, double scale = 1.0);

  bool isNull() const { return !surface_; }
  // Whether another Image shares these pixels (then they must not be
  // drawn over in place).
  bool isShared() const { return surface_.use_count() > 1; }
  explicit operator bool() const { return !isNull(); }
  int pixelWidth() const { return width_; }
  int pixelHeight() const { return height_; }
  double scale() const { return scale_; }
  // The size in points.
  CGSize size() const { return {width_ / scale_, height_ / scale_}; }

  // The pixels inside the rectangle (in pixels, clipped to the image); null
  // when nothing is left. The part keeps this image's scale unless given one.
  Image cropped(const CGRect& pixelRect, double scale = 0) const;
  // A copy resampled to the given pixel size.
  Image scaledTo(int pixelWidth, int pixelHeight) const;
  // A blurred copy: three passes of a box `radius` pixels each way over
  // every channel, close to a gaussian; edges repeat their last pixel.
  Image boxBlurred(int radius) const;

  // The pixel at (x, y), unpremultiplied; clear outside the image.
  Color pixel(int x, int y) const;

  bool writePNG(const std::string& path) const;
  std::vector<uint8_t> pngData() const;

  // For the drawing layers: the cairo image surface (ARGB32), or null.
  cairo_surface_t* surface() const { return surface_.get(); }
  static Image adopt(cairo_surface_t* surface, double scale);

 private:
  std::shared_ptr<cairo_surface_t> surface_;
  int width_ = 0, height_ = 0;
  double scale_ = 1.0;
};

// The largest difference of any channel (premultiplied, 0 to 255) between
// two pictures of one pixel size, as picture comparisons measure it; 256
// when the sizes differ.
int largestDifference(const Image& a, const Image& b);

}  // namespace plat
