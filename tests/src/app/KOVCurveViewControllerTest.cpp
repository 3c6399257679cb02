#include "app/displays/KOVCurveViewController.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/displays/KOVCurveCentsView.h"
#include "app/displays/KOVCurveDrawerView.h"
#include "app/displays/KOVCurveTitleView.h"
#include "graphics/Image.h"
#include "graphics/Text.h"
#include "support/TileTest.h"
#include "ui/UILabel.h"
#include "ui/UIScreen.h"
#include "ui/ViewRenderer.h"

namespace {

using C = KOVNoteViewController;

struct CurveTileTest : ::TileTest {
  void SetUp() override {
    TileTest::SetUp();
    KOVCurveDrawerView::resetHistory();
    KOVCurveTitleView::resetState();
  }
  void afterSettling() override {
    TileTest::afterSettling();
    KOVCurveDrawerView::resetHistory();
  }
  // The tuner publishes A4 at `cent`, and the display loop hands it on.
  bool tick(float cent) {
    readings.published = {9, 4, cent > 20 ? 2 : cent > 5 ? 1 : cent < -20 ? -2 : cent < -5 ? -1 : 0, cent,
                          440.0f * std::pow(2.0f, cent / 1200)};
    tile.view();
    return tile.updateInformationWithFreq(readings.published, 440, "Equal", 0);
  }
  // The colour drawn inside the chevron of a slot, at half height (where a
  // chevron is its notch and its point), quantised to 1/50.
  plat::Color slotPixel(int slot) {
    plat::UIView& strip = *tile.viewTitle();
    const plat::Image picture = plat::renderView(strip, 2.0);
    const double s = strip.bounds().width() / 10;
    const double inside = slot <= 3 ? 0.625 : slot >= 6 ? 0.375 : 0.5;
    const plat::Color p = picture.pixel(static_cast<int>(2 * s * (slot + inside)), static_cast<int>(strip.bounds().height()));
    auto q = [](double v) { return std::round(v * 50) / 50; };
    return {q(p.r), q(p.g), q(p.b), q(p.a)};
  }
  static plat::Color quantised(plat::Color c) {
    auto q = [](double v) { return std::round(v * 50) / 50; };
    return {q(c.r), q(c.g), q(c.b), q(c.a)};
  }

  KOVCurveViewController tile;
};

TEST(CurveChevronTest, CentsChooseTheSlot) {
  struct Case {
    float cent;
    int32_t slot;
  };
  for (const Case& c : {Case{5, 5}, Case{0, 5}, Case{5.01f, 6}, Case{-5, 4}, Case{-0.01f, 4}, Case{-5.01f, 3},
                        Case{-10, 3}, Case{-20, 3}, Case{-20.01f, 2}, Case{-30.01f, 1}, Case{-40.01f, 0},
                        Case{19.99f, 6}, Case{20, 7}, Case{30, 8}, Case{40, 9}, Case{51, 9}, Case{-51, 0}}) {
    EXPECT_EQ(KOVCurveTitleView::slotFor(c.cent), c.slot) << c.cent;
  }
}

// A slot's zone and colour go together, and asking a colour records no
// zone: only a drawing does.
TEST(CurveChevronTest, SlotsMapToZonesAndColoursWithoutSideEffects) {
  KOVCurveTitleView::resetState();
  KOVCurveTitleView strip(plat::CGRect{0, 0, 300, 20});
  const plat::Color zoneColour[] = {C::kGreen, C::kAmber, C::kRed};
  const int32_t zones[KOVCurveTitleBackground::kSlots] = {2, 2, 2, 1, 0, 0, 1, 2, 2, 2};
  for (int32_t slot = 0; slot < KOVCurveTitleBackground::kSlots; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(KOVCurveTitleView::zoneOf(slot), zones[slot]);
    EXPECT_EQ(strip.getColor(slot), zoneColour[zones[slot]].withAlpha(0.5));
    EXPECT_EQ(KOVCurveTitleView::zone(), 0);
  }
}

TEST_F(CurveTileTest, SizeFollowsTheDeviceAndOrientation) {
  using Idiom = plat::UserInterfaceIdiom;
  struct Case {
    const char* device;
    Idiom idiom;
    double screenHeight;
    bool landscape;
    plat::CGSize tile;
    plat::CGRect frame;
  };
  const Case cases[] = {
      {"3.5-inch portrait", Idiom::Phone, 480, false, {320, 140}, {3, 3, 314, 134}},
      {"3.5-inch landscape", Idiom::Phone, 480, true, {480, 220}, {5, 5, 470, 210}},
      {"4-inch landscape", Idiom::Phone, 568, true, {568, 220}, {5, 5, 558, 210}},
      {"iPad portrait", Idiom::Pad, 480, false, {384, 140}, {5, 5, 374, 130}},
      {"iPad landscape", Idiom::Pad, 480, true, {512, 260}, {5, 5, 502, 250}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    plat::UIScreen::setUserInterfaceIdiom(c.idiom);
    plat::UIScreen::mainScreen().configure({320, c.screenHeight}, 2);
    KOVCurveViewController t;
    t.setIsHorizontaled(c.landscape);
    EXPECT_EQ(t.view()->bounds().size, c.tile);
    EXPECT_EQ(t.viewCBG()->frame(), c.frame);
    EXPECT_EQ(t.lblNote()->frame().width(), c.frame.width() / 5);
    EXPECT_EQ(t.lblNote()->center().x, c.frame.width() / 2);
    // The scale: "-40" at a tenth of the width, "Cents" to the right edge.
    const auto& labels = t.viewCents()->subviews();
    ASSERT_EQ(labels.size(), 12u);
    EXPECT_NEAR(labels[0]->center().x, c.frame.width() / 10, 1e-4);
    EXPECT_NEAR(labels[11]->frame().maxX(), c.frame.width(), 1e-4);
  }
}

// The labels take the zone of the chevron drawn at the previous tick.
TEST_F(CurveTileTest, NoteColourLagsTheChevronByOneTick) {
  struct Step {
    float cent;
    plat::Color note;
  };
  const Step steps[] = {{0, plat::Color::white(1)}, {30, plat::Color::white(1)}, {-10, C::kRed},
                        {3, C::kAmber},             {3, plat::Color::white(1)}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.cent);
    ASSERT_TRUE(tick(s.cent));
    EXPECT_EQ(tile.lblNote()->textColor(), s.note);
    EXPECT_EQ(tile.lblOct()->textColor(), s.note);
  }
  // The mark and octave sit right of the note's text.
  const double text = plat::measureText(tile.lblNote()->text(), {tile.lblNote()->font()}).width;
  EXPECT_DOUBLE_EQ(tile.lblOct()->frame().origin.x, tile.lblNote()->center().x + text / 2);
  EXPECT_EQ(tile.lblNote()->font().size, 44);
}

TEST_F(CurveTileTest, StripLightsTheSlotAndFadesWhileResultsAreRejected) {
  ASSERT_TRUE(tick(-12));
  EXPECT_EQ(slotPixel(3), quantised(C::kAmber));
  EXPECT_EQ(slotPixel(5).a, 0);  // the ribbon is not lit
  ASSERT_TRUE(tick(2));
  EXPECT_EQ(slotPixel(4), quantised(C::kGreen));  // the ribbon spans both middle slots
  EXPECT_EQ(slotPixel(5), quantised(C::kGreen));

  readings.variance = 0;  // unstable: rejected
  for (int i = 0; i < 13; ++i) {
    EXPECT_FALSE(tick(40));
    run(0.1);
  }
  EXPECT_NEAR(tile.viewTitle()->presentationAlpha(), C::kFadedAlpha, 1e-6);
  tile.viewTitle()->setNeedsDisplay();  // a redraw meanwhile draws nothing
  EXPECT_EQ(slotPixel(5).a, 0);
  EXPECT_EQ(slotPixel(9).a, 0);
  readings.variance = 100;
  ASSERT_TRUE(tick(45));
  EXPECT_EQ(tile.viewTitle()->presentationAlpha(), 1.0);
  EXPECT_EQ(slotPixel(9), quantised(C::kRed));
}

// The curve tile after a glide from -30 to +30 cents, drawn at two pixels
// per point.
TEST_F(CurveTileTest, GlideMatchesItsReferencePicture) {
  for (int i = 0; i <= 12; ++i) {
    ASSERT_TRUE(tick(-30.0f + 5.0f * static_cast<float>(i)));
    plat::renderView(*tile.view(), 2.0);  // the display draws between ticks
  }
  run(1);
  expectMatchesReference(plat::renderView(*tile.view(), 2.0), "curve-tile");
}

}  // namespace
