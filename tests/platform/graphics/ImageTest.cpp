#include "graphics/Image.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <fstream>

#include "graphics/GraphicsContext.h"
#include "testsupport/TempDir.h"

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

TEST(ImageTest, BadInputGivesANullImage) {
  testsupport::TempDir dir;
  EXPECT_TRUE(Image::fromFile(dir.path() + "/missing.png").isNull());
  std::vector<uint8_t> truncated = twoColourJpeg();
  truncated.resize(40);
  EXPECT_TRUE(Image::fromData(truncated).isNull());
  EXPECT_TRUE(Image::fromData({0x89, 'P', 'N', 'G', 0, 0}).isNull());
  EXPECT_TRUE(Image::fromData({1, 2, 3}).isNull());
  EXPECT_TRUE(Image(0, 5).isNull());
}

}  // namespace
}  // namespace plat

TEST(ImageTest, BoxBlurSpreadsAPatchAndLeavesTheOriginalAlone) {
  plat::Image image(40, 20);
  {
    plat::GraphicsContext ctx(image);
    ctx.setFillColor(plat::Color::white(1));
    ctx.fillRect({0, 0, 40, 20});
    ctx.setFillColor({1, 0, 0, 1});
    ctx.fillRect({18, 8, 4, 4});  // a red patch in the middle
  }
  const plat::Image blurred = image.boxBlurred(2);
  ASSERT_FALSE(blurred.isNull());
  EXPECT_EQ(image.pixel(20, 10), (plat::Color{1, 0, 0, 1}));  // a copy was blurred
  const plat::Color centre = blurred.pixel(20, 10), near = blurred.pixel(15, 10), far = blurred.pixel(2, 2);
  EXPECT_LT(centre.g, 1.0);   // white came in
  EXPECT_GT(centre.g, 0.0);
  EXPECT_LT(near.g, 1.0);     // red went out
  EXPECT_GT(near.g, centre.g);
  EXPECT_NEAR(far.r, 1.0, 1.0 / 255);  // edges repeat: no dark rim
  EXPECT_NEAR(far.g, 1.0, 1.0 / 255);
  EXPECT_NEAR(blurred.pixel(0, 0).a, 1.0, 1.0 / 255);
  // Radius 0 only copies.
  EXPECT_EQ(image.boxBlurred(0).pixel(20, 10), (plat::Color{1, 0, 0, 1}));
}
