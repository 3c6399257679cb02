#include "app/displays/KOVPlateView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "app/KOVSettings.h"
#include "foundation/NotificationCenter.h"
#include "graphics/Image.h"
#include "support/AppTest.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace {

struct PlateTest : AppViewTest {
  void SetUp() override {
    AppViewTest::SetUp();
    plat::NotificationCenter::defaultCenter().addObserver(this, [this](const plat::Notification&) { ++finished; },
                                                          kEvFinishAnimation);
    plat::NotificationCenter::defaultCenter().addObserver(this, [this](const plat::Notification&) { ++octChanged; },
                                                          kEvPlayOctChanged);
  }
  void TearDown() override {
    plat::NotificationCenter::defaultCenter().removeObserver(this);
    AppViewTest::TearDown();
  }
  // Ticks until the running animation ends; the number of ticks it took.
  static int ticksToEnd(KOVPlateView& plate) {
    int ticks = 0;
    while (plate.isAnimating() && ticks < 1000) {
      run(KOVPlateView::kTick);
      ++ticks;
    }
    return ticks;
  }
  // A point 114 from the centre of a 320-point plate in the direction
  // `degrees`, counter-clockwise from +x with y up.
  static plat::CGPoint towards(double degrees, double radius = 114) {
    const double a = degrees * std::numbers::pi / 180;
    return {160 + radius * std::cos(a), 160 - radius * std::sin(a)};
  }
  int finished = 0, octChanged = 0;
};

TEST_F(PlateTest, OpeningAndClosingTakeTheirTicksAndPostOnce) {
  KOVPlateView plate({0, 0, 320, 320});
  struct Step {
    bool manual;
    int ticks;
    float outer;
  };
  const Step steps[] = {{true, 42, 143}, {false, 27, 126}, {true, 42, 144}, {false, 26, 126}, {true, 42, 144}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.manual ? "opening" : "closing");
    finished = 0;
    plate.setIsManualMode(s.manual);
    EXPECT_EQ(ticksToEnd(plate), s.ticks);
    EXPECT_EQ(finished, 1);
    EXPECT_FLOAT_EQ(plate.outterRadius(), s.outer);
    EXPECT_EQ(plate.isExplicited(), s.manual);
    EXPECT_EQ(plate.isUserInteractionEnabled(), s.manual);
    EXPECT_NEAR(plate.beginAngle() + plate.endAngle(), std::numbers::pi, 1e-5);
    EXPECT_EQ(plate.alpha(), 1.0);
  }
  // After the first opening the segment spreads to about 19.7-160.3 degrees.
  KOVPlateView fresh({0, 0, 320, 320});
  fresh.setIsManualMode(true);
  ticksToEnd(fresh);
  EXPECT_NEAR(fresh.beginAngle() * 180 / std::numbers::pi, 19.7, 0.05);
  EXPECT_NEAR(fresh.splitAngle() * 180 / std::numbers::pi, 0.54, 0.01);
}

TEST_F(PlateTest, ANewAnimationReplacesTheRunningOne) {
  KOVPlateView plate({0, 0, 320, 320});
  plate.setIsManualMode(true);
  run(0.05);
  finished = 0;
  plate.setIsManualMode(false);
  ticksToEnd(plate);
  run(1);
  // Only the closing animation ended; nothing moves the geometry afterwards.
  EXPECT_EQ(finished, 1);
  const float outer = plate.outterRadius();
  run(1);
  EXPECT_EQ(plate.outterRadius(), outer);
}

TEST_F(PlateTest, TouchesChooseTheOctaveUnderThem) {
  KOVPlateView plate({0, 0, 320, 320});
  struct Case {
    const char* where;
    plat::CGPoint p;
    int32_t octave;
  };
  const float t = plate.tileWidth();
  // between tiles 3 and 4
  const double gapMiddle = (plate.tileStart(3) + t + plate.tileStart(4)) / 2 + std::numbers::pi;
  const Case cases[] = {
      {"straight below", {160, 274}, 4},
      {"215 degrees", towards(215), 0},
      {"325 degrees", towards(325), 8},
      {"255 degrees", towards(255), 3},
      {"the gap between 3 and 4", towards(360 - gapMiddle * 180 / std::numbers::pi), -1},
      {"above the centre", {160, 40}, -1},
      {"past the left end", towards(205), -1},
      {"past the right end", towards(335), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(plate.octaveAt(c.p), c.octave) << c.where;

  // Only an open plate takes touches; a chosen tile is stored and announced.
  auto window = phoneWindow();
  auto open = std::make_shared<KOVPlateView>(plat::CGRect{0, 0, 320, 320});
  window->addSubview(open);
  KOVSettings::defaultSettings().setCurrentOct(4);
  octChanged = 0;
  auto tap = [&](plat::CGPoint p) { AppViewTest::tap(*window, p); };
  tap(towards(215));
  EXPECT_EQ(octChanged, 0);  // closed
  open->setIsManualMode(true);
  ticksToEnd(*open);
  // The open plate spans about 19.7-160.3 degrees below the centre.
  tap(towards(210));
  EXPECT_EQ(KOVSettings::defaultSettings().currentOct(), 0);
  EXPECT_EQ(open->currentOct(), 0);
  window->touchDown(towards(300));
  window->touchMove(towards(335));
  window->touchMove(towards(345));  // past the end: the last choice stays
  window->touchUp(towards(345));
  EXPECT_EQ(KOVSettings::defaultSettings().currentOct(), 8);
  EXPECT_EQ(octChanged, 3);
}

TEST_F(PlateTest, ResultsMarkTheDetectedOrStoredOctave) {
  KOVPlateView plate({0, 0, 320, 320});
  plate.updateInformationWithFreq({9, 2, 0, 0, 110});
  EXPECT_EQ(plate.currentDetectOct(), 2);
  // Octave 2 lights tile 6, the third from the left: gold along its inner edge.
  const plat::Image picture = plat::renderView(plate, 1.0);
  const double mid6 = plate.tileStart(6) + plate.tileWidth() / 2;
  const double mid2 = plate.tileStart(2) + plate.tileWidth() / 2;
  auto at = [&](double angle, double radius) {
    return picture.pixel(static_cast<int>(160 + radius * std::cos(angle)), static_cast<int>(160 + radius * std::sin(angle)));
  };
  EXPECT_GT(at(mid6, 105).r, 0.8);
  EXPECT_LT(at(mid6, 105).b, 0.2);
  EXPECT_LT(at(mid2, 105).r - at(mid2, 105).b, 0.05);  // plain grey

  // Manual mode: only a change of the stored octave redraws.
  KOVSettings::defaultSettings().setCurrentOct(5);
  plate.setIsManualMode(true);
  ticksToEnd(plate);
  plate.updateInformationWithFreq({9, 2, 0, 0, 110});
  EXPECT_EQ(plate.currentOct(), 5);
  plat::renderView(plate, 1.0);
  EXPECT_FALSE(plate.needsDisplay());
  plate.updateInformationWithFreq({9, 3, 0, 0, 220});
  EXPECT_FALSE(plate.needsDisplay());
  KOVSettings::defaultSettings().setCurrentOct(6);
  plate.updateInformationWithFreq({9, 3, 0, 0, 220});
  EXPECT_TRUE(plate.needsDisplay());
  EXPECT_EQ(plate.currentOct(), 6);
  EXPECT_EQ(plate.currentDetectOct(), 2);
}

}  // namespace
