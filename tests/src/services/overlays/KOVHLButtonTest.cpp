/*
 * Checks the overlay buttons and image view: where a round button accepts touches, how its light
 * fades, which widgets re-mark their images at double scale, and how property keys are gathered.
 * The clock, the device idiom and the main screen are shared by the whole process, so a test that
 * changes them sets a known state again at its end.
 */
#include "services/overlays/KOVHLButton.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/RunLoop.h"
#include "services/overlays/KOV2xButton.h"
#include "services/overlays/KOV2xImageView.h"
#include "services/overlays/KOVUI2xButton.h"
#include "sys/HostTime.h"
#include "ui/UIScreen.h"

namespace {

struct Touches : KOVHLButtonDelegate {
  int down = 0, up = 0;
  void kovButtonTouchDown(KOVHLButton&) override { ++down; }
  void kovButtonTouchUp(KOVHLButton&) override { ++up; }
};

// The circle fills the 86-point square: centre (43, 43), radius 43. Point (43, 80) is 37 from the
// centre and hits; (80, 80) is about 52 away and misses, though it lies inside the frame. At width
// 80 even the corner (0, 0) hits.
TEST(KOVHLButtonTest, AnEightySixPointButtonTakesTouchesOnlyInItsCircle) {
  const struct {
    double width;
    plat::CGPoint point;
    bool hit;
  } cases[] = {
      {86, {0, 0}, false}, {86, {43, 80}, true}, {86, {43, 43}, true}, {86, {80, 80}, false}, {80, {0, 0}, true},
  };
  for (const auto& c : cases) {
    KOVHLButton button({0, 0, c.width, 86});
    EXPECT_EQ(button.hitTest(c.point) != nullptr, c.hit) << c.width << " " << c.point.x << "," << c.point.y;
  }
}

TEST(KOVHLButtonTest, TheLightFadesOncePerChangeAndTheDelegateHearsTouches) {
  plat::Clock::useVirtualTime();
  auto button = std::make_shared<KOVHLButton>(plat::CGRect{0, 0, 40, 40});
  button->setTurnOnLED(true);
  EXPECT_EQ(plat::UIView::animationsInFlight(), 1u);
  button->setTurnOnLED(true);  // the same: nothing more
  EXPECT_EQ(plat::UIView::animationsInFlight(), 1u);
  // Running the loop for 0.2 virtual seconds outlasts the fade, so the alpha can be compared
  // exactly.
  plat::RunLoop::main().runFor(0.2);
  EXPECT_EQ(button->imgHighlight().alpha(), 1.0);
  button->setTurnOnLED(false);
  plat::RunLoop::main().runFor(0.2);
  EXPECT_EQ(button->imgHighlight().alpha(), 0.0);

  Touches touches;
  button->setDelegate(&touches);
  button->sendActionsForControlEvents(plat::kControlEventTouchDown);
  // A release outside the button must reach the delegate as a touch up too, or a touch down would
  // stay unpaired.
  button->sendActionsForControlEvents(plat::kControlEventTouchUpOutside);
  EXPECT_EQ(touches.down, 1);
  EXPECT_EQ(touches.up, 1);
  plat::Clock::useRealTime();
}

// Which widgets mark their images at two pixels a point, by device.
TEST(KOV2xWidgetsTest, ReMarkImagesAtDoubleScaleByDevice) {
  // The rules differ: ui2x doubles just on a Pad with a scale 1 screen, button2x on a Pad at
  // either screen scale, imageView2x in all four rows.
  const struct {
    plat::UserInterfaceIdiom idiom;
    double screenScale;
    double ui2x, button2x, imageView2x;  // the scale each ends with
  } cases[] = {
      {plat::UserInterfaceIdiom::Phone, 2.0, 1.0, 1.0, 2.0},
      {plat::UserInterfaceIdiom::Phone, 1.0, 1.0, 1.0, 2.0},
      {plat::UserInterfaceIdiom::Pad, 1.0, 2.0, 2.0, 2.0},
      {plat::UserInterfaceIdiom::Pad, 2.0, 1.0, 2.0, 2.0},
  };
  for (const auto& c : cases) {
    plat::UIScreen::setUserInterfaceIdiom(c.idiom);
    plat::UIScreen::mainScreen().configure({320, 480}, c.screenScale);
    const plat::Image bitmap(40, 40, 1.0);
    KOVUI2xButton ui;
    ui.setImage(bitmap);
    ui.awakeFromLayout();
    KOV2xButton button;
    button.setImage(bitmap, plat::kControlStateSelected);
    button.awakeFromLayout();
    KOV2xImageView imageView;
    imageView.setImage(bitmap);
    imageView.awakeFromLayout();
    EXPECT_EQ(ui.imageForState(plat::kControlStateNormal).scale(), c.ui2x) << int(c.idiom) << " " << c.screenScale;
    EXPECT_EQ(button.imageForState(plat::kControlStateSelected).scale(), c.button2x);
    EXPECT_EQ(imageView.image().scale(), c.imageView2x);
    // The pixel count stays 40 while the scale becomes 2: the bitmap is not resampled, it now
    // measures 20 points.
    EXPECT_EQ(imageView.image().pixelWidth(), 40);
  }
  plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Phone);
  plat::UIScreen::mainScreen().configure({320, 480}, 2.0);
}

TEST(KOV2xWidgetsTest, PropertyKeysListTheSubclassFirstAndLeaveOutUnbackedReadOnlyOnes) {
  struct Tinted : KOV2xImageView {
    std::vector<std::vector<KOVDeclaredProperty>> declaredProperties() const override {
      auto tables = KOV2xImageView::declaredProperties();
      // The new table goes in front of the inherited ones, and propertyKeys() keeps that order.
      // The entry for shade is read-only with an empty variable name and drops out, so glow moves
      // up to index 1.
      tables.insert(tables.begin(), {{"tint", false, "_tint"}, {"shade", true, ""}, {"glow", true, "glow"}});
      return tables;
    }
  };
  const std::vector<std::string> keys = Tinted().propertyKeys();
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys[0], "tint");
  EXPECT_EQ(keys[1], "glow");  // read-only but backed by a variable of its name
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "shade"), 0);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "window"), 0);  // read-only, no variable
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "superview"), 1);
}

}  // namespace
