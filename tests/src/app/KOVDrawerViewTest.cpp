#include "app/displays/KOVDrawerView.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/displays/KOVSptgDrawerView.h"
#include "app/displays/KOVWaveDrawerView.h"
#include "support/SpectrumTest.h"

namespace {

using Drawer = KOVDrawerView;

int largestColumn(const std::array<int32_t, Drawer::kColumns>& map) {
  for (int c = Drawer::kColumns - 1; c >= 0; --c) {
    if (map[static_cast<size_t>(c)] != 0) return c;
  }
  return -1;
}

// A valid result at freq Hz (the marker only reads the frequency).
TuningRST resultAt(float freq) { return {9, 4, 0, 0.0f, freq}; }

struct DrawerTest : SpectrumTest {
  // A drawer as a tile lays it out: in a superview `superWidth` wide.
  template <class D>
  std::shared_ptr<D> inTile(plat::CGRect frame, double superWidth) {
    auto drawer = Drawer::decoded<D>(frame);
    tile = std::make_shared<plat::UIView>(plat::CGRect{0, 0, superWidth, 200});
    tile->addSubview(drawer);
    return drawer;
  }
  std::shared_ptr<plat::UIView> tile;
};

TEST_F(DrawerTest, ColumnMapsOfA320PointDrawer) {
  auto drawer = Drawer::decoded<KOVWaveDrawerView>({0, 0, 320, 110});
  struct Case {
    int32_t range;
    int32_t nlBegin, stBegin;
    int nlLast, stLast;
  };
  for (const Case& c : {Case{0, 365, 288, 1040, 960}, Case{1, 26, 57, 347, 427}}) {
    SCOPED_TRACE(c.range);
    drawer->setCurrentRange(c.range);
    EXPECT_EQ(drawer->nlBegin(), c.nlBegin);
    EXPECT_EQ(drawer->stBegin(), c.stBegin);
    EXPECT_EQ(largestColumn(drawer->nl()), c.nlLast);
    EXPECT_EQ(largestColumn(drawer->st()), c.stLast);
    EXPECT_EQ(drawer->nl()[0], 1);
    EXPECT_EQ(drawer->st()[0], 1);
  }
  // Narrow: bin 2 lies at column round(ln 2 / ln q10) = 87; the columns
  // between the sparse low bins stay empty.
  drawer->setCurrentRange(0);
  EXPECT_EQ(drawer->nl()[86], 0);
  EXPECT_EQ(drawer->nl()[87], 2);
  EXPECT_EQ(drawer->nl()[1], 0);
}

TEST_F(DrawerTest, ADrawerMadeInCodeHasNoSizeMapsOrColours) {
  auto drawer = Drawer::withFrame<KOVWaveDrawerView>({0, 0, 320, 110});
  EXPECT_EQ(drawer->initWidth(), 0);
  EXPECT_EQ(drawer->initHeight(), 0);
  EXPECT_EQ(largestColumn(drawer->nl()), -1);
  for (float channel : drawer->vertexColour(0)) EXPECT_EQ(channel, 0);
  auto decoded = Drawer::decoded<KOVWaveDrawerView>({0, 0, 320, 110});
  const auto c = decoded->vertexColour(Drawer::kColumns - 1);
  EXPECT_FLOAT_EQ(c[0], 162.0f / 255);
  EXPECT_EQ(c[1], 1);
  EXPECT_EQ(c[3], 1);
  EXPECT_TRUE(decoded->rendering());
  EXPECT_EQ(decoded->backingWidth(), 640);
  EXPECT_EQ(decoded->backingHeight(), 220);
}

TEST_F(DrawerTest, AnErrorResultKeepsTheLastValidOne) {
  auto drawer = Drawer::decoded<KOVWaveDrawerView>({0, 0, 320, 110});
  drawer->passFreq({9, 4, 1, 12.5f, 442.0f});
  drawer->passFreq({-1, 0, 0, 0, 30.0f});
  drawer->passFreq({9, 4, 0, 0, 0.0f});
  EXPECT_EQ(drawer->freq(), 442.0f);
  EXPECT_EQ(drawer->cent(), 12.5f);
  EXPECT_EQ(drawer->oct(), 4);
  EXPECT_EQ(drawer->note(), 9);
}

TEST_F(DrawerTest, TheHistoryIsClearedByARangeChangeAndByAnotherAxisOnly) {
  auto drawer = Drawer::decoded<KOVSptgDrawerView>({0, 0, 320, 101});
  flatSpectrum(40);
  // A decade column that holds a bin.
  size_t column = 400;
  while (drawer->nl()[column] == 0) ++column;
  auto newest = [&] { return drawer->historyRow(101)[column]; };
  drawer->draw();
  ASSERT_FLOAT_EQ(newest(), 0.5f);
  drawer->setCurrentState(0);
  EXPECT_FLOAT_EQ(newest(), 0.5f);
  drawer->setCurrentState(1);
  EXPECT_EQ(newest(), 0);
  drawer->draw();
  drawer->setCurrentRange(0);
  EXPECT_EQ(newest(), 0);
}

TEST_F(DrawerTest, MarkerOfTheFFTCurve) {
  struct Case {
    int32_t axis, range;
    float freq;
    float marker;
  };
  // 440 Hz on the linear axes; above the right edge of the narrow decade
  // and octave axes the marker leaves the view at S + 100.
  const Case cases[] = {{1, 0, 440, 109}, {1, 1, 440, 12}, {0, 0, 1500, 420}, {2, 0, 1200, 420}, {0, 0, 440, 0}};
  flatSpectrum(20);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.axis << "/" << c.range << " " << c.freq);
    auto drawer = inTile<KOVWaveDrawerView>({0, 25, 320, 110}, 320);
    drawer->setCurrentRange(c.range);
    drawer->setCurrentState(c.axis);
    drawer->passFreq(resultAt(c.freq));
    drawer->draw();
    if (c.axis == 0 && c.freq == 440) {
      // 440 Hz sits 0.9 x 320 x log10(4.4) points right of 100 Hz.
      EXPECT_NEAR(drawer->currentIndex(), 0.9 * 320 * std::log10(4.4), 1.5);
    } else {
      EXPECT_EQ(drawer->currentIndex(), c.marker);
    }
  }
}

TEST_F(DrawerTest, TheCurveLiesAtItsLevelAndPowerZeroFarBelowTheView) {
  auto drawer = inTile<KOVWaveDrawerView>({0, 0, 320, 120}, 320);
  drawer->setCurrentState(1);
  // 0 dB lies a third of the way up: 40 points, 80 pixels from the bottom.
  flatSpectrum(0);
  drawer->draw();
  const plat::Image& frame = drawer->presented();
  ASSERT_EQ(frame.pixelHeight(), 240);
  EXPECT_GT(frame.pixel(300, 240 - 80).a, 0.4);
  EXPECT_EQ(frame.pixel(300, 240 - 100).a, 0);
  // A silent spectrum draws nothing inside the view, and nothing breaks.
  flatSpectrum(-INFINITY);
  std::fill(madeUp.spectrum.begin(), madeUp.spectrum.end(), 0.0f);
  drawer->draw();
  const plat::Image& silent = drawer->presented();
  for (int y = 0; y < silent.pixelHeight(); y += 3) EXPECT_EQ(silent.pixel(300, y).a, 0) << y;
}

TEST_F(DrawerTest, WithoutASpectrumTheLastFrameStays) {
  auto drawer = inTile<KOVWaveDrawerView>({0, 0, 320, 110}, 320);
  flatSpectrum(20);
  drawer->draw();
  const plat::Image before = drawer->presented();
  madeUp.hasSpectrum = false;
  useDetector(madeUp);
  for (int i = 0; i < 40; ++i) drawer->draw();  // more frames than GL's matrix stack is deep
  EXPECT_EQ(drawer->presented().surface(), before.surface());
  madeUp.hasSpectrum = true;
  useDetector(madeUp);
  drawer->draw();
  EXPECT_NE(drawer->presented().surface(), before.surface());
  EXPECT_EQ(plat::largestDifference(drawer->presented(), before), 0);
}

TEST_F(DrawerTest, SpectrogramLevelsReadBackAsTheirColours) {
  struct Case {
    float db;
    plat::Color colour;
  };
  const Case cases[] = {{0, {0, 0, 0, 1}},
                        {80.0f / 3, {1, 0, 0, 1}},
                        {160.0f / 3, {1, 1, 0, 1}},
                        {80, {1, 1, 1, 1}},
                        {100, {1, 1, 1, 1}},
                        {-20, {0, 0, 0, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    auto drawer = Drawer::decoded<KOVSptgDrawerView>({0, 0, 320, 101});
    drawer->setCurrentState(1);
    flatSpectrum(c.db);
    drawer->draw();
    // The newest row is on the top edge, older rows (still black) below it.
    const plat::Color top = drawer->presented().pixel(100, 0);
    EXPECT_NEAR(top.r, c.colour.r, 0.01);
    EXPECT_NEAR(top.g, c.colour.g, 0.01);
    EXPECT_NEAR(top.b, c.colour.b, 0.01);
    EXPECT_NEAR(top.a, 1, 0.01);
    const plat::Color below = drawer->presented().pixel(100, 20);
    EXPECT_EQ(below.r + below.g + below.b, 0);
  }
}

TEST_F(DrawerTest, SpectrogramScrollsOneRowPerFrame) {
  auto drawer = Drawer::decoded<KOVSptgDrawerView>({0, 0, 320, 101});
  drawer->setCurrentState(1);
  drawer->setCurrentRange(1);
  flatSpectrum(80);
  drawer->draw();
  EXPECT_EQ(drawer->columnsWritten(), 321);
  EXPECT_EQ(drawer->verticesPerRow(), 372);
  flatSpectrum(0);
  drawer->draw();
  drawer->draw();
  // Two black rows on top of the white one, which went two points down.
  const plat::Image& frame = drawer->presented();
  EXPECT_EQ(frame.pixel(100, 0).r, 0);
  EXPECT_EQ(frame.pixel(100, 1).r, 0);
  EXPECT_NEAR(frame.pixel(100, 3).r, 1, 0.01);
  EXPECT_NEAR(frame.pixel(100, 4).r, 1, 0.01);
  EXPECT_FLOAT_EQ(drawer->historyRow(99)[10], 1.0f);
}

// Layouts that decode drawers larger than the arrays were made for: wide
// narrow-decade maps reach column 1200 and beyond, tall drawers a newest
// row past the history, very wide ones a linear counter that never
// advances. Every axis and range must stay inside the arrays.
TEST_F(DrawerTest, LargeDrawersStayInsideTheirArrays) {
  flatSpectrum(50);
  EXPECT_EQ(KOVSptgDrawerView::newestRow(101), 101);
  EXPECT_EQ(KOVSptgDrawerView::newestRow(221), Drawer::kRows - 1);
  for (plat::CGSize size : {plat::CGSize{474, 190}, plat::CGSize{502, 221}, plat::CGSize{2400, 221}}) {
    SCOPED_TRACE(size.width);
    auto wave = inTile<KOVWaveDrawerView>({0, 0, size.width, size.height}, size.width + 100);
    auto sptg = Drawer::decoded<KOVSptgDrawerView>({0, 0, size.width, size.height});
    tile->addSubview(sptg);
    for (int32_t range : {0, 1}) {
      for (int32_t axis : {0, 1, 2}) {
        wave->setCurrentRange(range);
        wave->setCurrentState(axis);
        wave->passFreq(resultAt(15000));
        wave->draw();
        EXPECT_LE(wave->vertexCount(), Drawer::kColumns);
        sptg->setCurrentRange(range);
        sptg->setCurrentState(axis);
        sptg->draw();
        EXPECT_LE(sptg->columnsWritten(), Drawer::kColumns);
        EXPECT_LE(sptg->verticesPerRow(), Drawer::kColumns);
      }
    }
    // The maps end at their last column; the octave map beside the decade
    // map is untouched by decade columns past the end.
    EXPECT_EQ(wave->st()[0], 1);
    EXPECT_LT(largestColumn(wave->nl()), Drawer::kColumns);
    // The newest row is the history's last when the drawer is taller.
    if (size.height > 219) {
      sptg->setCurrentState(1);
      sptg->draw();
      EXPECT_GT(sptg->historyRow(Drawer::kRows - 1)[1], 0);
    }
  }
}

}  // namespace
