#include "graphics/PictureFileHeader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "testsupport/TempDir.h"
#include "testsupport/TestImages.h"

namespace plat {
namespace {

using Bytes = std::vector<uint8_t>;

// A segment of `marker` holding `bodySize` bytes.
Bytes segment(uint8_t marker, size_t bodySize) {
  Bytes out = {0xFF, marker, uint8_t((bodySize + 2) >> 8), uint8_t(bodySize + 2)};
  out.resize(out.size() + bodySize, 0x41);
  return out;
}

// `jpeg` with `segments` put right after its start of image.
Bytes withSegmentsFirst(const Bytes& jpeg, const std::vector<Bytes>& segments) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

Bytes cut(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// The JPEG cut in the sides of its (baseline) frame header.
Bytes cutInFrame(const Bytes& jpeg) {
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return cut(jpeg, i + 7);
  return {};
}

// The first 24 bytes of a PNG of 552 x 200 pixels, and nothing after them.
Bytes pngHead(uint32_t width = 552, uint32_t height = 200, const char* chunk = "IHDR") {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
  out.insert(out.end(), chunk, chunk + 4);
  for (const uint32_t side : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(side >> shift));
  return out;
}

// The start of a JPEG: its start of image and a frame header (SOFn) of the
// given sides, three components.
Bytes frameHeader(uint8_t marker, uint16_t width, uint16_t height) {
  return {0xFF, 0xD8, 0xFF, marker, 0, 17, 8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
          uint8_t(width), 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
}

TEST(PictureFileHeaderTest, ReadsTheSidesFromTheHeaderAlone) {
  const Bytes jpeg = testsupport::makeJPEG(96, 40);
  const Bytes exif = testsupport::makeJPEG(96, 40, false, 6);
  const Bytes progressive = testsupport::makeJPEG(33, 17, false, 0, true);
  const Bytes png = testsupport::makePNG(70, 30);
  const Bytes soi = {0xFF, 0xD8};
  std::vector<Bytes> manyComments(kLargestSegmentsBeforeFrame, segment(0xFE, 0));
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::pair<int64_t, int64_t>> size;
  } cases[] = {
      {"PNG", png, {{70, 30}}},
      {"PNG, its first 24 bytes only", pngHead(), {{552, 200}}},
      {"PNG cut in its height", cut(pngHead(), 23), std::nullopt},
      {"PNG whose first chunk is not its header", pngHead(552, 200, "IDAT"), std::nullopt},
      {"PNG of no width", pngHead(0, 200), std::nullopt},
      {"JPEG", jpeg, {{96, 40}}},
      {"JPEG with EXIF", exif, {{96, 40}}},
      {"progressive JPEG", progressive, {{33, 17}}},
      {"JPEG behind APP segments of 64 KB",
       withSegmentsFirst(jpeg, {segment(0xE1, 65533), segment(0xE2, 65533), segment(0xE2, 65533), segment(0xED, 100)}),
       {{96, 40}}},
      {"JPEG cut inside an APP segment", cut(withSegmentsFirst(jpeg, {segment(0xE1, 65533)}), 40000), std::nullopt},
      {"JPEG cut in its frame header", cutInFrame(jpeg), std::nullopt},
      {"JPEG of a start of image alone", soi, std::nullopt},
      // A table of Huffman codes (C4) is no frame; the frame behind it is.
      {"JPEG with a Huffman table ahead of its frame",
       withSegmentsFirst(frameHeader(0xC2, 300, 100), {segment(0xC4, 20)}), {{300, 100}}},
      {"JPEG whose scan comes before any frame", withSegmentsFirst(frameHeader(0xC0, 300, 100), {segment(0xDA, 8)}),
       std::nullopt},
      {"JPEG of no height", withSegmentsFirst(frameHeader(0xC0, 300, 0), {}), std::nullopt},
      {"JPEG behind too many segments", withSegmentsFirst(jpeg, manyComments), std::nullopt},
      {"GIF", testsupport::makeGIF(8, 8), std::nullopt},
      {"empty file", {}, std::nullopt},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "picture";
    testsupport::writeFile(path, std::string_view(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size()));
    const auto size = pictureFilePixelSize(path);
    ASSERT_EQ(size.has_value(), c.size.has_value());
    if (!size) continue;
    EXPECT_EQ(size->width, c.size->first);
    EXPECT_EQ(size->height, c.size->second);
    // The decoder of the whole file agrees wherever it reads a size.
    if (const auto decoded = Image::declaredPixelSize(c.bytes)) {
      EXPECT_EQ(decoded->width, size->width);
      EXPECT_EQ(decoded->height, size->height);
    }
  }
}

TEST(PictureFileHeaderTest, ReadsNothingButRegularFiles) {
  testsupport::TempDir dir;
  // A pipe in the picture's place, which nothing writes to: no wait.
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(pictureFilePixelSize(fifo));
  EXPECT_FALSE(pictureFilePixelSize(dir.path()));
  EXPECT_FALSE(pictureFilePixelSize(dir / "missing"));
}

}  // namespace
}  // namespace plat
