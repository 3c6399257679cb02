#include "app/displays/KOVSpectrumBGView.h"

#include <gtest/gtest.h>

#include <cmath>

#include "graphics/Image.h"
#include "ui/ViewRenderer.h"

namespace {

// How many pixels of the column at x points, between two heights in points,
// carry a line (anything but the clear background), at two pixels a point.
int litInColumn(const plat::Image& picture, double x, double top, double bottom) {
  int lit = 0;
  for (int px = static_cast<int>(std::floor(x * 2)) - 1; px <= static_cast<int>(std::floor(x * 2)) + 1; ++px) {
    for (int py = static_cast<int>(top * 2); py < static_cast<int>(bottom * 2); ++py) {
      if (picture.pixel(px, py).a > 0.2) ++lit;
    }
  }
  return lit;
}

plat::Image draw(KOVSpectrumBGView& view, int32_t axis, int32_t range) {
  view.setCurrentState(axis);
  view.setCurrentRange(range);
  view.setNeedsDisplay();
  return plat::renderView(view, 2);
}

TEST(KOVSpectrumBGViewTest, NarrowDecadeGridOfTheFFTTile) {
  KOVWaveBGView view({0, 0, 320, 110});
  const plat::Image picture = draw(view, 0, 0);
  // Level lines, dashed, from W/24.
  for (int i = 1; i <= 5; ++i) {
    const int y = static_cast<int>(std::floor(i * 110.0 / 6 * 2));
    int lit = 0;
    for (int px = 30; px < 640; ++px) lit += picture.pixel(px, y).a > 0.2 || picture.pixel(px, y - 1).a > 0.2;
    EXPECT_GT(lit, 150) << i;
    EXPECT_LT(lit, 500) << i;  // dashed, not solid
  }
  // 200, 300, 400, 500 and 700 Hz dashed; 1 kHz solid at 288. Below the
  // labels, away from the level lines.
  for (double hz : {200.0, 300.0, 400.0, 500.0, 700.0}) {
    const double x = 288 * std::log10(hz / 100);
    EXPECT_GT(litInColumn(picture, x, 60, 70), 3) << hz;
    EXPECT_LT(litInColumn(picture, x, 60, 70), 20) << hz;
  }
  EXPECT_GE(litInColumn(picture, 288, 60, 70), 20);
  // Nothing between 600 and 700 Hz.
  EXPECT_EQ(litInColumn(picture, 288 * std::log10(6.5), 60, 70), 0);
  // The labels stand at their lines: "200" starts at 86.7, "1k" at 288.
  EXPECT_GT(litInColumn(picture, 89, 2, 12), 0);
  EXPECT_GT(litInColumn(picture, 291, 2, 12), 0);
}

TEST(KOVSpectrumBGViewTest, AxesAndRangesPlaceTheirMainLines) {
  struct Case {
    int32_t axis, range;
    double x;  // a solid line
    double empty;  // no line
  };
  const Case cases[] = {
      {2, 1, 320.0 / 9 * 4, 320.0 / 9 * 4.5},  // C4 of C0..C9
      {2, 0, 160, 170},                         // C4 of C2..C6
      {1, 1, 320.0 / 6 * 2, 320.0 / 24 * 4.5},  // 4 kHz
      {1, 0, 32 * 4, 32 * 4.5},                 // 500 Hz of 100..1100
      {0, 1, 96 * 2, 96 * 2 + 5},               // 1 kHz of 10 Hz..21.5 kHz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.axis << "/" << c.range);
    KOVSptgBGView view({0, 0, 320, 112});
    const plat::Image picture = draw(view, c.axis, c.range);
    EXPECT_GE(litInColumn(picture, c.x, 70, 80), 20);  // every pixel down the column
    EXPECT_EQ(litInColumn(picture, c.empty, 70, 80), 0);
  }
  // Another axis or range: the horizontal lines only.
  for (auto [axis, range] : {std::pair{3, 0}, std::pair{0, 2}}) {
    KOVSptgBGView view({0, 0, 320, 112});
    const plat::Image picture = draw(view, axis, range);
    int lit = 0;
    for (int px = 0; px < 640; ++px) {
      for (int py = 0; py < 224; ++py) lit += picture.pixel(px, py).a > 0.2;
    }
    // Three dashed lines of 640 pixels, a third of them lit, a pixel or two thick.
    EXPECT_GT(lit, 3 * 640 / 3 / 2);
    EXPECT_LT(lit, 3 * 640 / 3 * 3);
  }
}

}  // namespace
