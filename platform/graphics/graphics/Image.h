#pragma once
// A bitmap image: premultiplied 32-bit ARGB pixels and a scale (pixels per
// point). Copies share their pixels; an image is not changed once made,
// except by drawing into a new one through a GraphicsContext.
//
// Pixels are decoded at once. An image read from encoded bytes remembers
// what its source said (bits per component as stored, alpha layout, colour
// model, orientation), so that callers can decide how to treat it; an image
// redrawn by inflated() is marked as such. Encoded bytes whose header claims
// more than kLargestDecodedPixelCount pixels are refused before anything is
// allocated for them, and so is a JPEG of more than kLargestJpegScanCount
// scans. Every JPEG goes through the one JPEG decoder here, every GIF
// through the one GIF decoder; the general decoder reads BMP, ICO and
// TIFF only; each at a cost that follows its bytes or its pixels (see
// fromData).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graphics/Color.h"
#include "graphics/Geometry.h"

typedef struct _cairo_surface cairo_surface_t;

namespace plat {

// How the stored pixels are turned for display (numbered as the phone
// platform numbers them).
enum class ImageOrientation {
  Up = 0, Down = 1, Left = 2, Right = 3, UpMirrored = 4, DownMirrored = 5, LeftMirrored = 6, RightMirrored = 7
};
// The colour model of the source (the phone platform's numbers).
enum class ImageColorModel { Monochrome = 0, RGB = 1, CMYK = 2, Indexed = 5 };
// Where the alpha sits in a source's pixels (the phone platform's numbers).
enum class ImageAlphaInfo : uint32_t {
  None = 0, PremultipliedLast = 1, PremultipliedFirst = 2, Last = 3, First = 4, NoneSkipLast = 5,
  NoneSkipFirst = 6, Only = 7
};

// The orientation an EXIF orientation tag (1 to 8) names; Up for any other.
ImageOrientation imageOrientationFromExif(int tag);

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
  // Reads PNG (handing its reader only the chunks of the picture, never
  // text, profiles or frames), JPEG (CMYK and YCCK ones too) and GIF (the
  // first image only: the bytes past it are never read) with their own
  // decoders, and BMP, ICO and TIFF through the general decoder, in RGB. A CMYK JPEG is taken
  // as inverted CMYK, R = C * K / 255 and so on, and keeps its colour model
  // and EXIF orientation. Null for anything else, for bytes that do not
  // decode, for a JPEG with a warning (bytes between its segments, a cut
  // stream) and for a header that claims more pixels than
  // kLargestDecodedPixelCount or a side over 32767.
  static Image fromData(const std::vector<uint8_t>& bytes, double scale = 1.0);
  // Only the PNG decoder; null for anything that is no PNG.
  static Image fromPNGData(const std::vector<uint8_t>& bytes, double scale = 1.0);
  // Only the JPEG decoder; null for anything that is no JPEG, and for a
  // CMYK one, which it cannot turn into RGB.
  static Image fromJPEGData(const std::vector<uint8_t>& bytes, double scale = 1.0);

  static constexpr int64_t kLargestDecodedPixelCount = int64_t{64} * 1024 * 1024;
  // A JPEG of more scans is refused, so that its decoding time stays near
  // what its pixels cost: real encoders write a few dozen at most, while
  // each scan, however few its bytes, may touch every block of the picture.
  static constexpr int64_t kLargestJpegScanCount = 100;

  // The pixel size that the header of PNG or JPEG bytes declares, read
  // without decoding anything (the PNG's first chunk; the JPEG's markers up
  // to its frame header). None for other kinds, for a missing or cut
  // header and for a side of 0. What a decoder of the same bytes makes has
  // this size.
  struct PixelSize {
    int64_t width = 0, height = 0;
  };
  static std::optional<PixelSize> declaredPixelSize(const std::vector<uint8_t>& bytes);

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

  // What the source said of itself; an image made here is 8-bit RGB with
  // premultiplied alpha first, turned up.
  int bitsPerComponent() const { return bitsPerComponent_; }
  ImageAlphaInfo alphaInfo() const { return alphaInfo_; }
  ImageColorModel colorModel() const { return colorModel_; }
  ImageOrientation orientation() const { return orientation_; }
  // True for an image redrawn by inflated().
  bool isInflated() const { return inflated_; }

  // The same pixels at another scale and orientation.
  Image withScale(double scale, ImageOrientation orientation) const;
  // The pixels redrawn into a new plain bitmap (8-bit RGB) described by
  // `alpha`; null for a null image.
  Image inflated(ImageAlphaInfo alpha) const;

  // The same pixels stretched in nine parts when drawn: the corners keep
  // their size, the edges stretch along their side and the middle both
  // ways. Insets are in points; zero insets stretch the whole image.
  Image resizableImageWithCapInsets(const UIEdgeInsets& insets) const;
  const UIEdgeInsets& capInsets() const { return capInsets_; }

  // The pixels inside the rectangle (in pixels, clipped to the image); null
  // when nothing is left. The part keeps this image's scale unless given one.
  Image cropped(const CGRect& pixelRect, double scale = 0) const;
  // A copy resampled to the given pixel size.
  Image scaledTo(int pixelWidth, int pixelHeight) const;

  // The pixels as bytes: rows of bytesPerRow() bytes, each pixel one
  // native-endian 32-bit word, premultiplied ARGB. Null for a null image.
  const uint8_t* bytes() const;
  int bytesPerRow() const;
  // A new image holding a copy of such bytes; null for a size below 1.
  static Image fromBytes(int pixelWidth, int pixelHeight, int bytesPerRow, const uint8_t* bytes, double scale = 1.0);

  // The pixel at (x, y), unpremultiplied; clear outside the image.
  Color pixel(int x, int y) const;

  // Writes the PNG file whole or not at all (a temporary file beside it,
  // renamed over it), so a failed write leaves no empty or cut file; false
  // with the reason in *reason when given (the system's, as "write failed:
  // No space left on device").
  bool writePNG(const std::string& path, std::string* reason = nullptr) const;
  std::vector<uint8_t> pngData() const;
  // The pixels as a baseline JPEG at a quality from 0 (smallest) to 1
  // (best), clamped. JPEG has no alpha: the image is laid over black.
  // Empty for a null image.
  std::vector<uint8_t> jpegData(double quality) const;

  // For the drawing layers: the cairo image surface (ARGB32), or null.
  cairo_surface_t* surface() const { return surface_.get(); }
  static Image adopt(cairo_surface_t* surface, double scale);

 private:
  // The JPEG decoder; a CMYK picture only when `cmyk`, else null for it.
  static Image fromJpeg(const std::vector<uint8_t>& bytes, double scale, bool cmyk);

  std::shared_ptr<cairo_surface_t> surface_;
  int width_ = 0, height_ = 0;
  double scale_ = 1.0;
  int bitsPerComponent_ = 8;
  ImageAlphaInfo alphaInfo_ = ImageAlphaInfo::PremultipliedFirst;
  ImageColorModel colorModel_ = ImageColorModel::RGB;
  ImageOrientation orientation_ = ImageOrientation::Up;
  bool inflated_ = false;
  UIEdgeInsets capInsets_;
};

// The largest difference of any channel (premultiplied, 0 to 255) between
// two pictures of one pixel size, as picture comparisons measure it; 256
// when the sizes differ.
int largestDifference(const Image& a, const Image& b);

}  // namespace plat
