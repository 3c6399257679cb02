#include <gtest/gtest.h>
#include <jpeglib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "graphics/GraphicsContext.h"
#include "graphics/Image.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestImages.h"

extern char** environ;

namespace plat {
namespace {

// A 16 x 8 JPEG, red on the left half and blue on the right.
std::vector<uint8_t> twoColourJpeg() {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = 16, info.image_height = 8, info.input_components = 3, info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  unsigned char row[16 * 3];
  for (int x = 0; x < 16; ++x) {
    row[x * 3] = x < 8 ? 255 : 0, row[x * 3 + 1] = 0, row[x * 3 + 2] = x < 8 ? 0 : 255;
  }
  JSAMPROW rows[1] = {row};
  for (int y = 0; y < 8; ++y) jpeg_write_scanlines(&info, rows, 1);
  jpeg_finish_compress(&info);
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return bytes;
}

// A 16 x 16 CMYK JPEG of one colour, with or without the APP14 marker that
// says how its components are stored.
std::vector<uint8_t> flatCmykJpeg(const uint8_t (&cmyk)[4], bool adobeMarker) {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = 16, info.image_height = 16, info.input_components = 4, info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  info.write_Adobe_marker = adobeMarker;
  jpeg_start_compress(&info, TRUE);
  unsigned char row[16 * 4];
  for (int x = 0; x < 16; ++x) std::memcpy(row + x * 4, cmyk, 4);
  JSAMPROW rows[1] = {row};
  for (int y = 0; y < 16; ++y) jpeg_write_scanlines(&info, rows, 1);
  jpeg_finish_compress(&info);
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return bytes;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ImageTest, PngRoundTripKeepsPixelsAndNameGivesScale) {
  testsupport::TempDir dir;
  Image image(6, 4);
  {
    GraphicsContext ctx(image);
    ctx.setFillColor({0, 1, 0, 1});
    ctx.fillRect({0, 0, 3, 4});
  }
  std::string path = dir.path() + "/dot@2x.png";
  ASSERT_TRUE(image.writePNG(path));
  Image back = Image::fromFile(path);
  ASSERT_FALSE(back.isNull());
  EXPECT_EQ(back.scale(), 2.0);
  EXPECT_EQ(back.size(), (CGSize{3, 2}));
  EXPECT_EQ(back.pixel(1, 1), (Color{0, 1, 0, 1}));
  EXPECT_EQ(back.pixel(4, 1), Color::clear());
  EXPECT_TRUE(Image::fromData(back.pngData()).pixel(0, 0) == back.pixel(0, 0));
}

TEST(ImageTest, JpegDecodesAndCropsAndScales) {
  Image image = Image::fromData(twoColourJpeg());
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.pixelWidth(), 16);
  EXPECT_GT(image.pixel(2, 4).r, 0.9);
  EXPECT_GT(image.pixel(13, 4).b, 0.9);

  Image right = image.cropped({12, 0, 100, 8});  // clipped to the image
  EXPECT_EQ(right.pixelWidth(), 4);
  EXPECT_GT(right.pixel(0, 0).b, 0.9);
  EXPECT_TRUE(image.cropped({20, 0, 4, 4}).isNull());

  Image small = image.scaledTo(4, 2);
  EXPECT_EQ(small.pixelHeight(), 2);
  EXPECT_GT(small.pixel(0, 0).r, 0.9);
  EXPECT_GT(small.pixel(3, 1).b, 0.9);
}

TEST(ImageTest, JpegEncodingRoundTripsAndFollowsTheQuality) {
  const Image source = Image::fromJPEGData(twoColourJpeg());
  ASSERT_FALSE(source.isNull());
  const std::vector<uint8_t> best = source.jpegData(1.0);
  const Image decoded = Image::fromJPEGData(best);
  ASSERT_FALSE(decoded.isNull());
  EXPECT_EQ(decoded.pixelWidth(), 16);
  EXPECT_EQ(decoded.pixelHeight(), 8);
  // Channels keep their order; the colour edge blurs a little more (the
  // chroma is subsampled once again).
  EXPECT_GT(decoded.pixel(2, 4).r, 0.9);
  EXPECT_LT(decoded.pixel(2, 4).b, 0.1);
  EXPECT_GT(decoded.pixel(13, 4).b, 0.9);
  EXPECT_LE(largestDifference(decoded, source), 40);

  // A noisy picture shrinks as the quality drops; qualities outside 0...1 clamp.
  Image noisy(64, 64);
  {
    GraphicsContext ctx(noisy);
    for (int i = 0; i < 64; ++i) {
      ctx.setFillColor({(i * 37 % 64) / 63.0, (i * 11 % 64) / 63.0, (i % 7) / 6.0, 1});
      ctx.fillRect({double(i % 8) * 8, double(i / 8) * 8, 8, 8});
    }
  }
  const size_t high = noisy.jpegData(0.9).size(), low = noisy.jpegData(0.1).size();
  EXPECT_GT(high, low);
  EXPECT_EQ(noisy.jpegData(7.0), noisy.jpegData(1.0));
  EXPECT_EQ(noisy.jpegData(-1.0), noisy.jpegData(0.0));

  // Alpha is dropped by laying the picture over black.
  Image half(2, 2);
  {
    GraphicsContext ctx(half);
    ctx.setFillColor({1, 1, 1, 0.5});
    ctx.fillRect({0, 0, 2, 2});
  }
  const Color grey = Image::fromJPEGData(half.jpegData(1.0)).pixel(1, 1);
  EXPECT_NEAR(grey.r, 0.5, 0.03);
  EXPECT_EQ(grey.a, 1.0);
  EXPECT_TRUE(Image().jpegData(0.9).empty());
}

TEST(ImageTest, BadInputGivesANullImage) {
  testsupport::TempDir dir;
  EXPECT_TRUE(Image::fromFile(dir.path() + "/missing.png").isNull());
  EXPECT_TRUE(Image::fromFile(dir.path()).isNull());  // a folder is no picture, and no exception
  std::vector<uint8_t> truncated = twoColourJpeg();
  truncated.resize(40);
  EXPECT_TRUE(Image::fromData(truncated).isNull());
  EXPECT_TRUE(Image::fromData({0x89, 'P', 'N', 'G', 0, 0}).isNull());
  EXPECT_TRUE(Image::fromData({1, 2, 3}).isNull());
  EXPECT_TRUE(Image(0, 5).isNull());
}

TEST(ImageTest, BytesRoundTripThroughACopy) {
  Image image(3, 2, 2.0);
  {
    GraphicsContext ctx(image);
    ctx.setFillColor({0, 0, 1, 1});
    ctx.fillRect({0, 0, 0.5, 1});  // pixel (0, 0) and (0, 1)
  }
  ASSERT_GE(image.bytesPerRow(), 12);
  const uint32_t first = *reinterpret_cast<const uint32_t*>(image.bytes());
  EXPECT_EQ(first, 0xFF0000FFu);  // premultiplied ARGB in one word
  const Image copy = Image::fromBytes(3, 2, image.bytesPerRow(), image.bytes(), 2.0);
  EXPECT_EQ(copy.scale(), 2.0);
  EXPECT_EQ(largestDifference(copy, image), 0);
  EXPECT_NE(copy.surface(), image.surface());
  EXPECT_TRUE(Image::fromBytes(0, 2, 0, nullptr).isNull());
}

struct SourceCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int width, height, bitsPerComponent;
  ImageAlphaInfo alpha;
  ImageColorModel model;
  ImageOrientation orientation;
};

TEST(ImageTest, EachKindOfSourceDecodesWithWhatItSaysOfItself) {
  using namespace testsupport;
  using A = ImageAlphaInfo;
  using M = ImageColorModel;
  using O = ImageOrientation;
  const SourceCase cases[] = {
      {"PNG with alpha", makePNG(20, 10), 20, 10, 8, A::Last, M::RGB, O::Up},
      {"16-bit PNG", makePNG(8, 8, 16, false), 8, 8, 16, A::None, M::RGB, O::Up},
      {"JPEG", makeJPEG(12, 6), 12, 6, 8, A::None, M::RGB, O::Up},
      {"JPEG turned right", makeJPEG(12, 6, false, 6), 12, 6, 8, A::None, M::RGB, O::Right},
      {"JPEG turned left", makeJPEG(12, 6, false, 8), 12, 6, 8, A::None, M::RGB, O::Left},
      {"CMYK JPEG turned down", makeJPEG(16, 8, true, 3), 16, 8, 8, A::None, M::CMYK, O::Down},
      {"GIF", makeGIF(9, 5), 9, 5, 8, A::Last, M::RGB, O::Up},
      {"BMP", makeBMP(7, 3), 7, 3, 8, A::None, M::RGB, O::Up},
      {"ICO", makeICO(16, 16), 16, 16, 8, A::Last, M::RGB, O::Up},
      {"TIFF", makeTIFF(10, 4), 10, 4, 8, A::Last, M::RGB, O::Up},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = Image::fromData(c.bytes, 2.0);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelWidth(), c.width);
    EXPECT_EQ(image.pixelHeight(), c.height);
    EXPECT_EQ(image.scale(), 2.0);
    EXPECT_EQ(image.bitsPerComponent(), c.bitsPerComponent);
    EXPECT_EQ(image.alphaInfo(), c.alpha);
    EXPECT_EQ(image.colorModel(), c.model);
    EXPECT_EQ(image.orientation(), c.orientation);
    EXPECT_FALSE(image.isInflated());
  }
}

TEST(ImageTest, GeneralDecoderKeepsColoursAndTheOwnDecodersStayNarrow) {
  using namespace testsupport;
  // The first GIF pixels alternate in runs of four between the palette's two colours.
  Image gif = Image::fromData(makeGIF(8, 2));
  ASSERT_FALSE(gif.isNull());
  EXPECT_GT(gif.pixel(0, 0).r, 0.9);
  EXPECT_GT(gif.pixel(4, 0).b, 0.9);
  Image bmp = Image::fromData(makeBMP(4, 4));
  EXPECT_GT(bmp.pixel(3, 0).r, 0.9);  // the gradient runs to full red on the right
  EXPECT_LT(bmp.pixel(0, 0).r, 0.1);

  EXPECT_TRUE(Image::fromJPEGData(makeJPEG(8, 8, true)).isNull());  // CMYK only through fromData
  EXPECT_FALSE(Image::fromData(makeJPEG(8, 8, true)).isNull());
  EXPECT_TRUE(Image::fromPNGData(makeJPEG(8, 8)).isNull());
  EXPECT_TRUE(Image::fromJPEGData(makePNG(8, 8)).isNull());

  // CMYK is taken as inverted whether or not the APP14 marker says so:
  // each channel is its ink scaled by K.
  const uint8_t colours[][4] = {{255, 128, 0, 255}, {200, 100, 50, 128}, {30, 240, 170, 60}, {255, 255, 255, 0}};
  for (const auto& cmyk : colours) {
    for (const bool adobe : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "C " << int(cmyk[0]) << " M " << int(cmyk[1]) << " Y " << int(cmyk[2])
                                        << " K " << int(cmyk[3]) << (adobe ? ", APP14" : ", no APP14"));
      const Image image = Image::fromData(flatCmykJpeg(cmyk, adobe));
      ASSERT_FALSE(image.isNull());
      EXPECT_EQ(image.colorModel(), ImageColorModel::CMYK);
      const Color pixel = image.pixel(7, 9);
      const double channels[] = {pixel.r, pixel.g, pixel.b};
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(channels[i] * 255, cmyk[i] * cmyk[3] / 255.0, 1.0) << "channel " << i;
      EXPECT_EQ(pixel.a, 1.0);
    }
  }
}

// Only a GIF's first frame is drawn, so nothing behind its first image is
// read: a picture of 100,000 frames (a minute's work for a decoder handed
// all of it) or one behind 1 MB of comments draws in a moment what the
// same GIF cut after its first image draws.
TEST(ImageTest, AGifIsReadUpToTheEndOfItsFirstImage) {
  using namespace testsupport;
  const Image first = Image::fromData(makeManyFrameGIF(16, 1));
  ASSERT_FALSE(first.isNull());
  ASSERT_EQ(first.pixelWidth(), 16);
  EXPECT_GT(first.pixel(0, 0).r, 0.9);  // the first frame's one pixel, in the first colour
  struct Case {
    const char* what;
    ImageBytes bytes;
  };
  const Case cases[] = {
      {"100,000 frames", makeManyFrameGIF(16, 100000)},
      {"1 MB of comments ahead of the image", makeManyFrameGIF(16, 1, size_t{1} << 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    const Image image = Image::fromData(c.bytes);
    const double seconds = secondsSince(start);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(largestDifference(image, first), 0);
    EXPECT_LT(seconds, 5.0) << "a loose bound against a decode whose cost grows with the frames";
  }
}

// The resident size's peak while `work` runs, above the resident size
// before it, in MB.
template <typename Work>
double residentGrowthMB(Work&& work) {
  auto field = [](const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(name, 0) == 0) return std::stod(line.substr(std::strlen(name))) / 1024;
    }
    return 0.0;
  };
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const double before = field("VmRSS:");
  work();
  return field("VmHWM:") - before;
}

// A picture only needs a few of its chunks; text and profiles may hold
// zlib streams that inflate a thousand times over. 1,100 compressed text
// chunks of 900 KB of spaces each, in 1 MB around a 64 x 64 grey picture,
// once cost 19 s and 884 MB, ahead of the image data or behind it.
TEST(ImageTest, APngsCompressedTextIsNotInflated) {
  using namespace testsupport;
  const Image plain = Image::fromData(makeGreyPNG(64));
  ASSERT_FALSE(plain.isNull());
  ASSERT_EQ(makeCompressedTextPNG(1100, 900000).size(), 1005488u);
  for (const bool behind : {false, true}) {
    SCOPED_TRACE(behind ? "behind the image data" : "ahead of the image data");
    const ImageBytes bytes = makeCompressedTextPNG(1100, 900000, behind);
    Image image;
    const auto start = std::chrono::steady_clock::now();
    const double grown = residentGrowthMB([&] { image = Image::fromData(bytes); });
    EXPECT_LT(secondsSince(start), 1.0) << "a loose bound against inflating the text";
    EXPECT_LT(grown, 64.0) << "a loose bound against keeping the text";
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelWidth(), 64);
    EXPECT_EQ(image.colorModel(), ImageColorModel::Monochrome);
    EXPECT_EQ(largestDifference(image, plain), 0);
  }
}

// The chunks the reader is not handed change nothing of the picture;
// tRNS, which it is handed, still gives alpha ahead of the image data.
TEST(ImageTest, APngDecodesTheSameWithOrWithoutItsAncillaryChunks) {
  using namespace testsupport;
  const Image plain = Image::fromData(makeGreyPNG(16));
  ASSERT_FALSE(plain.isNull());
  auto text = [](const char* type, std::string body) { return pngChunk(type, ImageBytes(body.begin(), body.end())); };
  auto withStream = [](const char* type, std::string head, const ImageBytes& stream) {
    ImageBytes body(head.begin(), head.end());
    body.insert(body.end(), stream.begin(), stream.end());
    return pngChunk(type, body);
  };
  const ImageBytes words = zlibStream(ImageBytes(5000, 'w'));
  const struct {
    const char* what;
    ImageBytes chunk;
  } cases[] = {
      {"tEXt", text("tEXt", std::string("Comment\0plain words", 19))},
      {"zTXt", withStream("zTXt", std::string("Comment\0\0", 9), words)},
      {"iTXt", withStream("iTXt", std::string("Comment\0\1\0en\0\0", 14), words)},
      {"iCCP", withStream("iCCP", std::string("profile\0\0", 9), zlibStream(ImageBytes(3000, 7)))},
      {"gAMA", pngChunk("gAMA", {0, 0, 0xB1, 0x8F})},
      {"sRGB", pngChunk("sRGB", {0})},
      {"pHYs", pngChunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1})},
      {"acTL", pngChunk("acTL", {0, 0, 0, 1, 0, 0, 0, 0})},
      {"fcTL", pngChunk("fcTL", {0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0})},
      {"a private chunk", text("prVt", "anything")},
  };
  for (const auto& c : cases) {
    for (const bool behind : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.what << (behind ? " behind" : " ahead of") << " the image data");
      const Image image = Image::fromData(behind ? makeGreyPNG(16, {}, {c.chunk}) : makeGreyPNG(16, {c.chunk}, {}));
      ASSERT_FALSE(image.isNull());
      EXPECT_EQ(image.colorModel(), ImageColorModel::Monochrome);
      EXPECT_EQ(image.alphaInfo(), ImageAlphaInfo::None);
      EXPECT_EQ(image.bitsPerComponent(), 8);
      EXPECT_EQ(largestDifference(image, plain), 0);
    }
  }
  const Image clear = Image::fromData(makeGreyPNG(16, {pngChunk("tRNS", {0, 0x80})}, {}));
  ASSERT_FALSE(clear.isNull());
  EXPECT_EQ(clear.alphaInfo(), ImageAlphaInfo::Last);
  EXPECT_EQ(clear.pixel(3, 3).a, 0.0);
}

// What the PNG reader refuses and takes, as the chunks are walked.
TEST(ImageTest, APngIsRefusedWhereItsChunksCannotBeWalked) {
  using namespace testsupport;
  const ImageBytes plain = makeGreyPNG(16);
  const ImageBytes words = pngChunk("tEXt", {'k', 0, 'v'});
  auto withLengthPastTheEnd = [](ImageBytes chunk) {
    chunk[3] = 0xF0;
    return chunk;
  };
  auto withWrongCrc = [](ImageBytes bytes, size_t crcAt) {
    bytes[crcAt] ^= 1;
    return bytes;
  };
  // The IDAT's CRC: the last four bytes before IEND's 12.
  const ImageBytes badDataCrc = withWrongCrc(plain, plain.size() - 13);
  ImageBytes badTextCrc = makeGreyPNG(16, {words}, {});
  badTextCrc = withWrongCrc(badTextCrc, 33 + words.size() - 1);
  ImageBytes trailing = plain;
  trailing.insert(trailing.end(), {'a', 'f', 't', 'e', 'r', 0, 0, 0, 9, 'I', 'D', 'A', 'T'});
  ImageBytes cutText = makeGreyPNG(16, {}, {withLengthPastTheEnd(words)});
  cutText.resize(cutText.size() - 12);  // no IEND, and the text's length runs past the end
  // The image data in two IDATs, a text chunk between them or not.
  auto splitData = [&](bool textBetween) {
    ImageBytes raw;
    for (int y = 0; y < 16; ++y) raw.push_back(0), raw.insert(raw.end(), 16, 0x80);
    const ImageBytes stream = zlibStream(raw);
    const size_t half = stream.size() / 2;
    ImageBytes bytes(plain.begin(), plain.begin() + 33);
    for (const ImageBytes& chunk :
         {pngChunk("IDAT", ImageBytes(stream.begin(), stream.begin() + long(half))), textBetween ? words : ImageBytes{},
          pngChunk("IDAT", ImageBytes(stream.begin() + long(half), stream.end())), pngChunk("IEND", {})})
      bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return bytes;
  };
  const struct {
    const char* what;
    ImageBytes bytes;
    bool decoded;
  } cases[] = {
      {"image data in two IDATs", splitData(false), true},
      {"image data in two IDATs parted by a text chunk", splitData(true), false},
      {"a chunk ahead of the image data whose length runs past the end",
       makeGreyPNG(16, {withLengthPastTheEnd(words)}, {}), false},
      {"a chunk behind the image data whose length runs past the end", cutText, false},
      {"no IEND", ImageBytes(plain.begin(), plain.end() - 12), false},
      {"an IDAT with a wrong CRC", badDataCrc, false},
      {"an unknown critical chunk ahead of the image data", makeGreyPNG(16, {pngChunk("CRIT", {1})}, {}), false},
      {"an unknown critical chunk behind the image data", makeGreyPNG(16, {}, {pngChunk("CRIT", {1})}), false},
      {"an ancillary chunk with a wrong CRC", badTextCrc, true},
      {"bytes after IEND", trailing, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Image::fromData(c.bytes).isNull(), !c.decoded);
  }
}

// The words of an image, premultiplied ARGB, rows top down.
std::vector<uint32_t> argbWords(const Image& image) {
  std::vector<uint32_t> words;
  for (int y = 0; y < image.pixelHeight(); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(image.bytes() + size_t(y) * image.bytesPerRow());
    words.insert(words.end(), row, row + image.pixelWidth());
  }
  return words;
}

// A GIF's first image costs what its bytes and pixels cost, however its
// data is cut into sub-blocks: 4 MB of noise in one image once took 30 s,
// and a picture whose data came in 1-byte sub-blocks 12 s.
TEST(ImageTest, AGifCostsWhatItsBytesAndPixelsCost) {
  using namespace testsupport;
  struct Case {
    const char* what;
    int side;
    size_t subBlock;
  };
  for (const Case& c : {Case{"noise", 1710, 255}, Case{"noise in 1-byte sub-blocks", 1210, 1}}) {
    SCOPED_TRACE(c.what);
    GifPicture picture;
    picture.width = picture.height = c.side;
    picture.indices = noiseIndices(c.side, c.side, 8, 7);
    picture.subBlock = c.subBlock;
    const ImageBytes bytes = makeGIF(picture);
    EXPECT_GT(bytes.size(), size_t{4000000});
    const auto start = std::chrono::steady_clock::now();
    const Image image = Image::fromData(bytes);
    EXPECT_LT(secondsSince(start), 5.0) << "a loose bound against a cost that grows faster than the bytes";
    picture.subBlock = 255;
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(argbWords(image), argbWords(Image::fromData(makeGIF(picture))));
  }
}

// Ordinary GIFs draw what the general decoder draws of them; damaged ones
// give what they gave when it read them.
TEST(ImageTest, AGifDrawsWhatTheGeneralDecoderDrawsOfIt) {
  using namespace testsupport;
  auto picture = [](int width, int height, int tableBits, uint32_t seed) {
    GifPicture p;
    p.width = width, p.height = height, p.tableBits = tableBits, p.codeSize = std::max(2, tableBits);
    p.indices = noiseIndices(width, height, tableBits, seed);
    return p;
  };
  GifPicture interlaced = picture(13, 29, 4, 1), local = picture(20, 7, 5, 2), clear = picture(16, 16, 3, 3);
  GifPicture offset = picture(9, 5, 6, 4), small = picture(31, 3, 1, 5), deep = picture(40, 40, 8, 6);
  interlaced.interlaced = true;
  local.localTable = true;
  clear.transparentIndex = 5;
  offset.screenWidth = 30, offset.screenHeight = 20, offset.left = 17, offset.top = 12;
  GifPicture clipped = offset;
  clipped.left = 25;
  GifPicture plainRuns = picture(64, 64, 2, 7);
  // Noise fills the 4,096 codes within its first third; the rest comes at
  // 12 bits from the full table, which the reader must leave as it is.
  GifPicture fullTable = picture(128, 128, 8, 8);
  fullTable.clearWhenFull = false;
  for (size_t i = 0; i < plainRuns.indices.size(); ++i) plainRuns.indices[i] = uint8_t(i / 100 % 4);
  // 2 x 2 pixels, code size 2: a clear code, colour 0, then code 7 while
  // the table ends at 6.
  ImageBytes pastTheTable = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x81, 0, 0};
  pastTheTable.insert(pastTheTable.end(), {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9});
  pastTheTable.insert(pastTheTable.end(), {',', 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 0xC4, 1, 0, ';'});
  const struct {
    const char* what;
    ImageBytes bytes;
  } ordinary[] = {
      {"interlaced", makeGIF(interlaced)},
      {"a local table", makeGIF(local)},
      {"a transparent index", makeGIF(clear)},
      {"an image smaller than the screen, at an offset", makeGIF(offset)},
      {"an image the screen clips", makeGIF(clipped)},
      {"code size 2", makeGIF(small)},
      {"code size 2, long runs", makeGIF(plainRuns)},
      {"code size 8", makeGIF(deep)},
      {"a full table kept without a clear code", makeGIF(fullTable)},
      {"a code past the table", pastTheTable},
  };
  for (const auto& c : ordinary) {
    SCOPED_TRACE(c.what);
    const std::optional<GeneralPicture> general = decodeThroughGeneralDecoder(c.bytes);
    ASSERT_TRUE(general);
    const Image image = Image::fromData(c.bytes);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelWidth(), general->width);
    EXPECT_EQ(image.pixelHeight(), general->height);
    EXPECT_EQ(image.alphaInfo(), general->hasAlpha ? ImageAlphaInfo::Last : ImageAlphaInfo::None);
    EXPECT_EQ(image.colorModel(), ImageColorModel::RGB);
    EXPECT_EQ(argbWords(image), general->argb);
  }
  EXPECT_EQ(argbWords(Image::fromData(pastTheTable))[1], 0u) << "the pixels after the bad code stay clear";

  const ImageBytes whole = makeGIF(interlaced);
  EXPECT_EQ(argbWords(Image::fromData(ImageBytes(whole.begin(), whole.end() - 1))), argbWords(Image::fromData(whole)))
      << "no trailer";
  for (const size_t cut : {size_t{12}, size_t{40}, whole.size() / 2, whole.size() - 3}) {
    EXPECT_TRUE(Image::fromData(ImageBytes(whole.begin(), whole.begin() + long(cut))).isNull()) << "cut at " << cut;
  }
}

TEST(ImageTest, InflatingRedrawsIntoANewPlainBitmap) {
  Image source = Image::fromData(testsupport::makeJPEG(10, 10, false, 6), 3.0);
  Image inflated = source.inflated(ImageAlphaInfo::NoneSkipFirst);
  ASSERT_FALSE(inflated.isNull());
  EXPECT_TRUE(inflated.isInflated());
  EXPECT_NE(inflated.surface(), source.surface());
  EXPECT_EQ(inflated.alphaInfo(), ImageAlphaInfo::NoneSkipFirst);
  EXPECT_EQ(inflated.orientation(), ImageOrientation::Right);
  EXPECT_EQ(inflated.scale(), 3.0);
  EXPECT_EQ(largestDifference(inflated, source), 0);
  EXPECT_TRUE(Image().inflated(ImageAlphaInfo::None).isNull());

  Image rescaled = source.withScale(1.5, ImageOrientation::Down);
  EXPECT_EQ(rescaled.surface(), source.surface());
  EXPECT_EQ(rescaled.size(), (CGSize{10 / 1.5, 10 / 1.5}));
  EXPECT_EQ(rescaled.orientation(), ImageOrientation::Down);
}

// A JPEG's decoding time follows its scans as much as its pixels: one of
// 512 x 512 pixels and 87,000 empty scans in under 1 MiB decodes for
// seconds. More scans than any encoder writes are refused, CMYK as RGB;
// so are scans behind bytes between segments (a warning, which ends a
// decode here) and data that stops after a scan's header, at once;
// ordinary progressive pictures still draw.
TEST(ImageTest, JpegsOfMoreScansThanARealPictureAreRefused) {
  using namespace testsupport;
  const ImageBytes progressive = makeJPEG(64, 48, false, 0, true);
  const ImageBytes cmykProgressive = makeJPEG(32, 32, true, 0, true);
  const int most = int(Image::kLargestJpegScanCount);
  struct Case {
    const char* what;
    ImageBytes bytes;
    bool drawn;
  };
  const Case cases[] = {
      {"grey, scans beyond the bound", makeManyScanJPEG(64, most), false},
      {"grey, scans up to the bound", makeManyScanJPEG(64, most - 1), true},
      {"512 pixels, 20,000 scans", makeManyScanJPEG(512, 20000), false},
      {"CMYK, scans beyond the bound", makeManyScanJPEG(32, 2 * most, 4), false},
      {"CMYK, scans up to the bound", makeManyScanJPEG(32, most - 3, 4), true},
      {"ordinary progressive", progressive, true},
      {"ordinary CMYK progressive", cmykProgressive, true},
      {"progressive cut short", ImageBytes(progressive.begin(), progressive.begin() + progressive.size() / 2), false},
      {"CMYK, arithmetic coded, cut after a scan header", makeCutArithmeticCMYKJPEG(), false},
      {"CMYK, 32,629 scans behind stuffed zeros", makeHiddenScanJPEG(256, 400000), false},
      {"CMYK, 87,009 scans behind stuffed zeros", makeHiddenScanJPEG(512, 1048000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    const Image image = Image::fromData(c.bytes);
    EXPECT_LT(secondsSince(start), 5.0) << "a loose bound against a decode that reads every scan";
    EXPECT_EQ(image.isNull(), !c.drawn);
    if (!image.isNull()) {
      EXPECT_EQ(image.pixelWidth(), Image::declaredPixelSize(c.bytes)->width);
    }
  }
  // The progressive picture draws what the baseline one of the same pixels does.
  EXPECT_LE(largestDifference(Image::fromData(progressive), Image::fromData(makeJPEG(64, 48))), 8);
}

// Headers claiming 20000 x 20000 pixels (1.6 GB decoded) in a few hundred
// bytes. The checks run in a child process whose allocations are capped at
// 256 MB, so that a decoder that believed the header would die there
// rather than merely use memory.
constexpr const char* kGuardChild = "ZELVO_IMAGE_GUARD_CHILD";

// The size a header declares, read without decoding: for headers that
// claim far more than their bytes hold too, and for what decodes, the size
// the decoder makes.
TEST(ImageTest, TheDeclaredSizeIsReadFromPngAndJpegHeadersAlone) {
  using testsupport::ForgedKind;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::optional<std::pair<int64_t, int64_t>> size;
  };
  const std::vector<uint8_t> png = testsupport::makePNG(7, 3), jpeg = twoColourJpeg();
  const Case cases[] = {
      {"PNG", png, std::pair{7, 3}},
      {"grey PNG", testsupport::makePNG(5, 9, 1, false), std::pair{5, 9}},
      {"JPEG", jpeg, std::pair{16, 8}},
      {"CMYK JPEG", testsupport::makeJPEG(6, 4, true), std::pair{6, 4}},
      {"turned JPEG (sizes as stored)", testsupport::makeJPEG(6, 4, false, 6), std::pair{6, 4}},
      {"forged PNG", testsupport::makeForgedHeader(ForgedKind::PNG, 40000, 7999), std::pair{40000, 7999}},
      {"forged JPEG", testsupport::makeForgedHeader(ForgedKind::JPEG, 20000, 300), std::pair{20000, 300}},
      {"PNG 0 pixels wide", testsupport::makeForgedHeader(ForgedKind::PNG, 0, 5), std::nullopt},
      {"JPEG 0 pixels high", testsupport::makeForgedHeader(ForgedKind::JPEG, 5, 0), std::nullopt},
      {"PNG cut inside its header", std::vector<uint8_t>(png.begin(), png.begin() + 24), std::nullopt},
      {"JPEG cut before its frame", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 20), std::nullopt},
      {"GIF", testsupport::makeGIF(4, 4), std::nullopt},
      {"BMP", testsupport::makeBMP(4, 4), std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto size = Image::declaredPixelSize(c.bytes);
    EXPECT_EQ(size ? std::optional(std::pair{size->width, size->height}) : std::nullopt, c.size) << c.what;
    const Image image = Image::fromData(c.bytes);
    if (size && !image.isNull()) {
      EXPECT_EQ(image.pixelWidth(), size->width) << c.what;
      EXPECT_EQ(image.pixelHeight(), size->height) << c.what;
    }
  }
}

TEST(ImageTest, HeadersClaimingHugeSizesAreRefusedBeforeAllocating) {
  using testsupport::ForgedKind;
  if (std::getenv(kGuardChild)) {
#if !defined(__SANITIZE_ADDRESS__)
    rlimit limit{512u << 20, 512u << 20};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
#endif
    for (ForgedKind kind : {ForgedKind::PNG, ForgedKind::JPEG, ForgedKind::GIF, ForgedKind::BMP}) {
      SCOPED_TRACE(int(kind));
      EXPECT_TRUE(Image::fromData(testsupport::makeForgedHeader(kind, 20000, 20000)).isNull());
    }
    EXPECT_TRUE(Image::fromData(testsupport::makeForgedHeader(ForgedKind::PNG, 40000, 10)).isNull());
    // A size inside the limit still decodes as far as its bytes go.
    EXPECT_FALSE(Image::fromData(testsupport::makePNG(2048, 1024, 8, false)).isNull());
    return;
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
  }
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                "max_allocation_size_mb=256:allocator_may_return_null=0");
  env.push_back(std::string(kGuardChild) + "=1");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=ImageTest.HeadersClaimingHugeSizesAreRefusedBeforeAllocating";
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, exe, nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

}  // namespace
}  // namespace plat
