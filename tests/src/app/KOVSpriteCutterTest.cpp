/*
 * Checks how a sprite sheet is cut into frames: their order, their pixel size and what comes back
 * for input that yields none. Each test paints a sheet whose cells carry their own number in the
 * red channel, passes it to the cutter and reads the numbers back from the frames. A wrong offset
 * or order therefore shows up as a wrong number.
 */
#include "app/KOVSpriteCutter.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "graphics/GraphicsContext.h"

namespace {

using plat::CGSize;
using plat::Image;

// A sheet of `cell`-pixel squares whose red channel numbers them in
// row-major order (10, 20, 30, …).
Image numberedSheet(int width, int height, int cell, double scale = 1.0) {
  Image sheet(width, height, scale);
  plat::GraphicsContext ctx(sheet);
  // Cancels the sheet's own scale: at 2.0 a 50-pixel cell is filled as 25 points, so `cell` counts
  // pixels at either scale.
  ctx.scale(1 / scale, 1 / scale);  // draw in pixels
  int columns = width / cell;
  for (int y = 0; y < height / cell; ++y) {
    for (int x = 0; x < columns; ++x) {
      ctx.setFillColor(plat::Color::rgb255(10 * (y * columns + x + 1), 0, 0));
      ctx.fillRect({double(x * cell), double(y * cell), double(cell), double(cell)});
    }
  }
  return sheet;
}

int number(const Image& frame) { return int(frame.pixel(0, 0).r * 255 + 0.5) / 10; }

TEST(KOVSpriteCutterTest, CutsFramesInRowMajorOrderFromTheRangeStart) {
  Image sheet = numberedSheet(100, 50, 25);
  auto all = KOVSpriteCutter::spritesWithSpriteSheetImage(sheet, CGSize{25, 25});
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 8u);
  for (size_t i = 0; i < all->size(); ++i) {
    EXPECT_EQ(number((*all)[i]), int(i) + 1);
    EXPECT_EQ((*all)[i].pixelWidth(), 25);
    EXPECT_EQ((*all)[i].scale(), 1.0);
  }
  // A range is a zero-based start and a count: with 4 columns, index 5 is row 1, column 1, which
  // carries number 6.
  auto part = KOVSpriteCutter::spritesWithSpriteSheetImage(sheet, {5, 2}, CGSize{25, 25});
  ASSERT_TRUE(part);
  ASSERT_EQ(part->size(), 2u);
  EXPECT_EQ(number((*part)[0]), 6);  // row 1, column 1
  EXPECT_EQ(number((*part)[1]), 7);  // row 1, column 2
  auto wrapping = KOVSpriteCutter::spritesWithSpriteSheetImage(sheet, {3, 3}, CGSize{25, 25});
  ASSERT_EQ(wrapping->size(), 3u);
  EXPECT_EQ(number((*wrapping)[1]), 5);  // on to the next row
}

TEST(KOVSpriteCutterTest, DoubleScaleSheetsAndTheTwoXFlagDoubleTheSpriteInPixels) {
  auto retina = KOVSpriteCutter::spritesWithSpriteSheetImage(numberedSheet(100, 50, 50, 2.0), CGSize{25, 25});
  ASSERT_TRUE(retina);
  ASSERT_EQ(retina->size(), 2u);
  EXPECT_EQ((*retina)[0].pixelWidth(), 50);
  EXPECT_EQ((*retina)[0].pixelHeight(), 50);
  EXPECT_EQ(number((*retina)[1]), 2);
  // The sheet's scale is 1 here, so the flag alone makes 25 into 50 pixels. Ten frames are
  // requested but only two fit, and the count is cut to that.
  auto flagged = KOVSpriteCutter::spritesWithSpriteSheetImage(numberedSheet(100, 50, 50), {0, 10}, {25, 25}, true);
  EXPECT_EQ(flagged->size(), 2u);
}

TEST(KOVSpriteCutterTest, DegenerateInputsAnswerNothingOrNoFrames) {
  Image sheet = numberedSheet(100, 50, 25);
  struct Case {
    const char* what;
    Image sheet;
    KOVSpriteCutter::Range range;
    CGSize size;
    bool answers;  // false: nothing at all
    size_t frames;
  };
  // As a count this means "to the end". Added to a start of 8 it would wrap to 7 in 64 bits.
  const uint64_t all = UINT64_MAX;
  for (const Case& c : {Case{"no sheet", Image(), {0, all}, {25, 25}, false, 0},
                        Case{"empty range", sheet, {0, 0}, {25, 25}, false, 0},
                        Case{"zero size", sheet, {0, all}, {0, 0}, false, 0},
                        Case{"zero width", sheet, {0, all}, {0, 25}, false, 0},
                        Case{"zero height", sheet, {0, all}, {25, 0}, false, 0},
                        Case{"negative side", sheet, {0, all}, {-25, 25}, false, 0},
                        Case{"wider than the sheet", sheet, {0, all}, {200, 25}, true, 0},
                        Case{"taller than the sheet", sheet, {0, all}, {25, 60}, true, 0},
                        Case{"start beyond the sheet", sheet, {8, all}, {25, 25}, true, 0},
                        Case{"exactly the sheet", sheet, {0, all}, {100, 50}, true, 1}}) {
    auto frames = KOVSpriteCutter::spritesWithSpriteSheetImage(c.sheet, c.range, c.size);
    // An absent result marks unusable arguments, while an empty list means valid ones that fit no
    // frame.
    ASSERT_EQ(frames.has_value(), c.answers) << c.what;
    if (frames) {
      EXPECT_EQ(frames->size(), c.frames) << c.what;
    }
  }
}

}  // namespace
