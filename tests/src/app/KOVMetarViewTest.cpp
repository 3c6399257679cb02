/*
 * Drives the level meter with a fake tuner reading and compares the alphas of its twelve tagged
 * segments. The reading is shared through KOVSettings and polled by the meter, so a test sets the
 * level, runs the loop for one poll and then looks. Segment frames, a meter built without the
 * layout and the end of polling are checked as well.
 */
#include "app/displays/KOVMetarView.h"

#include <gtest/gtest.h>

#include "app/KOVSettings.h"
#include "graphics/Image.h"
#include "support/TileTest.h"
#include "ui/ViewRenderer.h"

namespace {

struct LevelMeterTest : AppViewTest {
  void SetUp() override {
    AppViewTest::SetUp();
    KOVSettings::defaultSettings().setTunerReadings(&level);
  }
  void TearDown() override {
    // The settings were given a plain pointer to a member of this fixture, so it is cleared before
    // the fixture goes.
    KOVSettings::defaultSettings().setTunerReadings(nullptr);
    AppViewTest::TearDown();
  }
  static std::vector<double> alphas(KOVMetarView& m) {
    std::vector<double> a;
    for (int tag = 1; tag <= 12; ++tag) a.push_back(m.viewWithTag(tag)->alpha());
    return a;
  }
  FakeReadings level{0};
};

TEST_F(LevelMeterTest, ASegmentPerTwoDecibels) {
  auto meter = KOVMetarView::fromLayout({0, 0, 240, 12});
  struct Case {
    float db;
    int full;
    double next;
  };
  // Levels count from -24 in steps of 2: -11 is 13 above, so 13 / 2 gives 6 full segments and a
  // quarter for the rest, while -10.5 gives 6.75 and fills the seventh. A level above 0 counts as
  // far below it: 5 reads as -5, so 19 / 2 gives 9 and a quarter.
  const Case cases[] = {{-30, 0, 0},   {-24, 0, 0},  {-23.9f, 0, 0.25}, {-11, 6, 0.25}, {-10.5f, 7, 0},
                        {-1, 11, 0.25}, {0, 12, 0}, {5, 9, 0.25}, {40, 0, 0}};
  for (const Case& c : cases) {
    level.power = c.db;
    run(0.1);  // one poll
    std::vector<double> want(12, 0.0);
    for (int i = 0; i < c.full; ++i) want[static_cast<size_t>(i)] = 1;
    if (c.full < 12) want[static_cast<size_t>(c.full)] = c.next;
    EXPECT_EQ(alphas(*meter), want) << c.db;
  }
  // Without a tuner the level reads 0 dB.
  KOVSettings::defaultSettings().setTunerReadings(nullptr);
  run(0.1);
  EXPECT_EQ(alphas(*meter), std::vector<double>(12, 1.0));
}

TEST_F(LevelMeterTest, SegmentsComeOnlyWithTheLayout) {
  auto meter = KOVMetarView::fromLayout({10, 50, 240, 12});
  ASSERT_EQ(meter->subviews().size(), 24u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(meter->subviews()[static_cast<size_t>(i)]->frame(), (plat::CGRect{20.0 * i, 0, 19, 12}));
    EXPECT_EQ(meter->viewWithTag(i + 1)->frame(), (plat::CGRect{20.0 * i, 0, 19, 12}));
  }
  KOVMetarView plain({0, 0, 240, 12});
  plain.followMeter();
  EXPECT_TRUE(plain.subviews().empty());
  // A meter let go stops polling.
  std::weak_ptr<KOVMetarView> gone = meter;
  // The weak pointer expires only if the polling does not own the meter.
  meter.reset();
  run(0.3);
  EXPECT_TRUE(gone.expired());
}

// The meter at -11 dB: six segments lit and the seventh at a quarter.
TEST_F(LevelMeterTest, MinusElevenDecibelsMatchesItsReferencePicture) {
  auto meter = KOVMetarView::fromLayout({0, 0, 240, 12});
  level.power = -11;
  run(0.1);
  expectMatchesReference(plat::renderView(*meter, 2.0), "level-meter");
}

}  // namespace
