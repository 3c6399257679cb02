#include "app/displays/KOVStrobeViewController.h"

#include <gtest/gtest.h>

#include "app/displays/KOVStrobeBackgroundView.h"
#include "app/displays/KOVStrobeForgroundView.h"
#include "app/displays/KOVStrobeMiddleView.h"
#include "graphics/Image.h"
#include "support/TileTest.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"
#include "ui/ViewRenderer.h"

namespace {

struct StrobeTileTest : ::TileTest {
  void TearDown() override {
    if (tile.mView() != nullptr) tile.mView()->stop();
    TileTest::TearDown();
  }
  bool show(float cent) {
    tile.view();
    return tile.updateInformationWithFreq({9, 4, 0, cent, 440}, 440, "Equal", 0);
  }

  KOVStrobeViewController tile;
};

TEST_F(StrobeTileTest, PatternDriftsTwentyPointsASecondPerCent) {
  struct Case {
    float cent;
    double pointsPerSecond;
  };
  const Case cases[] = {{3, 60}, {-0.5f, -10}, {0, 0}, {12.5f, 250}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cent);
    ASSERT_TRUE(show(c.cent));
    KOVStrobeMiddleView& m = *tile.mView();
    // A second's motion, short enough that neither copy wraps.
    const double before = m.position1().x;
    run(1.0);
    EXPECT_NEAR(m.position1().x - before, c.pointsPerSecond, 1e-6);
    EXPECT_EQ(m.view1()->center().x, m.position1().x);
    EXPECT_NEAR(std::abs(m.position2().x - m.position1().x), 600, 1e-6);
    // Back to the start, so the next case wraps nothing either.
    show(-c.cent);
    run(1.0);
  }
}

TEST_F(StrobeTileTest, UnsteadyOrInvalidResultsKeepTheSpeedAndFadeAfterASecond) {
  ASSERT_TRUE(show(3));
  run(0.5);
  KOVStrobeMiddleView& m = *tile.mView();
  EXPECT_EQ(m.presentationAlpha(), 1.0);
  EXPECT_FALSE(tile.updateInformationWithFreq({9, 4, 0, 0, 0}, 440, "Equal", 0));  // no frequency
  readings.variance = 0;
  EXPECT_FALSE(show(-20));
  EXPECT_EQ(m.speed(), 30.0f);
  run(0.99);
  EXPECT_EQ(m.presentationAlpha(), 1.0);
  EXPECT_EQ(tile.lblFreq()->presentationAlpha(), 1.0);
  run(0.25);
  EXPECT_EQ(m.presentationAlpha(), 0.0);
  EXPECT_DOUBLE_EQ(tile.lblFreq()->presentationAlpha(), 0.3);
  EXPECT_DOUBLE_EQ(tile.lblCent()->presentationAlpha(), 0.3);
  // Still moving while faded; the next shown result brings it back.
  const double x = m.position1().x;
  run(0.1);
  EXPECT_NEAR(m.position1().x - x, 6, 1e-6);
  readings.variance = 100;
  ASSERT_TRUE(show(3));
  run(0.25);
  EXPECT_EQ(m.presentationAlpha(), 1.0);
  EXPECT_EQ(tile.lblFreq()->presentationAlpha(), 1.0);
}

TEST_F(StrobeTileTest, TheBandNeverRunsOutOverALongDrift) {
  for (float cent : {4.0f, -4.0f}) {
    SCOPED_TRACE(cent);
    ASSERT_TRUE(show(cent));
    KOVStrobeMiddleView& m = *tile.mView();
    const double w = m.bounds().width();
    double leftmost = 1e9, rightmost = -1e9;
    for (int tick = 0; tick < 3000; ++tick) {  // 30 s, 2400 points
      run(0.01);
      const double a = m.position1().x, b = m.position2().x;
      // The copies stay one image apart and together cover the view.
      EXPECT_NEAR(std::abs(a - b), 600, 1e-6);
      ASSERT_LE(std::min(a, b) - 300, 1e-6);
      ASSERT_GE(std::max(a, b) + 300, w - 1e-6);
      leftmost = std::min(leftmost, std::min(a, b));
      rightmost = std::max(rightmost, std::max(a, b));
    }
    // A copy re-enters once its centre is 300 points past the edge it leaves.
    if (cent > 0) {
      EXPECT_LT(rightmost, w + 300 + 0.81);
    } else {
      EXPECT_GT(leftmost, -300 - 0.81);
    }
  }
}

TEST(StrobeBarsTest, BarsAndMaskWindowsShareOneGeometry) {
  struct Case {
    double width;
    int32_t bars;
    float gap;
  };
  const Case cases[] = {{320, 32, 4}, {300, 30, 4}, {305, 30, 125.0f / 30}, {9, 0, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const KOVStrobeBars bars = KOVStrobeBars::forWidth(c.width);
    EXPECT_EQ(bars.numsOfBlocks, c.bars);
    EXPECT_FLOAT_EQ(bars.initGap, c.gap);
    if (c.bars == 0) continue;
    EXPECT_NEAR(bars.barX(0), c.gap / 2, 1e-5);
    EXPECT_NEAR(bars.barX(c.bars - 1) + 6 + c.gap / 2, c.width, 1e-4);
  }
  // 320 points: bars 2-8 and 312-318, placed as views tagged 100 + i, once.
  KOVStrobeBackgroundView background({0, 0, 320, 40});
  background.layoutIfNeeded();
  background.setNeedsLayout();
  background.layoutIfNeeded();
  EXPECT_EQ(background.subviews().size(), 32u);
  EXPECT_EQ(background.viewWithTag(100)->frame(), (plat::CGRect{2, 0, 6, 40}));
  EXPECT_EQ(background.viewWithTag(131)->frame(), (plat::CGRect{312, 0, 6, 40}));

  // The mask is open exactly over the bars: drawn on white, a bar's middle
  // stays white, the gaps and margins are covered.
  KOVStrobeForgroundView mask({0, 0, 320, 40});
  mask.setBackgroundColor(plat::Color::white(1));
  const plat::Image picture = plat::renderView(mask, 1.0);
  auto whiteAt = [&](int x) { return picture.pixel(x, 20).r > 0.9; };
  EXPECT_FALSE(whiteAt(0));
  EXPECT_TRUE(whiteAt(2));
  EXPECT_TRUE(whiteAt(7));
  EXPECT_FALSE(whiteAt(8));
  EXPECT_FALSE(whiteAt(11));
  EXPECT_TRUE(whiteAt(12));
  EXPECT_TRUE(whiteAt(317));
  EXPECT_FALSE(whiteAt(318));
}

// The strobe tile 3 cents sharp on A4 after half a second of drift.
TEST_F(StrobeTileTest, ThreeCentsSharpMatchesItsReferencePicture) {
  ASSERT_TRUE(show(3));
  run(0.5);
  expectMatchesReference(plat::renderView(*tile.view(), 2.0), "strobe-tile");
}

}  // namespace
