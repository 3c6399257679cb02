/*
 * Checks the images of the dialogs at three levels: the PNG bytes compiled into the program, the
 * choice between the 1x and 2x bytes by screen scale, and the override by an image in a resource
 * bundle on disk. One table of images supplies both the functions to call and the expected sizes
 * for the first two tests. The scale and the bundle name are process-wide settings, so a test sets
 * them before it asks for an image, and the fixture puts the scale back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../support/PlazaFixture.h"
#include "plaza/dialogs/PZDialogClosePNG.h"
#include "plaza/dialogs/PZFriendPickerViewDefaultPNG.h"
#include "plaza/dialogs/PZImageResourceLoader.h"
#include "plaza/dialogs/PZLikeButtonBackgroundPNG.h"
#include "plaza/dialogs/PZLikeButtonBackgroundSelectedPNG.h"
#include "plaza/dialogs/PZLikeButtonIconPNG.h"
#include "plaza/dialogs/PZLikeButtonIconSelectedPNG.h"
#include "plaza/dialogs/PZLoginViewButtonPNG.h"
#include "plaza/dialogs/PZLoginViewButtonPressedPNG.h"
#include "plaza/dialogs/PZPlacePickerViewGenericPlacePNG.h"
#include "plaza/dialogs/PZProfilePictureViewBlankProfilePortraitPNG.h"
#include "plaza/dialogs/PZProfilePictureViewBlankProfileSquarePNG.h"
#include "plaza/dialogs/internal/PZEmbeddedResource.h"
#include "ui/UIScreen.h"

namespace {

// PNG colour types as the header stores them.
constexpr int kRGB = 2, kPalette = 3, kRGBA = 6;

// One row for each image class. Sizes are in pixels, and the colour type is expected of the 1x and
// the 2x file alike.
struct ImageClass {
  // Without an extension: the tests append ".png" or "@2x.png" to look a resource up.
  const char* file;  // the 1x file compiled in
  std::function<plat::Image()> image;
  int colourType;
  int width, height;
  // Written out rather than doubled from the 1x size, because the two needn't match: PZDialogClose
  // is 29 by 29 at 1x but 58 by 59 at 2x.
  int width2x, height2x;  // 0: no 2x image
};

const std::vector<ImageClass>& imageClasses() {
  static const std::vector<ImageClass> classes = {
      {"PZDialogClose", PZDialogClosePNG::image, kRGBA, 29, 29, 58, 59},
      {"PZFriendPickerViewDefault", PZFriendPickerViewDefaultPNG::image, kRGBA, 50, 50, 0, 0},
      {"PZLikeButtonBackground", PZLikeButtonBackgroundPNG::image, kRGBA, 7, 7, 14, 14},
      {"PZLikeButtonBackgroundSelected", PZLikeButtonBackgroundSelectedPNG::image, kRGBA, 7, 7, 14, 14},
      {"PZLikeButtonIcon", PZLikeButtonIconPNG::image, kRGBA, 50, 50, 100, 100},
      {"PZLikeButtonIconSelected", PZLikeButtonIconSelectedPNG::image, kRGBA, 50, 50, 100, 100},
      {"PZLoginViewButton", PZLoginViewButtonPNG::image, kRGBA, 46, 46, 92, 92},
      {"PZLoginViewButtonPressed", PZLoginViewButtonPressedPNG::image, kRGBA, 46, 46, 92, 92},
      {"PZPlacePickerViewGenericPlace", PZPlacePickerViewGenericPlacePNG::image, kPalette, 50, 50, 0, 0},
      {"PZProfilePictureViewBlankProfilePortrait", PZProfilePictureViewBlankProfilePortraitPNG::image, kRGB, 200, 240,
       0, 0},
      {"PZProfilePictureViewBlankProfileSquare", PZProfilePictureViewBlankProfileSquarePNG::image, kRGB, 200, 200, 0,
       0},
  };
  return classes;
}

class PZImageResourceLoaderTest : public plazatest::PlazaFixture {
 protected:
  // The main screen outlives the test, so a scale left by useScale would leak into later tests of
  // the same process.
  void TearDown() override {
    plat::UIScreen::mainScreen().configure({320, 480}, 2.0);
    PlazaFixture::TearDown();
  }
  // A new screen scale, as a new process would see it.
  static void useScale(double scale) {
    // The screen comes first and the reset second, so that whatever PZUtility works out anew is
    // based on the new scale.
    plat::UIScreen::mainScreen().configure({320, 480}, scale);
    PZUtility::resetForTesting();
  }
  // A single-colour PNG in the host program's resource bundle "Host".
  void writeBundleImage(const std::string& name, int width, int height, uint32_t argb) {
    const std::string path = dir / ("bundle/Host.bundle/PlazaSDKImages/" + name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Rows are packed without padding: a 10 by 12 image is 120 pixels with a stride of 40 bytes.
    // The width is widened before the multiplication, so the product is not computed in int.
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, argb);
    // A failed ASSERT in a helper leaves only the helper. The test is marked failed but goes on
    // with the lines after the call.
    ASSERT_TRUE(plat::Image::fromBytes(width, height, width * 4, reinterpret_cast<const uint8_t*>(pixels.data()))
                    .writePNG(path));
  }
};

TEST_F(PZImageResourceLoaderTest, EveryImageIsCompiledInWithItsFormatAndSize) {
  for (const ImageClass& c : imageClasses()) {
    SCOPED_TRACE(c.file);
    for (const bool retina : {false, true}) {
      const std::string file = std::string(c.file) + (retina ? "@2x.png" : ".png");
      const PZEmbeddedResource* resource = PZEmbeddedResourceNamed(file);
      // An image without a 2x version must have no such resource at all, rather than an empty one.
      if (retina && c.width2x == 0) {
        EXPECT_EQ(resource, nullptr) << file;
        continue;
      }
      ASSERT_NE(resource, nullptr) << file;
      // Keeps the two header reads below in range. A PNG has 8 bytes of signature, 8 of chunk
      // length and type, then 4 each for width and height, which puts the bit depth at 24 and the
      // colour type at 25.
      ASSERT_GT(resource->size, 26u);
      EXPECT_EQ(resource->bytes[24], 8) << file << ": 8 bits a component";
      EXPECT_EQ(resource->bytes[25], c.colourType) << file;
      // Both files are loaded at scale 1.0, as the comparison is of stored pixels and not of
      // points.
      const plat::Image image = PZImageResourceLoader::loadImageFromBytes(resource->bytes, resource->size, 1.0);
      EXPECT_EQ(image.pixelWidth(), retina ? c.width2x : c.width) << file;
      EXPECT_EQ(image.pixelHeight(), retina ? c.height2x : c.height) << file;
    }
  }
  const PZEmbeddedResource* sound = PZEmbeddedResourceNamed("PZLikeButtonPop.wav");
  ASSERT_NE(sound, nullptr);
  // 44 bytes is the size of a plain WAV header; with 152,448 bytes after it the resource comes to
  // 152,492.
  EXPECT_EQ(sound->size, 44u + 38'112u * 4);
}

TEST_F(PZImageResourceLoaderTest, OnlyAScreenOfExactlyTwoPixelsAPointGetsTheRetinaImage) {
  const struct {
    double screenScale;
    bool retina;
  } screens[] = {{1.0, false}, {2.0, true}, {3.0, false}};
  for (const auto& screen : screens) {
    useScale(screen.screenScale);
    for (const ImageClass& c : imageClasses()) {
      SCOPED_TRACE(std::string(c.file) + " at scale " + std::to_string(screen.screenScale));
      const plat::Image image = c.image();
      ASSERT_FALSE(image.isNull());
      // An image without a 2x version falls back to its 1x pixels and to scale 1.0, even on a 2x
      // screen: there PZLikeButtonIcon is 100 by 100 at scale 2.0, PZFriendPickerViewDefault 50 by
      // 50 at 1.0.
      const bool retina = screen.retina && c.width2x != 0;
      EXPECT_EQ(image.scale(), retina ? 2.0 : 1.0);
      EXPECT_EQ(image.pixelWidth(), retina ? c.width2x : c.width);
      EXPECT_EQ(image.pixelHeight(), retina ? c.height2x : c.height);
    }
  }
}

// The bundle is asked before the compiled-in bytes at either scale, so its 1x file beats a
// compiled-in 2x one.
TEST_F(PZImageResourceLoaderTest, TheResourceBundlesImageWinsWhereItHasOne) {
  writeBundleImage("PZDialogClose.png", 10, 12, 0xffff0000);
  writeBundleImage("PZLikeButtonIcon.png", 5, 5, 0xff00ff00);
  writeBundleImage("PZLikeButtonIcon@2x.png", 10, 10, 0xff0000ff);
  const struct {
    std::optional<std::string> bundle;
    double screenScale;
    std::function<plat::Image()> image;
    int width, height;
    double scale;
    plat::Color colour;  // of the middle pixel, when the bundle's
  } cases[] = {
      {"Host", 1.0, PZDialogClosePNG::image, 10, 12, 1.0, {1, 0, 0, 1}},
      {"Host", 2.0, PZDialogClosePNG::image, 10, 12, 1.0, {1, 0, 0, 1}},  // the bundle has no 2x
      {"Host", 2.0, PZLikeButtonIconPNG::image, 10, 10, 2.0, {0, 0, 1, 1}},
      {"Host", 1.0, PZLikeButtonIconPNG::image, 5, 5, 1.0, {0, 1, 0, 1}},
      {"Host", 2.0, PZLoginViewButtonPNG::image, 92, 92, 2.0, {}},   // not in the bundle
      {"Elsewhere", 1.0, PZDialogClosePNG::image, 29, 29, 1.0, {}},  // no such bundle
      {std::nullopt, 2.0, PZDialogClosePNG::image, 58, 59, 2.0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle.value_or("no bundle") + " " + std::to_string(c.width));
    useScale(c.screenScale);
    // Set after the reset inside useScale, so that each row runs with its own bundle name; nullopt
    // takes away the one before.
    PZSettings::setResourceBundleName(c.bundle);
    const plat::Image image = c.image();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelWidth(), c.width);
    EXPECT_EQ(image.pixelHeight(), c.height);
    EXPECT_EQ(image.scale(), c.scale);
    // Only rows that expect the bundle's single-colour picture name a colour to compare.
    if (c.colour.a > 0) {
      const plat::Color middle = image.pixel(c.width / 2, c.height / 2);
      EXPECT_NEAR(middle.r, c.colour.r, 0.01);
      EXPECT_NEAR(middle.g, c.colour.g, 0.01);
      EXPECT_NEAR(middle.b, c.colour.b, 0.01);
    }
  }
}

TEST_F(PZImageResourceLoaderTest, BytesThatHoldNoImageGiveNone) {
  static const unsigned char kText[] = "not a picture at all";
  // sizeof counts the terminating zero too, so 21 bytes are passed.
  EXPECT_TRUE(PZImageResourceLoader::loadImageFromBytes(kText, sizeof kText, 1.0).isNull());
  EXPECT_TRUE(PZImageResourceLoader::loadImageFromBytes(nullptr, 0, 1.0).isNull());
  useScale(2.0);
  // The screen is at scale 2 and the first pair is empty; undecodable bytes in the second still
  // end in a null image.
  EXPECT_TRUE(PZImageResourceLoader::imageFromBytes(nullptr, 0, kText, sizeof kText).isNull());
}

}  // namespace
