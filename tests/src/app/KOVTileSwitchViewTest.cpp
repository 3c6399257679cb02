/*
 * Tests the tile chooser through its elements: where they land for each screen size and
 * orientation, which one is enlarged, what a tap stores and posts, and how the open chooser is
 * drawn. The fixture observes the chosen-tile notification and records each arrival relative to a
 * start time that a test can reset. Opening and hiding are animated, so each test runs time
 * forward before it reads the resulting positions or visibility.
 */
#include "app/displays/KOVTileSwitchView.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/KOVSettings.h"
#include "app/displays/KOVTileSwitchElements.h"
#include "foundation/NotificationCenter.h"
#include "graphics/Image.h"
#include "support/AppTest.h"
#include "sys/HostTime.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UIScreen.h"
#include "ui/ViewRenderer.h"

namespace {

struct TileSwitchTest : AppViewTest {
  TileSwitchTest() { settleSeconds = 5; }
  void SetUp() override {
    AppViewTest::SetUp();
    token = plat::NotificationCenter::defaultCenter().addObserverForName(
        kTileSwitchChoosed, nullptr, [this](const plat::Notification&) {
          posted.push_back(plat::hostTimeSeconds() - start);
        });
  }
  // The observer captures this fixture, so it is removed by its token before the fixture goes
  // away.
  void TearDown() override {
    plat::NotificationCenter::defaultCenter().removeObserver(token);
    AppViewTest::TearDown();
  }
  // Each element's untransformed frame, to one decimal.
  static plat::CGRect placed(const KOVTileSwitchElements& e) {
    // Works from centre and bounds because the enlarged element's frame would include its
    // transform. Rounding to a tenth lets thirds be written briefly in the table: 17.33 compares
    // as 17.3.
    auto r = [](double v) { return std::round(v * 10) / 10; };
    const plat::CGSize s = e.bounds().size;
    return {r(e.center().x - s.width / 2), r(e.center().y - s.height / 2), r(s.width), r(s.height)};
  }
  static void tap(KOVTileSwitchElements& e) {
    // Relies on the button being the element's first subview.
    auto* button = dynamic_cast<plat::UIButton*>(e.subviews().front().get());
    button->sendActionsForControlEvents(plat::kControlEventTouchUpInside);
  }
  static bool enlarged(const KOVTileSwitchElements& e) { return e.transform().a > 1; }

  plat::NotificationCenter::Token token;
  std::vector<double> posted;
  double start = plat::hostTimeSeconds();
};

// Elements park above the view, then fly into their places.
TEST_F(TileSwitchTest, OpeningFliesTheElementsIntoTheirGrid) {
  struct Case {
    const char* screen;
    double height;
    bool landscape;
    std::vector<double> xs, ys;
    plat::CGSize size;
  };
  // Each element is centred in an equal cell of the screen. In 480-point portrait six rows are 80
  // high, so y starts at (80 - 72) / 2 = 4; in 568-point landscape two columns are 284 wide, so x
  // is (284 - 184) / 2 = 50, then 334.
  const Case cases[] = {
      {"3.5-inch portrait", 480, false, {77.2}, {4, 84, 164, 244, 324, 404}, {165.6, 72}},
      {"3.5-inch landscape", 480, true, {37.2, 277.2}, {17.3, 124, 230.7}, {165.6, 72}},
      {"4-inch portrait", 568, false, {68}, {7.3, 102, 196.7, 291.3, 386, 480.7}, {184, 80}},
      {"4-inch landscape", 568, true, {50, 334}, {13.3, 120, 226.7}, {184, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    plat::UIScreen::mainScreen().configure({320, c.height}, 2);
    auto chooser = std::make_shared<KOVTileSwitchView>(plat::CGRect{0, 0, 320, c.height});
    EXPECT_TRUE(chooser->isHidden());
    EXPECT_EQ(chooser->element(2)->frame().origin.y, KOVTileSwitchView::kParkedY);
    chooser->showSelections(c.landscape);
    EXPECT_FALSE(chooser->isHidden());
    run(0.3);  // parked first
    // The presentation value is what is drawn now; it is a centre, so half the height is added to
    // the parked top edge.
    EXPECT_EQ(chooser->element(5)->presentationCenter().y, KOVTileSwitchView::kParkedY + c.size.height / 2);
    run(0.35);
    for (int32_t i = 0; i < KOVTileSwitchView::kElements; ++i) {
      // Landscape fills row by row in two columns: element 5 is in row 2, column 1.
      const size_t row = c.landscape ? size_t(i / 2) : size_t(i), column = c.landscape ? size_t(i % 2) : 0;
      EXPECT_EQ(placed(*chooser->element(i)), (plat::CGRect{c.xs[column], c.ys[row], c.size.width, c.size.height}))
          << i;
    }
  }
}

TEST_F(TileSwitchTest, TheCurrentTileIsEnlargedAndATapChoosesAnother) {
  auto chooser = std::make_shared<KOVTileSwitchView>(plat::CGRect{0, 0, 320, 480});
  KOVSettings& settings = KOVSettings::defaultSettings();
  settings.setTilesIndex(1);
  chooser->showSelections(false);
  run(1);
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(enlarged(*chooser->element(i)), i == 1) << i;
    EXPECT_FALSE(chooser->element(i)->imgView()->image().isNull()) << i;
  }
  EXPECT_DOUBLE_EQ(chooser->element(1)->transform().a, 1.2);  // after the bounce

  // Two taps within 0.4 s: both post, 0.4 s after each; the last one counts.
  start = plat::hostTimeSeconds();
  tap(*chooser->element(3));
  EXPECT_EQ(settings.tilesIndex(), 3);
  EXPECT_TRUE(chooser->element(3)->selected());
  EXPECT_FALSE(chooser->element(1)->selected());
  run(0.2);
  tap(*chooser->element(4));
  run(1);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_NEAR(posted[0], 0.4, 1e-6);
  // The second tap came at 0.2 s, so its own 0.4 s delay ends at 0.6 s; it does not cancel the
  // first post.
  EXPECT_NEAR(posted[1], 0.6, 1e-6);
  EXPECT_EQ(settings.tilesIndex(), 4);
  EXPECT_EQ(chooser->element(1)->transform().a, 1.0);

  chooser->hideSelections();
  run(0.35);
  EXPECT_TRUE(chooser->isHidden());
  EXPECT_EQ(chooser->element(0)->frame().origin.y, KOVTileSwitchView::kParkedY);
}

// The open chooser on a 3.5-inch portrait screen, drawn at two pixels per
// point.
TEST_F(TileSwitchTest, OpenChooserMatchesItsReferencePicture) {
  KOVSettings::defaultSettings().setTilesIndex(3);
  auto chooser = std::make_shared<KOVTileSwitchView>(plat::CGRect{0, 0, 320, 480});
  chooser->setBackgroundColor(plat::Color::rgb255(20, 20, 22));
  chooser->showSelections(false);
  run(1.5);
  expectMatchesReference(plat::renderView(*chooser, 2.0), "tile-chooser");
}

}  // namespace
