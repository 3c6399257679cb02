#include "app/displays/KOVCurveDrawerView.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/KOVSettings.h"
#include "app/displays/KOVCurvePosView.h"
#include "app/displays/KOVNoteViewController.h"
#include "support/TileTest.h"
#include "ui/ViewRenderer.h"

namespace {

using Stroke = KOVCurveDrawerView::Stroke;
using C = KOVNoteViewController;

struct CurveDrawerTest : AppTest {
  void SetUp() override {
    AppTest::SetUp();
    KOVCurveDrawerView::resetHistory();
    KOVSettings::defaultSettings().setTunerReadings(&readings);
    KOVSettings::defaultSettings().setUpdateAwayls(false);
    drawer->awakeFromNib();
  }
  void TearDown() override {
    KOVSettings::defaultSettings().setTunerReadings(nullptr);
    KOVCurveDrawerView::resetHistory();
    AppTest::TearDown();
  }
  // A sample of A4 at `cent`, the frequency rising with the cents.
  void add(float cent) { drawer->insertPos(drawer->frame(), {9, 4, 0, cent, 440 + cent}, true); }
  void tick(TuningRST r) {
    readings.published = r;
    drawer->draw(true);
  }

  FakeReadings readings;
  std::shared_ptr<KOVCurveDrawerView> drawer = std::make_shared<KOVCurveDrawerView>(plat::CGRect{0, 0, 320, 134});
};

void expectStrokes(const std::vector<Stroke>& got, const std::vector<Stroke>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(got[i].x1, want[i].x1);
    EXPECT_DOUBLE_EQ(got[i].y1, want[i].y1);
    EXPECT_DOUBLE_EQ(got[i].x2, want[i].x2);
    EXPECT_DOUBLE_EQ(got[i].y2, want[i].y2);
    EXPECT_EQ(got[i].color, want[i].color);
  }
}

TEST_F(CurveDrawerTest, ASegmentIsSplitAtTheZoneBoundariesWithInterpolatedY) {
  add(-30);
  EXPECT_TRUE(drawer->curveStrokes().empty());  // one sample: only the grid
  add(30);  // x 64 (older, y 10) to 256 (newer, y 5)
  const double dy = -5.0 / 192;
  expectStrokes(drawer->curveStrokes(), {{64, 10, 96, 10 + 32 * dy, C::kRed},
                                         {96, 10 + 32 * dy, 144, 10 + 80 * dy, C::kAmber},
                                         {144, 10 + 80 * dy, 176, 10 + 112 * dy, C::kGreen},
                                         {176, 10 + 112 * dy, 224, 10 + 160 * dy, C::kAmber},
                                         {224, 10 + 160 * dy, 256, 5, C::kRed}});
}

TEST_F(CurveDrawerTest, ColoursIncludeTheZoneEndsAndHalveWhenNotLive) {
  struct Case {
    double x;
    bool live;
    plat::Color colour;
  };
  for (const Case& c : {Case{176, true, C::kGreen}, Case{144, true, C::kGreen}, Case{176.01, true, C::kAmber},
                        Case{224, true, C::kAmber}, Case{96, true, C::kAmber}, Case{224.01, true, C::kRed},
                        Case{0, false, C::kRed.withAlpha(0.5)}}) {
    EXPECT_EQ(drawer->getColor(c.x, c.live), c.colour) << c.x;
  }
}

TEST_F(CurveDrawerTest, ACurveLeavingThroughAnEdgeComesBackAtTheOther) {
  // Newer at x 300 while the pitch fell from x 20: out at the right edge,
  // in at the left, split in proportion to the distances.
  drawer->insertPos(drawer->frame(), {9, 4, 0, -43.75f, 441}, true);  // x 20
  drawer->insertPos(drawer->frame(), {9, 4, 0, 43.75f, 440}, true);   // x 300
  const plat::Color red = C::kRed;
  expectStrokes(drawer->curveStrokes(), {{300, 5, 320, 7.5, red}, {0, 7.5, 20, 10, red.withAlpha(0.5)}});
  // The other way: out at the left edge, in at the right.
  KOVCurveDrawerView::resetHistory();
  drawer->insertPos(drawer->frame(), {9, 4, 0, 43.75f, 440}, true);   // x 300
  drawer->insertPos(drawer->frame(), {9, 4, 0, -43.75f, 441}, true);  // x 20
  expectStrokes(drawer->curveStrokes(), {{0, 7.5, 20, 5, red.withAlpha(0.5)}, {300, 10, 320, 7.5, red}});
}

TEST_F(CurveDrawerTest, HistoryKeepsItsCapacityAndRestartsOnANewNote) {
  for (int i = 0; i < 30; ++i) tick({9, 4, 0, float(i), 440});
  EXPECT_EQ(KOVCurveDrawerView::positions().size(), 26u);  // 134 / 5
  EXPECT_EQ(KOVCurveDrawerView::frequencies().size(), 26u);
  EXPECT_FLOAT_EQ(KOVCurveDrawerView::positions().front(), (29 + 50) * 3.2f);
  EXPECT_FLOAT_EQ(static_cast<float>(KOVCurveDrawerView::marker()->center().x), KOVCurveDrawerView::positions().front());
  EXPECT_EQ(KOVCurveDrawerView::marker()->color(), C::kRed);

  tick({9, 3, 0, 0, 220});  // another octave
  EXPECT_EQ(KOVCurveDrawerView::positions(), std::vector<float>{160});
  EXPECT_EQ(KOVCurveDrawerView::marker()->color(), C::kGreen);
  tick({10, 3, 0, 60, 240});  // another note, beyond the scale: the right edge
  EXPECT_EQ(KOVCurveDrawerView::positions(), std::vector<float>{320});
  tick({10, 3, 0, -60, 230});
  EXPECT_EQ(KOVCurveDrawerView::positions().front(), 0);

  // The history outlives the drawer: a new one continues the curve.
  auto again = std::make_shared<KOVCurveDrawerView>(plat::CGRect{0, 0, 320, 134});
  again->awakeFromNib();
  readings.published = {10, 3, 0, 0, 233};
  again->draw(true);
  EXPECT_EQ(KOVCurveDrawerView::positions().size(), 3u);
}

// Each drawing moves the grid 5 points on; a tick without an accepted
// result moves nothing.
TEST_F(CurveDrawerTest, GridScrollsWithEachDrawingOnly) {
  std::vector<int32_t> offsets;
  for (int i = 0; i < 6; ++i) {
    offsets.push_back(KOVCurveDrawerView::gridOffset());
    tick({9, 4, 0, 0, 440});
    plat::renderView(*drawer, 1.0);
  }
  EXPECT_EQ(offsets, (std::vector<int32_t>{0, 5, 10, 15, 4, 9}));
  drawer->draw(false);
  EXPECT_FALSE(drawer->needsDisplay());
  EXPECT_EQ(KOVCurveDrawerView::positions().size(), 6u);
  EXPECT_EQ(KOVCurveDrawerView::marker()->alpha(), 0.5);
  KOVSettings::defaultSettings().setUpdateAwayls(true);  // the first pass scrolls the grid on
  drawer->draw(false);
  EXPECT_TRUE(drawer->needsDisplay());
}

// Too narrow for a grid (a spacing below one point): no grid, the offset
// stays, and nothing divides by zero or loops for ever.
TEST_F(CurveDrawerTest, NarrowDrawerDrawsNoGrid) {
  for (double width : {0.0, 10.0, 19.0}) {
    SCOPED_TRACE(width);
    auto narrow = std::make_shared<KOVCurveDrawerView>(plat::CGRect{0, 0, width, 100});
    EXPECT_EQ(narrow->gridSpacing(), 0);
    narrow->setNeedsDisplay();
    plat::renderView(*narrow, 1.0);
    EXPECT_EQ(KOVCurveDrawerView::gridOffset(), 0);
  }
  EXPECT_EQ(std::make_shared<KOVCurveDrawerView>(plat::CGRect{0, 0, 20, 100})->gridSpacing(), 1);
}

}  // namespace
