#include "app/displays/KOVPitchWheelView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "app/KOVSettings.h"
#include "app/ViewController.h"
#include "app/displays/KOVDialGaugeView.h"
#include "foundation/NotificationCenter.h"
#include "graphics/Image.h"
#include "support/AppTest.h"
#include "ui/UIImageView.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace {

struct PitchWheelTest : AppViewTest {
  PitchWheelTest() { settleSeconds = 2; }
  void SetUp() override {
    AppViewTest::SetUp();
    KOVSettings::defaultSettings().setUpdateAwayls(false);
  }
  // The point `radius` from the centre of a wheel `w` wide, in the screen
  // direction `degrees` (counter-clockwise from +x, y up).
  static plat::CGPoint towards(double degrees, double radius = 100, double w = 280) {
    const double a = degrees * std::numbers::pi / 180;
    return {w / 2 + radius * std::cos(a), w / 2 - radius * std::sin(a)};
  }
  // The screen direction of wheel angle m (clockwise from 105 degrees).
  static double direction(double m) { return 105 - m; }
  static double pointerAngle(const KOVPitchWheelView& wheel) {
    const plat::CGAffineTransform t = wheel.imgPoint()->transform();
    double a = std::atan2(t.b, t.a) * 180 / std::numbers::pi;
    return a < 0 ? a + 360 : a;
  }
};

TEST_F(PitchWheelTest, TouchAnglesChooseNotes) {
  struct Case {
    const char* where;
    plat::CGPoint p;
    int32_t note;
  };
  const Case cases[] = {
      {"above the centre", {140, 40}, 0},
      {"below the centre", {140, 240}, 6},
      {"right of the centre", {240, 140}, 3},
      {"left of the centre", {40, 140}, 9},
      {"wheel angle 29.5", towards(direction(29.5)), 1},
      {"wheel angle 29.4", towards(direction(29.4)), 0},
      {"wheel angle 59.6", towards(direction(59.6)), 2},
      {"the 105 degree direction", towards(105), 0},
      {"just past it, clockwise", towards(104.9), 0},
      {"just before it: B", towards(105.6), 11},
      {"the last half degree", towards(105.4), 0},
      {"the centre", {140, 140}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KOVPitchWheelView::noteAt(c.p, 280), c.note) << c.where;
  }
}

TEST_F(PitchWheelTest, ManualModeTouchesStoreTheNote) {
  auto window = phoneWindow();
  auto below = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 320, 480});
  int belowTouches = 0;
  struct Counter : plat::UIView {
    int* n;
    explicit Counter(int* count) : plat::UIView({0, 0, 320, 480}), n(count) {}
    void touchesBegan(const plat::TouchSet&, const plat::UIEvent&) override { ++*n; }
  };
  auto under = std::make_shared<Counter>(&belowTouches);
  window->addSubview(under);
  auto wheel = std::make_shared<KOVPitchWheelView>(plat::CGRect{20, 20, 280, 280});
  window->addSubview(wheel);
  int posted = 0, me = 0;
  plat::NotificationCenter::defaultCenter().addObserver(&me, [&](const plat::Notification&) { ++posted; },
                                                        kEvPlayNoteChanged);

  // Quick mode: touches go to the view below.
  tap(*window, {160, 60});
  EXPECT_EQ(belowTouches, 1);
  EXPECT_EQ(posted, 0);

  wheel->setIsManualMode(true);
  tap(*window, {160, 60});  // above the centre: C
  EXPECT_EQ(wheel->note(), 0);
  EXPECT_EQ(KOVSettings::defaultSettings().currentNote(), 0);
  window->touchDown({160, 280});  // below: F sharp
  window->touchMove({260, 160});  // right: D sharp
  window->touchUp({260, 160});
  EXPECT_EQ(KOVSettings::defaultSettings().currentNote(), 3);
  EXPECT_EQ(wheel->lastNote(), 3);
  EXPECT_EQ(posted, 3);
  // A corner of the square is off the face: the view below takes it.
  tap(*window, {24, 24});
  EXPECT_EQ(belowTouches, 2);
  EXPECT_EQ(KOVSettings::defaultSettings().currentNote(), 3);
  plat::NotificationCenter::defaultCenter().removeObserver(&me);

  // A note chosen elsewhere shows at the next result.
  KOVSettings::defaultSettings().setCurrentNote(7);
  wheel->updateInformationWithFreq({0, 4, 0, 0, 0});
  EXPECT_EQ(wheel->note(), 7);
}

TEST_F(PitchWheelTest, ThePointerFollowsValidResultsInQuickMode) {
  KOVPitchWheelView wheel({0, 0, 280, 280});
  struct Case {
    TuningRST result;
    double degrees;
  };
  const Case cases[] = {{{11, 4, 0, 50, 480}, 345}, {{0, 4, 0, 0, 261}, 0}, {{3, 4, 0, -20, 310}, 84},
                        {{9, 4, 0, 0, 0}, 84}};  // no frequency: the pointer stays
  for (const Case& c : cases) {
    wheel.updateInformationWithFreq(c.result);
    run(0.5);
    EXPECT_NEAR(pointerAngle(wheel), c.degrees, 1e-4) << c.result.note << " " << c.result.cent;
  }
  // Manual mode ignores the result and hides the pointer.
  wheel.setIsManualMode(true);
  wheel.updateInformationWithFreq({6, 4, 0, 0, 370});
  run(0.5);
  EXPECT_NEAR(pointerAngle(wheel), 84, 1e-4);
  EXPECT_EQ(wheel.imgPoint()->presentationAlpha(), 0);
  EXPECT_EQ(wheel.imgWheelMid()->presentationAlpha(), 1);
  EXPECT_EQ(wheel.imgWheelMid()->presentationTransform().a, 1.0);
  // Back to quick mode: the cap shrinks away, the pointer returns after 0.3 s.
  wheel.setIsManualMode(false);
  run(0.29);
  EXPECT_EQ(wheel.imgPoint()->presentationAlpha(), 0);
  run(0.5);
  EXPECT_EQ(wheel.imgPoint()->presentationAlpha(), 1);
  EXPECT_NEAR(wheel.imgWheelMid()->presentationTransform().a, 0.1, 1e-9);
  EXPECT_DOUBLE_EQ(wheel.imgWheel()->alpha(), 0.6);
}

TEST_F(PitchWheelTest, NotationChangesRebuildOneRingOfNames) {
  KOVPitchWheelView wheel({0, 0, 280, 280});
  EXPECT_EQ(wheel.viewDialGauge(), nullptr);
  for (int i = 0; i < 3; ++i) plat::NotificationCenter::defaultCenter().post(kNoteStateChanged);
  int gauges = 0;
  for (const auto& sub : wheel.subviews()) gauges += dynamic_cast<KOVDialGaugeView*>(sub.get()) != nullptr;
  EXPECT_EQ(gauges, 1);
  ASSERT_NE(wheel.viewDialGauge(), nullptr);
  EXPECT_EQ(wheel.viewDialGauge()->names().size(), 12u);
  EXPECT_FLOAT_EQ(wheel.viewDialGauge()->bounds().width(), 2 * 105.0f);
  EXPECT_EQ(wheel.viewDialGauge()->center(), (plat::CGPoint{140, 140}));
}

TEST_F(PitchWheelTest, AStoredNoteOutsideTheOctavePaintsNoSector) {
  KOVPitchWheelView wheel({0, 0, 280, 280});
  wheel.setIsManualMode(true);
  run(1);
  for (int32_t bad : {4, 12, -1, 40}) {
    wheel.setNote(bad);
    wheel.setNeedsDisplay();
    const plat::Image picture = plat::renderView(wheel, 1.0);
    int blue = 0;
    // Between the centre cap (blue rimmed) and the rim.
    for (int y = 10; y < 270; y += 10) {
      for (int x = 10; x < 270; x += 10) {
        if (std::hypot(x - 140, y - 140) < 62) continue;
        const plat::Color px = picture.pixel(x, y);
        blue += px.b > px.r + 0.3;
      }
    }
    // Note 4, in range, does paint its sector: the probe can see one.
    EXPECT_EQ(blue > 0, bad == 4) << bad;
  }
}

// The wheel in manual mode with E chosen, the names of the sharps notation.
TEST_F(PitchWheelTest, ManualModeMatchesItsReferencePicture) {
  KOVSettings::defaultSettings().setCurrentNote(4);
  KOVPitchWheelView wheel({0, 0, 280, 280});
  wheel.noteStateChanged();
  wheel.setIsManualMode(true);
  run(1);
  expectMatchesReference(plat::renderView(wheel, 2.0), "pitch-wheel-manual");
}

}  // namespace
