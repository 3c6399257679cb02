#include "app/displays/KOVTuningViewController.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "foundation/Format.h"
#include "graphics/Image.h"
#include "support/TileTest.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"
#include "ui/UIScreen.h"
#include "ui/ViewRenderer.h"

namespace {

struct NeedleTileTest : ::TileTest {
  static KOVSettings& settings() { return KOVSettings::defaultSettings(); }
  KOVTuningViewController& loaded() {
    tile.view();
    return tile;
  }
  bool update(TuningRST r, float a4 = 440) { return loaded().updateInformationWithFreq(r, a4, "Equal", 0); }
  static std::string text(plat::UILabel* l) { return l->text(); }

  KOVTuningViewController tile;
};

// Note A2 with the given cents and zone.
TuningRST a2(float cent, int32_t diff) { return {9, 2, diff, cent, 110.0f}; }

TEST_F(NeedleTileTest, AcceptedResultSetsTextsZoneColourIndicatorsAndMarker) {
  using C = KOVNoteViewController;
  struct Case {
    float cent;
    int32_t diff;
    plat::Color colour;
    double larger, smaller;
    bool hidden;
    double x;  // the marker's centre when shown
  };
  const Case cases[] = {
      {4.1f, 0, C::kGreen, 1, 1, false, 179},  // 152 + 19.68, truncated, + 8
      {12, 1, C::kAmber, 1, 0, false, 217},
      {-12, -1, C::kAmber, 0, 1, false, 102},
      {-30, -3, C::kRed, 0, 1, false, 16},  // the scale's end is still shown
      {30, 2, C::kRed, 1, 0, false, 304},
      {30.1f, 2, C::kRed, 1, 0, true, 304},  // beyond it: hidden where it was
      {-30.1f, -2, C::kRed, 0, 1, true, 304},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cent);
    ASSERT_TRUE(update(a2(c.cent, c.diff)));
    char cents[16];
    std::snprintf(cents, sizeof cents, "%2.1f", c.cent);
    EXPECT_EQ(text(tile.lblCent()), cents);
    EXPECT_EQ(text(tile.lblFreq()), "110.0");
    EXPECT_EQ(text(tile.lblNote()) + text(tile.lblOct()), "A2");
    for (plat::UILabel* l : {tile.lblNote(), tile.lblSharp(), tile.lblOct(), tile.lblLarger(), tile.lblSmaller()}) {
      EXPECT_EQ(l->textColor(), c.colour);
    }
    EXPECT_EQ(tile.lblLarger()->alpha(), c.larger);
    EXPECT_EQ(tile.lblSmaller()->alpha(), c.smaller);
    EXPECT_EQ(tile.imgTick()->isHidden(), c.hidden);
    EXPECT_EQ(tile.imgTick()->center().x, c.x);
    run(0.3);
  }
  EXPECT_EQ(text(tile.lblA4()), "Concert A = 440.0Hz");
  EXPECT_EQ(text(tile.lblTemp()), "Equal");
  EXPECT_EQ(text(tile.lblTrans()), "C");
  // A deviation that rounds to zero shows no sign, from either side.
  for (float cent : {-0.04f, 0.0f, 0.04f}) {
    SCOPED_TRACE(cent);
    ASSERT_TRUE(update(a2(cent, 0)));
    EXPECT_EQ(text(tile.lblCent()), "0.0");
  }
}

// The tile chooser's words for the needle name the span its scale shows.
TEST_F(NeedleTileTest, TheChoosersDescriptionNamesTheScalesSpan) {
  const std::string words = PListUtils::getTilesDescription()[0][0].stringValue();
  EXPECT_NE(words.find(plat::format("\u00b1%g cents", double(KOVTuningViewController::kRange))), std::string::npos)
      << words;
  EXPECT_NE(words.find(plat::format("\u00b1%g in landscape", double(KOVTuningViewController::kRangeH))),
            std::string::npos)
      << words;
}

TEST_F(NeedleTileTest, UnstableResultsFadeTheNoteAfterASecondUnlessAStableOneComes) {
  ASSERT_TRUE(update(a2(4, 0)));
  run(0.3);
  auto noteAlphas = [&] {
    std::vector<double> a;
    for (plat::UIView* v : std::initializer_list<plat::UIView*>{tile.lblNote(), tile.lblSharp(), tile.lblOct(),
                                                                tile.lblLarger(), tile.lblSmaller(),
                                                                tile.imgTick().get()}) {
      a.push_back(std::round(v->presentationAlpha() * 100) / 100);  // alphas are stored as floats
    }
    return a;
  };
  const std::vector<double> shown(6, 1.0), faded(6, 0.3);

  // A stable result within the second cancels the pending fade.
  readings.variance = 0;
  EXPECT_FALSE(update(a2(20, 2), 442));
  run(0.5);
  readings.variance = 100;
  EXPECT_TRUE(update(a2(5, 0)));
  run(2);
  EXPECT_EQ(noteAlphas(), shown);

  // Steady unstable ticks fade once, 1.2 s after the first, and change no text.
  readings.variance = 0;
  for (int i = 0; i < 12; ++i) {
    EXPECT_FALSE(update(a2(20, 2), 442));
    run(0.1);
  }
  EXPECT_EQ(noteAlphas(), faded);
  EXPECT_EQ(text(tile.lblCent()), "5.0");
  EXPECT_EQ(tile.lblCent()->presentationAlpha(), 1.0);
  EXPECT_EQ(tile.lblFreq()->presentationAlpha(), 1.0);
  EXPECT_EQ(text(tile.lblA4()), "Concert A = 442.0Hz");  // refreshed all the same

  // An invalid result neither fades nor changes the note.
  readings.variance = 100;
  ASSERT_TRUE(update(a2(5, 0)));
  run(0.3);
  EXPECT_FALSE(update({9, 2, 0, 3, 0.0f}));
  EXPECT_FALSE(update({-1, 2, 0, 3, 50.0f}));
  run(2);
  EXPECT_EQ(noteAlphas(), shown);
  EXPECT_EQ(text(tile.lblCent()), "5.0");
}

TEST_F(NeedleTileTest, NoteFontFollowsTheNameLengthInCharacters) {
  struct Case {
    plat::IndexPath notation;
    int32_t note;
    std::string name;
    double size;
  };
  const Case cases[] = {
      {{0, 0}, 9, "A", 64}, {{1, 0}, 0, "Do", 42}, {{1, 0}, 7, "Sol", 32}, {{2, 0}, 1, "Cis", 32},
      {{0, 0}, 12, "", 64},  // outside the names: nothing, at the default size
  };
  for (const Case& c : cases) {
    settings().setIpNotation(c.notation);
    ASSERT_TRUE(update({c.note, 3, 0, 0, 130}));
    EXPECT_EQ(text(tile.lblNote()), c.name);
    EXPECT_EQ(tile.lblNote()->font().size, c.size) << c.name;
  }
  // Bytes would count "Ré" as three.
  EXPECT_EQ(KOVNoteViewController::characterCount("R\u00e9"), 2u);
  EXPECT_EQ(KOVNoteViewController::characterCount("\U0001D11E"), 2u);
}

TEST_F(NeedleTileTest, LoadedTileShowsWhatTheTunerPublished) {
  readings.published = {7, 3, 0, 1, 196};
  loaded();
  EXPECT_EQ(text(tile.lblNote()) + text(tile.lblOct()), "G3");
}

// The needle tile 3 cents sharp on A4, drawn at two pixels per point.
TEST_F(NeedleTileTest, ThreeCentsSharpMatchesItsReferencePicture) {
  ASSERT_TRUE(update({9, 4, 0, 3, 440.76f}));
  run(1);
  expectMatchesReference(plat::renderView(*tile.view(), 2.0), "needle-tile");
}

struct LandscapeNeedleTest : NeedleTileTest {
  void TearDown() override {
    plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Phone);
    NeedleTileTest::TearDown();
  }
};

// Landscape widens the scale to 48 cents and shifts the marker to the wide
// layout's middle; a tablet also places the tile and lowers its contents.
TEST_F(LandscapeNeedleTest, WideScaleAndTabletPlacement) {
  struct Case {
    float cent;
    bool hidden;
    double x;
  };
  for (auto idiom : {plat::UserInterfaceIdiom::Phone, plat::UserInterfaceIdiom::Pad}) {
    const bool pad = idiom == plat::UserInterfaceIdiom::Pad;
    SCOPED_TRACE(pad ? "tablet" : "phone");
    plat::UIScreen::setUserInterfaceIdiom(idiom);
    KOVTuningViewController t;
    t.setIsHorizontaled(true);
    EXPECT_EQ(t.view()->frame(), (pad ? plat::CGRect{-44, 0, 568, 260} : plat::CGRect{0, 0, 568, 220}));
    EXPECT_EQ(t.imgTick()->center().y, pad ? 144 : 124);
    EXPECT_EQ(t.lblNote()->frame().origin.y, pad ? 28 : 8);
    for (const Case& c : {Case{0, false, 285}, Case{30.1f, false, 429}, Case{48, false, 515}, Case{-48, false, 55},
                          Case{48.1f, true, 55}, Case{-48.1f, true, 55}}) {
      SCOPED_TRACE(c.cent);
      ASSERT_TRUE(t.updateInformationWithFreq(a2(c.cent, 0), 441.5f, "Equal", 0));
      EXPECT_EQ(t.imgTick()->isHidden(), c.hidden);
      EXPECT_EQ(t.imgTick()->center().x, c.x);
      run(0.3);
    }
    EXPECT_EQ(text(t.lblA4()), "441.5");
    EXPECT_EQ(text(t.lblTrans()), "C");
  }
}

// The landscape needle tile 3 cents sharp on A4, drawn at two pixels per point.
TEST_F(LandscapeNeedleTest, ThreeCentsSharpMatchesItsReferencePicture) {
  KOVTuningViewController t;
  t.setIsHorizontaled(true);
  t.view();
  ASSERT_TRUE(t.updateInformationWithFreq({9, 4, 0, 3, 440.76f}, 440, "Equal", 0));
  run(1);
  expectMatchesReference(plat::renderView(*t.view(), 2.0), "needle-tile-landscape");
}

}  // namespace
