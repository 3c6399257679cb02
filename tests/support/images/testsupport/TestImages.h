#pragma once
// Encoded pictures made at test time, so that decoder tests need no binary
// fixtures: PNG (8 or 16 bits, with or without alpha), JPEG (RGB or CMYK,
// with an EXIF orientation), GIF, BMP, ICO and TIFF, and headers that claim
// a size their bytes do not hold.

#include <cstddef>
#include <cstdint>
#include <optional>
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
// A GIF of one image, LZW-coded as an encoder codes it: `indices` (one
// colour index a pixel, rows top down) in a table of 2^tableBits colours,
// global or local, the image at (left, top) of a logical screen of
// screenWidth x screenHeight (0: the image's size), interlaced or not, with
// a graphic control block naming a transparent index when it is 0 or more,
// the data in sub-blocks of `subBlock` bytes. A full code table is cleared,
// or, without `clearWhenFull`, kept as it is, the codes going on at 12 bits
// (as the format allows and some encoders write).
struct GifPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> indices;
  int tableBits = 8;
  int codeSize = 8;
  bool localTable = false;
  bool interlaced = false;
  int transparentIndex = -1;
  int screenWidth = 0, screenHeight = 0, left = 0, top = 0;
  size_t subBlock = 255;
  bool clearWhenFull = true;
};
ImageBytes makeGIF(const GifPicture& picture);
// width x height random indices below 2^tableBits, the same for the same seed.
std::vector<uint8_t> noiseIndices(int width, int height, int tableBits, uint32_t seed);
// What the general decoder (the toolkit's picture loader) makes of a GIF
// handed over whole: its sides, whether it has alpha, and its pixels as
// premultiplied ARGB words, rows top down. Nothing when it refuses it.
struct GeneralPicture {
  int width = 0, height = 0;
  bool hasAlpha = false;
  std::vector<uint32_t> argb;
};
std::optional<GeneralPicture> decodeThroughGeneralDecoder(const ImageBytes& bytes);

// A PNG chunk: length, type, body and the CRC of type and body.
ImageBytes pngChunk(const char* type, const ImageBytes& body);
// The zlib stream of `bytes` at the given level.
ImageBytes zlibStream(const ImageBytes& bytes, int level = 6);
// A side x side 8-bit grey PNG of one mid grey: IHDR, the chunks `ahead`,
// one IDAT, the chunks `behind`, IEND.
ImageBytes makeGreyPNG(int side, const std::vector<ImageBytes>& ahead = {}, const std::vector<ImageBytes>& behind = {});
// The grey PNG of 64 x 64 pixels with `chunks` zTXt chunks, each `textBytes`
// spaces deflated at level 9, ahead of its IDAT or behind it: 1,100 of
// 900,000 bytes ahead make 1,005,488 bytes that inflate to 990 MB.
ImageBytes makeCompressedTextPNG(int chunks, size_t textBytes, bool behindData = false);
ImageBytes makeBMP(int width, int height);
ImageBytes makeICO(int width, int height);
ImageBytes makeTIFF(int width, int height);

// A few hundred bytes whose header claims width x height pixels.
enum class ForgedKind { PNG, JPEG, GIF, BMP };
ImageBytes makeForgedHeader(ForgedKind kind, uint32_t width, uint32_t height);

}  // namespace testsupport
