#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "graphics/Image.h"

namespace plat {
namespace {

// Every picture scripts/make-images put in the bundle decodes, each one
// through the reader its bytes call for.
TEST(ShippedImagesTest, EveryBundlePictureDecodes) {
  int pictures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZELVO_RESOURCES_DIR)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".png" && ext != ".jpg") continue;
    ++pictures;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GE(bytes.size(), 3u) << entry.path();
    // A .jpg must really be a JPEG, so that the JPEG reader is what loads it.
    if (ext == ".jpg") {
      EXPECT_TRUE(bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) << entry.path();
    }
    const Image image = Image::fromFile(entry.path().string());
    ASSERT_FALSE(image.isNull()) << entry.path();
    EXPECT_GT(image.pixelWidth(), 0) << entry.path();
  }
  EXPECT_GT(pictures, 0) << "no pictures in " << ZELVO_RESOURCES_DIR;
}

TEST(ShippedImagesTest, SharePictureIsAnOpaqueJpeg) {
  const Image image = Image::fromFile(std::string(ZELVO_RESOURCES_DIR) + "/TAD.jpg");
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), (CGSize{480, 320}));
  // Drawn on a blue-to-dark gradient: blue at the top, every pixel opaque.
  const Color top = image.pixel(240, 2);
  EXPECT_EQ(top.a, 1.0);
  EXPECT_GT(top.b, top.r + 0.3);
}

}  // namespace
}  // namespace plat
