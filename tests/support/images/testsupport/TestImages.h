#pragma once
// Encoded pictures made at test time, so that decoder tests need no binary
// fixtures: PNG (8 or 16 bits, with or without alpha), JPEG (RGB or CMYK,
// with an EXIF orientation), GIF, BMP, ICO and TIFF, and headers that claim
// a size their bytes do not hold.

#include <cstdint>
#include <vector>

namespace testsupport {

using ImageBytes = std::vector<uint8_t>;

// A gradient; RGBA (colour type 6) with alpha, else RGB (colour type 2).
ImageBytes makePNG(int width, int height, int bitDepth = 8, bool alpha = true);
ImageBytes makeJPEG(int width, int height, bool cmyk = false, int exifOrientation = 0, bool progressive = false);
// A progressive JPEG (grey with 1 component, CMYK with 4) of side x side
// pixels, all of one shade: one DC scan, then `acScans` scans each ending
// every block of one component at once. Few bytes, yet each scan is a pass
// over the whole picture.
ImageBytes makeManyScanJPEG(int side, int acScans, int components = 1);
// Two colours, uncompressed LZW.
ImageBytes makeGIF(int width, int height);
ImageBytes makeBMP(int width, int height);
ImageBytes makeICO(int width, int height);
ImageBytes makeTIFF(int width, int height);

// A few hundred bytes whose header claims width x height pixels.
enum class ForgedKind { PNG, JPEG, GIF, BMP };
ImageBytes makeForgedHeader(ForgedKind kind, uint32_t width, uint32_t height);

}  // namespace testsupport
