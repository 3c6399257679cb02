/*
 * Checks the pitch panel as the link between KOVSettings, the wheel and the plate. The stored
 * note, octave and notation reach its labels through notices, a mode switch is passed on to both
 * parts and ends in kEvFinishAnimation, and requests to play go out as kIsPlaying. Fades and the
 * pulse take time, so those tests run the loop and read presentation values.
 */
#include "app/displays/KOVPlatePitchView.h"

#include <gtest/gtest.h>

#include "app/KOVSettings.h"
#include "app/displays/KOVPitchWheelView.h"
#include "app/displays/KOVPlateView.h"
#include "foundation/NotificationCenter.h"
#include "graphics/Image.h"
#include "support/AppTest.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace {

struct PanelTest : AppViewTest {
  PanelTest() { settleSeconds = 2; }
  void SetUp() override {
    AppViewTest::SetUp();
    KOVSettings::defaultSettings().setUpdateAwayls(false);
    for (const char* name : {kEvFinishAnimation, kIsPlaying}) {
      // One callback serves both names and counts whatever is not kIsPlaying as a finished
      // animation, so adding a third name here would falsify that count.
      plat::NotificationCenter::defaultCenter().addObserver(
          this, [this](const plat::Notification& n) { ++(n.name == kIsPlaying ? playAsks : finished); }, name);
    }
  }
  void TearDown() override {
    // The callbacks write to this fixture's counters and must not outlive it.
    plat::NotificationCenter::defaultCenter().removeObserver(this);
    AppViewTest::TearDown();
  }
  int finished = 0, playAsks = 0;
};

TEST_F(PanelTest, LabelsNameTheStoredToneAtOnce) {
  KOVSettings& settings = KOVSettings::defaultSettings();
  settings.setCurrentNote(1);
  settings.setCurrentOct(3);
  KOVPlatePitchView panel;
  EXPECT_EQ(panel.lblManualNote()->text(), "C");
  EXPECT_EQ(panel.lblManualSharp()->text(), "♯");
  EXPECT_EQ(panel.lblManualOct()->text(), "3");
  EXPECT_EQ(panel.lblManualNote()->font().size, 42);
  // Changes from anywhere arrive through the settings' notices.
  settings.setCurrentNote(10);
  settings.setCurrentOct(6);
  EXPECT_EQ(panel.lblManualNote()->text(), "A");
  EXPECT_EQ(panel.lblManualOct()->text(), "6");
  // Name lengths in characters: "Do" 36 points, "Sol" 24, none 42.
  struct Case {
    size_t characters;
    double size;
  };
  for (Case c : {Case{1, 42}, Case{2, 36}, Case{3, 24}, Case{0, 42}}) {
    EXPECT_EQ(KOVPlatePitchView::noteFontSize(c.characters), c.size) << c.characters;
  }
  settings.setIpNotation({1, 0});  // Do, Re, Mi …
  // Seven semitones above Do is Sol, a name of three characters, so the font drops to 24.
  settings.setCurrentNote(7);
  EXPECT_EQ(panel.lblManualNote()->text(), "Sol");
  EXPECT_EQ(panel.lblManualNote()->font().size, 24);
  settings.setCurrentNote(0);
  EXPECT_EQ(panel.lblManualNote()->font().size, 36);
  settings.setCurrentNote(12);  // outside the octave: no name
  EXPECT_EQ(panel.lblManualNote()->text(), "");
  EXPECT_EQ(panel.lblManualNote()->font().size, 42);
}

TEST_F(PanelTest, ModesSwitchOnceAndOnlyManualModeAsksForTheTone) {
  KOVPlatePitchView panel;
  panel.playSound();
  EXPECT_EQ(playAsks, 0);
  panel.setIsManualMode(false);  // unchanged: nothing at all
  run(1);
  EXPECT_EQ(finished, 0);
  // The second call repeats the value, so only one finished animation may be counted.
  panel.setIsManualMode(true);
  panel.setIsManualMode(true);
  run(1);
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(panel.viewWheel()->isManualMode());
  EXPECT_TRUE(panel.viewPlate()->isExplicited());
  EXPECT_FALSE(panel.btnPlayStop()->isHidden());
  EXPECT_EQ(panel.lblManualNote()->presentationAlpha(), 1);
  EXPECT_DOUBLE_EQ(panel.imgSound()->presentationAlpha(), 0.3);
  panel.playSound();
  EXPECT_EQ(playAsks, 1);
  panel.setIsManualMode(false);
  run(1);
  EXPECT_EQ(finished, 2);
  EXPECT_TRUE(panel.btnPlayStop()->isHidden());
  EXPECT_EQ(panel.lblManualNote()->presentationAlpha(), 0);
  // Back in quick mode the request is dropped again, so the count stays at 1.
  panel.playSound();
  EXPECT_EQ(playAsks, 1);
}

TEST_F(PanelTest, ThePulseBeatsThreeTimesAndRests) {
  KOVPlatePitchView panel;
  panel.setPlaying(true);
  EXPECT_TRUE(panel.viewWheel()->playing());
  // The count after each half second, and whether the ring lit up then.
  struct Beat {
    int32_t count;
    bool pulse;
  };
  // The fourth half second resets the count to 0 and leaves the ring dark, so a full cycle takes
  // two seconds and the fifth beat is 1 again.
  const Beat beats[] = {{1, true}, {2, true}, {3, true}, {0, false}, {1, true}};
  for (const Beat& b : beats) {
    run(0.5);
    EXPECT_EQ(panel.countSig(), b.count);
    // The presentation alpha is read because the ring is caught in the middle of its fade; above
    // 0.4 counts as lit.
    EXPECT_EQ(panel.imgSigWheel()->presentationAlpha() > 0.4, b.pulse) << b.count;
  }
  // A stop keeps the count: the next start goes on from it.
  panel.setPlaying(false);
  run(2);
  EXPECT_EQ(panel.countSig(), 1);
  panel.setPlaying(true);
  run(0.5);
  EXPECT_EQ(panel.countSig(), 2);
  panel.setPlaying(false);
}

TEST_F(PanelTest, ResultsReachWheelAndPlate) {
  KOVPlatePitchView panel;
  panel.updateInformationWithFreq({11, 2, 0, 50, 130});
  run(0.5);
  EXPECT_EQ(panel.viewPlate()->currentDetectOct(), 2);
  const plat::CGAffineTransform t = panel.viewWheel()->imgPoint()->transform();
  // Each note takes 30 degrees and each cent 0.3, so note 11 at 50 cents points to 330 + 15 = 345,
  // which atan2 reports as -15.
  EXPECT_NEAR(std::atan2(t.b, t.a) * 180 / std::acos(-1.0), -15, 1e-4);
}

// The panel in manual mode: E chosen on the wheel, octave 4 on the open plate.
TEST_F(PanelTest, ManualModeMatchesItsReferencePicture) {
  // Stored before the panel is built, so its labels start out with E and 4.
  KOVSettings::defaultSettings().setCurrentNote(4);
  KOVSettings::defaultSettings().setCurrentOct(4);
  auto window = phoneWindow();
  auto panel = std::make_shared<KOVPlatePitchView>();
  window->addSubview(panel);
  window->setBackgroundColor(plat::Color::rgb255(31, 31, 33));
  // The wheel has no ring of names until it hears of a notation change, so it is told directly.
  panel->viewWheel()->noteStateChanged();
  panel->setIsManualMode(true);
  run(1);
  // A tap on the second tile from the left picks octave 1 through the plate.
  tap(*window, {160 + 114 * std::cos(2.39), 170 + 114 * std::sin(2.39)});
  // The tap's angle of 2.39 radians is about 137 degrees, which with y pointing down lies to the
  // left of and below the centre (160, 170), at about (77, 248).
  EXPECT_EQ(KOVSettings::defaultSettings().currentOct(), 1);
  EXPECT_EQ(panel->lblManualOct()->text(), "1");
  // The tap left octave 1 chosen; the picture needs 4 again, with time for the plate to follow.
  KOVSettings::defaultSettings().setCurrentOct(4);
  run(0.5);
  // At scale 2 the crop keeps the top 320 by 330 points, the part that holds the panel.
  expectMatchesReference(plat::renderView(*window, 2.0).cropped({0, 0, 640, 660}), "pitch-panel-manual");
}

}  // namespace
