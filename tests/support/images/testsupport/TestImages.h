#pragma once
// Encoded pictures made at test time, so that decoder tests need no binary
// fixtures: PNG (8 or 16 bits, with or without alpha), JPEG (RGB or CMYK,
// with an EXIF orientation), GIF, BMP, ICO and TIFF, and headers that claim
// a size their bytes do not hold.

#include <cstddef>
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
// A progressive CMYK JPEG of side x side pixels whose scans hide behind
// bytes between its segments: each run of scans follows FF 00 7F 7F, which
// a JPEG decoder takes for a stuffed zero to discard and a naive marker
// walk for a segment of 32,639 bytes to jump. Scans are added as long as
// the whole stays under `limit` bytes: 256 and 400,000 give 392,380 bytes
// and 32,629 scans, 512 and 1,048,000 about 1 MiB and 87,009 scans.
ImageBytes makeHiddenScanJPEG(int side, size_t limit);
// A progressive, arithmetic-coded CMYK JPEG of 16 x 16 pixels in 103
// bytes whose data ends right after its first scan's header.
ImageBytes makeCutArithmeticCMYKJPEG();
// Two colours, uncompressed LZW.
ImageBytes makeGIF(int width, int height);
// A GIF of side x side pixels: `commentBytes` of comment blocks (255 bytes
// each, the last shorter), then `frames` frames of 1 x 1 pixel, each with
// its graphic control block, the first at the top left in the first
// colour, the others across the picture in the second.
ImageBytes makeManyFrameGIF(int side, int frames, size_t commentBytes = 0);
ImageBytes makeBMP(int width, int height);
ImageBytes makeICO(int width, int height);
ImageBytes makeTIFF(int width, int height);

// A few hundred bytes whose header claims width x height pixels.
enum class ForgedKind { PNG, JPEG, GIF, BMP };
ImageBytes makeForgedHeader(ForgedKind kind, uint32_t width, uint32_t height);

}  // namespace testsupport
