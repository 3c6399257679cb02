/*
 * Feeds a coarse tuning tile made-up A4 readings and checks the status word, the lit segment and
 * the note colour that result. The fixture's update() loads the view, hands over one reading and
 * lets half a second run, and lit() then tells which segments are visible. The readings object
 * decides whether a result is accepted, so the tests set its variance to force a rejection. Layout
 * is checked on separate tiles built after the screen has been configured, and the last test
 * compares a whole drawing with a stored picture.
 */
#include "app/displays/KOVCoarseTuningViewController.h"

#include <gtest/gtest.h>


#include "graphics/Image.h"
#include "support/TileTest.h"
#include "ui/UILabel.h"
#include "ui/UIScreen.h"
#include "ui/ViewRenderer.h"

namespace {

struct CoarseTileTest : ::TileTest {
  bool update(float cent) {
    tile.view();
    bool shown = tile.updateInformationWithFreq({9, 4, 0, cent, 440}, 440, "Equal", 0);
    run(0.5);
    return shown;
  }
  // The tags of the segments drawn now.
  std::vector<int64_t> lit() {
    // Goes by the presentation alpha, the value on show while a fade runs, so a segment still
    // fading out counts as lit. That is why update() runs the clock before anyone calls this.
    std::vector<int64_t> tags;
    for (const auto& sub : tile.view()->subviews()) {
      if (sub->tag() >= 1001 && sub->presentationAlpha() > 0) tags.push_back(sub->tag());
    }
    return tags;
  }

  KOVCoarseTuningViewController tile;
};

TEST_F(CoarseTileTest, CentsChooseTheWordTheSegmentAndTheColour) {
  using C = KOVNoteViewController;
  const plat::Color white = plat::Color::white(1);
  struct Case {
    float cent;
    const char* word;
    int64_t segment;
    plat::Color colour;
  };
  // The rows sit on the edges of the ranges. Exactly 5 cents still reads "Got it!" but already
  // lights 1006 in amber, and only 5.1 changes the word to "Tune Down".
  const Case cases[] = {
      {0, "Got it!", 1005, white},       {4.9f, "Got it!", 1005, white},   {5.0f, "Got it!", 1006, C::kAmber},
      {-5.0f, "Got it!", 1004, C::kAmber}, {5.1f, "Tune Down", 1006, C::kAmber}, {10, "Tune Down", 1007, C::kRed},
      {-19.9f, "Tune Up", 1003, C::kRed}, {29.9f, "Tune Down", 1008, C::kRed}, {-30, "Tune Up", 1001, C::kRed},
      {45, "Tune Down", 1009, C::kRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cent);
    ASSERT_TRUE(update(c.cent));
    EXPECT_EQ(tile.lblTuningStatus()->text(), c.word);
    // One tile serves all the rows, so a list of exactly one tag also proves that the previous
    // row's segment went out.
    EXPECT_EQ(lit(), std::vector<int64_t>{c.segment});
    EXPECT_EQ(tile.lblNote()->textColor(), c.colour);
    EXPECT_EQ(tile.lblLarger()->alpha(), 1.0);
    EXPECT_EQ(tile.lblSmaller()->alpha(), 1.0);
  }

  // Unstable or invalid: word, segment and colours stay.
  readings.variance = 0;
  // Accepting 0 cents would give "Got it!", 1005 and white, so the checks below, which expect the
  // values of the last row (45 cents), would notice it.
  EXPECT_FALSE(update(0));
  readings.variance = 100;
  // The variance is good again here, which leaves the frequency of 0 as the only reason to reject.
  EXPECT_FALSE(tile.updateInformationWithFreq({9, 4, 0, 0, 0}, 440, "Equal", 0));
  run(0.5);
  EXPECT_EQ(tile.lblTuningStatus()->text(), "Tune Down");
  EXPECT_EQ(lit(), std::vector<int64_t>{1009});
  EXPECT_EQ(tile.lblNote()->textColor(), C::kRed);
}

TEST_F(CoarseTileTest, SegmentsFollowTheDevice) {
  using Idiom = plat::UserInterfaceIdiom;
  struct Case {
    const char* device;
    Idiom idiom;
    double screenHeight;
    bool landscape;
    plat::CGRect tileFrame, centre, flattest, sharpest;
  };
  const plat::CGRect phone{0, 0, 320, 200};
  // The centre segment spans the tile and the outer ones end flush with it. On the 4-inch row it
  // runs from -44 to 524, and 1009 ends there too: 476 + 48 = 524.
  const Case cases[] = {
      {"3.5-inch landscape", Idiom::Phone, 480, true, phone, {0, 0, 320, 200}, {0, 0, 32, 200}, {288, 0, 32, 200}},
      {"4-inch landscape", Idiom::Phone, 568, true, phone, {-44, 0, 568, 200}, {-44, 0, 48, 200}, {476, 0, 48, 200}},
      {"iPad portrait", Idiom::Pad, 480, false, phone, {-32, 0, 384, 140}, {-32, 0, 32, 200}, {320, 0, 32, 200}},
      {"iPad landscape", Idiom::Pad, 480, true, {0, 0, 480, 260}, {-16, 0, 512, 260}, {-16, 0, 48, 260},
       {448, 0, 48, 260}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    plat::UIScreen::setUserInterfaceIdiom(c.idiom);
    plat::UIScreen::mainScreen().configure({320, c.screenHeight}, 2);
    // A new controller for each row, with the orientation set before the first view() call, so
    // that the layout is built from this row's device.
    KOVCoarseTuningViewController t;
    t.setIsHorizontaled(c.landscape);
    const auto& v = t.view();
    EXPECT_EQ(v->frame(), c.tileFrame);
    EXPECT_EQ(v->viewWithTag(1005)->frame(), c.centre);
    EXPECT_EQ(v->viewWithTag(1001)->frame(), c.flattest);
    EXPECT_EQ(v->viewWithTag(1009)->frame(), c.sharpest);
  }
}

// The coarse tile 3 cents sharp on A4, drawn at two pixels per point.
TEST_F(CoarseTileTest, ThreeCentsSharpMatchesItsReferencePicture) {
  ASSERT_TRUE(update(3));
  expectMatchesReference(plat::renderView(*tile.view(), 2.0), "coarse-tile");
}

}  // namespace
