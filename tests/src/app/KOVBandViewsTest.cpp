#include <gtest/gtest.h>

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "app/ViewController.h"
#include "app/displays/KOVBandLine.h"
#include "app/displays/KOVBandNoteView.h"
#include "app/displays/KOVBandOctLine.h"
#include "app/displays/KOVBandOctView.h"
#include "foundation/NotificationCenter.h"
#include "graphics/Image.h"
#include "support/AppTest.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace {

struct BandsTest : AppViewTest {
  void SetUp() override {
    AppViewTest::SetUp();
    KOVSettings::defaultSettings().setUpdateAwayls(false);
  }
  static std::string label(const plat::UIView* cell) {
    return dynamic_cast<const plat::UILabel&>(*cell->subviews().back()).text();
  }
  static plat::UIView* mark(plat::UIView* cell) {
    for (const auto& sub : cell->subviews()) {
      if (sub->tag() == KOVBandLine::kHighlightTag) return sub.get();
    }
    return nullptr;
  }
  std::shared_ptr<plat::UIWindow> window = phoneWindow();
};

TEST_F(BandsTest, TouchesChooseTheCellUnderThemAndClampAtTheEnds) {
  auto notes = std::make_shared<KOVBandLine>(plat::CGRect{40, 0, 240, 40});
  auto octaves = std::make_shared<KOVBandOctLine>(plat::CGRect{25, 100, 270, 40});
  window->addSubview(notes);
  window->addSubview(octaves);
  KOVSettings& settings = KOVSettings::defaultSettings();
  struct Case {
    const char* what;
    double x;
    int32_t value;
  };
  // x is within the strip; the strip lies 40 points in.
  for (const Case& c : {Case{"x 119", 119, 5}, Case{"x 120", 120, 6}, Case{"x 0", 0, 0}, Case{"x 239.9", 239.9, 11}}) {
    tap(*window, {40 + c.x, 20});
    EXPECT_EQ(settings.currentNote(), c.value) << c.what;
    EXPECT_EQ(notes->currentNote(), c.value) << c.what;
  }
  for (const Case& c : {Case{"x 29.9", 29.9, 0}, Case{"x 30", 30, 1}, Case{"x 269", 269, 8}}) {
    tap(*window, {25 + c.x, 120});
    EXPECT_EQ(settings.currentOct(), c.value) << c.what;
  }
  // Drags far beyond either end keep the end cell.
  window->touchDown({100, 20});
  window->touchMove({-200, 20});
  EXPECT_EQ(settings.currentNote(), 0);
  window->touchMove({900, 20});
  EXPECT_EQ(settings.currentNote(), 11);
  window->touchUp({900, 20});
  window->touchDown({100, 120});
  window->touchMove({-300, 120});
  EXPECT_EQ(settings.currentOct(), 0);
  window->touchMove({1000, 120});
  EXPECT_EQ(settings.currentOct(), 8);
  window->touchUp({1000, 120});
}

TEST_F(BandsTest, TheNoteBandShowsTheDetectedNoteAndRelabels) {
  KOVBandNoteView band({0, 0, 240, 40});
  KOVBandLine& strip = *band.viewP();
  EXPECT_EQ(label(strip.cell(1)), "C♯");
  band.updateInformationWithFreq({9, 4, 0, 0, 440});
  for (int32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(strip.cell(i)->backgroundColor(), i == 9 ? KOVBandLine::kGold : plat::Color::white(1)) << i;
  }
  band.updateInformationWithFreq({3, 4, 0, 0, 0});  // invalid: the gold stays
  EXPECT_EQ(strip.cell(9)->backgroundColor(), KOVBandLine::kGold);
  EXPECT_EQ(strip.cell(3)->backgroundColor(), plat::Color::white(1));

  // Flats: every cell relabelled in place.
  plat::UIView* first = strip.cell(0);
  KOVSettings::defaultSettings().setIpNotation({0, 1});
  plat::NotificationCenter::defaultCenter().post(kNoteStateChanged);
  EXPECT_EQ(strip.cell(0), first);
  EXPECT_EQ(label(strip.cell(1)), "D♭");

  // Manual highlights only on a manual strip; the band's own mode does not
  // switch the strip's.
  band.setIsManualMode(true);
  KOVSettings::defaultSettings().setCurrentNote(4);
  band.moveTickWithNote(7, 0);
  EXPECT_EQ(strip.currentNote(), 4);
  EXPECT_EQ(mark(strip.cell(4)), nullptr);
  strip.setIsManualMode(true);
  strip.drawNote(4);
  strip.drawNote(5);
  EXPECT_EQ(mark(strip.cell(4)), nullptr);
  ASSERT_NE(mark(strip.cell(5)), nullptr);
  EXPECT_EQ(strip.cell(5)->subviews().front()->tag(), KOVBandLine::kHighlightTag);  // behind the name
  strip.drawNote(12);  // out of range: nothing highlighted
  EXPECT_EQ(mark(strip.cell(5)), nullptr);
}

TEST_F(BandsTest, TheStripScrollsInACircle) {
  KOVBandLine strip({0, 0, 240, 40});
  strip.moveToNote(3, 0);  // two cells to the left
  run(0.5);
  // Cells are 19 points wide, 20 apart: cell i's centre starts at 20 i + 9.5.
  EXPECT_DOUBLE_EQ(strip.cell(0)->center().x, 209.5);  // wrapped to the right end
  EXPECT_DOUBLE_EQ(strip.cell(1)->center().x, -10.5);  // half outside the left edge
  EXPECT_DOUBLE_EQ(strip.cell(2)->center().x, 9.5);
  strip.moveToNote(3, 50);  // half a cell more
  EXPECT_DOUBLE_EQ(strip.cell(2)->center().x, -0.5);
}

TEST_F(BandsTest, TheMarkerFollowsTheNoteTheShortWay) {
  KOVBandNoteView band({0, 0, 240, 40});
  plat::UIImageView& tick = *band.tick();
  band.moveTickWithNote(5, 0);
  run(0.2);
  EXPECT_DOUBLE_EQ(tick.center().x, 110);
  band.moveTickWithNote(11, 20);
  run(0.2);
  EXPECT_DOUBLE_EQ(tick.presentationCenter().x, 11.7 * 20);
  // B to C: out to the right, in from the left.
  band.moveTickWithNote(0, 0);
  run(0.03);
  EXPECT_GT(tick.presentationCenter().x, 11.7 * 20);
  run(0.2);
  EXPECT_DOUBLE_EQ(tick.presentationCenter().x, 10);
  // C to B: out to the left, then from far right (36.5 cells) to B.
  band.moveTickWithNote(11, 0);
  run(0.051);
  EXPECT_GT(tick.presentationCenter().x, 12 * 20);
  run(0.2);
  EXPECT_DOUBLE_EQ(tick.presentationCenter().x, 230);
}

TEST_F(BandsTest, TheOctaveBandMarksDetectedAndToneOctaves) {
  KOVSettings::defaultSettings().setCurrentOct(0);
  KOVBandOctView band({0, 0, 270, 40});
  KOVBandOctLine& strip = *band.viewP();
  band.setIsManualMode(false);
  band.updateInformationWithFreq({9, 3, 0, 0, 220});
  plat::UIView* bar = mark(strip.cell(3));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->frame(), (plat::CGRect{0, 32, 29, 8}));
  EXPECT_EQ(bar->backgroundColor(), KOVBandLine::kGold);
  EXPECT_EQ(strip.cell(3)->subviews().back().get(), bar);  // over the digit
  // A tone octave changed elsewhere moves the bar there and is remembered.
  KOVSettings::defaultSettings().setCurrentOct(6);
  band.updateInformationWithFreq({9, 3, 0, 0, 220});
  EXPECT_EQ(mark(strip.cell(3)), nullptr);
  EXPECT_NE(mark(strip.cell(6)), nullptr);
  band.updateInformationWithFreq({9, 3, 0, 0, 220});
  EXPECT_NE(mark(strip.cell(3)), nullptr);
  // Manual mode: the tone octave in blue, behind its digit.
  band.setIsManualMode(true);
  ASSERT_NE(mark(strip.cell(6)), nullptr);
  EXPECT_EQ(mark(strip.cell(6))->backgroundColor(), KOVBandLine::kBlue);
  EXPECT_EQ(strip.cell(6)->subviews().front()->tag(), KOVBandLine::kHighlightTag);
  EXPECT_EQ(mark(strip.cell(3)), nullptr);
  band.updateInformationWithFreq({9, 9, 0, 0, 9000});  // an octave off the band marks nothing
  EXPECT_NE(mark(strip.cell(6)), nullptr);
}

// The note band with A detected, the marker a little sharp of it.
TEST_F(BandsTest, NoteBandMatchesItsReferencePicture) {
  KOVBandNoteView band({0, 0, 240, 40});
  band.updateInformationWithFreq({9, 4, 0, 12, 443});
  band.moveTickWithNote(9, 12);
  run(0.5);
  expectMatchesReference(plat::renderView(band, 2.0), "note-band");
}

}  // namespace
