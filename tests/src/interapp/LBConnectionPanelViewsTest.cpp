// The connection panel's drawn pieces: the panel view, inset, divider and
// window, the engraved and masked icons, and the pictures of the apps'
// buttons and tiles and of ports, against reference pictures and probes.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/Home.h"
#include "graphics/GraphicsContext.h"
#include "interapp/LBEmbeddedImages.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPeerResourceManager.h"
#include "interapp/LBPort.h"
#include "interapp/panel/LBConnectionPanelImages.h"
#include "interapp/panel/LBConnectionPanelViews.h"
#include "interapp/panel/LBLinkbusConnectionPanelWindow.h"
#include "support/DBTestSupport.h"
#include "support/LBPanelTestSupport.h"
#include "testsupport/ReferencePicture.h"
#include "ui/UIScreen.h"
#include "ui/ViewRenderer.h"

namespace {

using plat::CGRect;
using plat::Color;

// The name must be a string literal, as it is joined to the folder at compile time. An empty
// result means the pictures agree; a failure is reported without ending the test, so the remaining
// pictures are still compared. The do-while makes the macro a single statement.
#define EXPECT_MATCHES_REFERENCE(picture, name)                                                        \
  do {                                                                                                 \
    bool wrote_ = false;                                                                               \
    const std::string problem_ = testsupport::compareWithReference(picture, "interapp/" name, wrote_); \
    if (wrote_) std::printf("wrote the reference %s\n", name);                                         \
    EXPECT_EQ(problem_, "") << name;                                                                   \
  } while (0)

// Pictures at the phone's double scale, the screen restored afterwards.
class LBConnectionPanelTest : public ::testing::Test {
 protected:
  // The screen is shared by the whole process, so its size and scale are kept here for TearDown;
  // only the scale changes.
  void SetUp() override {
    points_ = plat::UIScreen::mainScreen().bounds().size;
    scale_ = plat::UIScreen::mainScreen().scale();
    plat::UIScreen::mainScreen().configure(points_, 2.0);
  }
  void TearDown() override { plat::UIScreen::mainScreen().configure(points_, scale_); }

  // A white shape on a clear ground: a disc with a square notch.
  static plat::Image icon(double side, double scale = 2.0) {
    // The image is sized in pixels but drawn in points: a side of 20 at scale 2 gives 40 by 40
    // pixels.
    plat::Image image(int(side * scale), int(side * scale), scale);
    plat::GraphicsContext ctx(image);
    ctx.setFillColor(Color{1, 1, 1, 1});
    ctx.fillEllipseInRect({1, 1, side - 2, side - 2});
    // The notch takes the right half of the top quarter, for a side of 20 the rectangle from (10,
    // 0) to (20, 5). It makes the shape uneven, so that a flipped or mirrored result would show.
    ctx.clearRect({side / 2, 0, side / 2, side / 4});
    return image;
  }
  // A coloured picture for an app's icon.
  static plat::Image appIcon() {
    // 114 pixels at scale 2 are the 57 points filled below, so the ground covers the picture to
    // its borders.
    plat::Image image(114, 114, 2.0);
    plat::GraphicsContext ctx(image);
    ctx.setFillColor(Color{0.85, 0.2, 0.1, 1});
    ctx.fillRect({0, 0, 57, 57});
    ctx.setFillColor(Color{1, 0.9, 0.2, 1});
    ctx.fillEllipseInRect({14, 14, 29, 29});
    return image;
  }
  // Makes a view that is in no window; renderView draws it directly. The edge is a plain number,
  // so that a test can also pass one that does not exist.
  static std::shared_ptr<LBLinkbusConnectionPanelView> panel(int32_t edge, CGRect frame, bool tab = false) {
    auto view = std::make_shared<LBLinkbusConnectionPanelView>(frame);
    view->setHandleTabMode(tab);
    view->setPosition(edge);
    return view;
  }
  // True for an opaque grey: each channel must be within the tolerance of the same level. With 0.5
  // and 0.06 that is 0.44 to 0.56. The check on alpha keeps clear or half-clear pixels from
  // passing as dark ones.
  static bool near(const Color& c, double level, double tolerance = 0.03) {
    return std::abs(c.r - level) <= tolerance && std::abs(c.g - level) <= tolerance &&
           std::abs(c.b - level) <= tolerance && c.a > 0.97;
  }

  dbtest::HomeFixture home;
  plat::CGSize points_;
  double scale_ = 1;
};

TEST_F(LBConnectionPanelTest, PanelViewsMatchTheirReferencePictures) {
  EXPECT_MATCHES_REFERENCE(plat::renderView(*panel(LBPanelEdgeRight, {0, 0, 70, 220}), 2), "panel-right.png");
  EXPECT_MATCHES_REFERENCE(plat::renderView(*panel(LBPanelEdgeLeft, {0, 0, 70, 220}), 2), "panel-left.png");
  EXPECT_MATCHES_REFERENCE(plat::renderView(*panel(LBPanelEdgeBottom, {0, 0, 220, 70}), 2), "panel-bottom.png");
  EXPECT_MATCHES_REFERENCE(plat::renderView(*panel(LBPanelEdgeRight, {0, 0, 30, 50}, true), 2), "panel-handle-tab.png");
  auto inset = std::make_shared<LBLinkbusConnectionPanelInsetView>(CGRect{0, 0, 60, 140});
  EXPECT_MATCHES_REFERENCE(plat::renderView(*inset, 2), "inset-side.png");
  inset->setPosition(LBPanelEdgeBottom);
  inset->setFrame({0, 0, 160, 57});
  // The inset has already been drawn in its side form, so it is marked for drawing again before
  // the second picture is taken.
  inset->setNeedsDisplay();
  EXPECT_MATCHES_REFERENCE(plat::renderView(*inset, 2), "inset-bottom.png");
  auto divider = std::make_shared<LBLinkbusConnectionPanelDivider>(CGRect{0, 0, 4, 40});
  EXPECT_MATCHES_REFERENCE(plat::renderView(*divider, 2), "divider.png");
}

// Looks at single pixels at scale 1, where one point is one pixel, so the numbers below are also
// the view's own coordinates.
TEST_F(LBConnectionPanelTest, TheGripIsFourByFourDotsAndOnlyTheSidesHaveGripAndSeparator) {
  const auto right = plat::renderView(*panel(LBPanelEdgeRight, {0, 0, 60, 200}), 1);
  // The scan stops at y 45, before the separator at 49, so that only the grip's grey can be
  // counted.
  int dots = 0;
  for (int y = 0; y < 45; ++y)
    for (int x = 0; x < 50; ++x)
      if (near(right.pixel(x, y), 0.5, 0.06)) {
        ++dots;
        // Dots are 2 by 2 pixels, 7 apart across and 5 down, starting at (14, 17). The lower
        // bounds are needed too: for x 13 the remainder is -1, which would pass the test for at
        // most 1.
        EXPECT_TRUE((x - 14) % 7 <= 1 && x >= 14 && x <= 36 && (y - 17) % 5 <= 1 && y >= 17 && y <= 33)
            << x << "," << y;
      }
  // The scan above catches grey pixels outside the pattern; the count of 64 catches missing ones
  // inside it.
  EXPECT_EQ(dots, 16 * 4);
  for (int x : {14, 21, 28, 35})
    for (int y : {17, 22, 27, 32}) EXPECT_TRUE(near(right.pixel(x, y), 0.5, 0.06)) << x << "," << y;
  // The separator: dark at y 49, light at 50.
  EXPECT_LT(right.pixel(30, 49).r, right.pixel(30, 47).r - 0.1);
  EXPECT_GT(right.pixel(30, 50).r, right.pixel(30, 52).r + 0.05);
  // The rounded corner at the top left is clipped away.
  EXPECT_LT(right.pixel(0, 0).a, 0.1);

  // The same probes as for the side panel must now find no dots, and the rows 47 and 49, which
  // differ by more than 0.1 there, must be almost equal.
  const auto bottom = plat::renderView(*panel(LBPanelEdgeBottom, {0, 0, 200, 60}), 1);
  for (int x : {14, 21, 28, 35}) EXPECT_FALSE(near(bottom.pixel(x, 17), 0.5, 0.06)) << x;
  EXPECT_NEAR(bottom.pixel(100, 49).r, bottom.pixel(100, 47).r, 0.03);

  // In handle-tab mode the grip fills the bounds inset by 5, without separator.
  const auto tab = plat::renderView(*panel(LBPanelEdgeRight, {0, 0, 30, 60}, true), 1);
  EXPECT_TRUE(near(tab.pixel(11, 7), 0.5, 0.06));
  EXPECT_TRUE(near(tab.pixel(18, 52), 0.5, 0.06));
  EXPECT_NEAR(tab.pixel(15, 49).r, tab.pixel(15, 47).r, 0.04);
}

TEST_F(LBConnectionPanelTest, AnUnknownEdgeDrawsTheGradientWithoutOutlineOrRim) {
  // The same size is drawn for an unknown edge and for the right one, so that differences between
  // them come from the edge alone.
  const auto unknown = plat::renderView(*panel(5, {0, 0, 60, 200}), 1);
  const auto right = plat::renderView(*panel(LBPanelEdgeRight, {0, 0, 60, 200}), 1);
  EXPECT_TRUE(near(unknown.pixel(0, 0), 0.9, 0.03));     // no corner clipped
  EXPECT_TRUE(near(unknown.pixel(59, 199), 0.7, 0.03));  // the gradient's far end
  // No white highlight along the top, no shade at the bottom.
  EXPECT_TRUE(near(unknown.pixel(55, 1), 0.9, 0.02));
  // The right edge's panel must be lighter here and darker near the bottom than the plain
  // gradient, which shows that the rim is really missing above and not just too faint to notice.
  EXPECT_GT(right.pixel(55, 1).r, unknown.pixel(55, 1).r + 0.03);
  EXPECT_LT(right.pixel(55, 198).r, unknown.pixel(55, 198).r - 0.03);
}

TEST_F(LBConnectionPanelTest, MasksTakeTheFirstByteOfEachPixel) {
  // The mask is counted in pixels whatever the scale: 6 by 4 gives 24 samples of one byte. A clear
  // image has only zero bytes, which inverting turns into 255.
  const plat::Image clear(6, 4, 2.0);
  for (const bool invert : {false, true}) {
    const plat::ImageMask mask = LBCreateMaskImage(clear, invert);
    EXPECT_EQ(mask.width, 6);
    EXPECT_EQ(mask.height, 4);
    ASSERT_EQ(mask.samples.size(), 24u);
    for (const uint8_t sample : mask.samples) EXPECT_EQ(sample, invert ? 255 : 0);
  }
  // Blue, premultiplied: a half-transparent blue pixel gives 128 or so;
  // a red one 0.
  plat::Image colours(2, 1);
  {
    plat::GraphicsContext ctx(colours);
    ctx.setFillColor(Color{0, 0, 1, 0.5});
    ctx.fillRect({0, 0, 1, 1});
    ctx.setFillColor(Color{1, 0, 0, 1});
    ctx.fillRect({1, 0, 1, 1});
  }
  const plat::ImageMask mask = LBCreateMaskImage(colours, false);
  EXPECT_NEAR(mask.samples[0], 128, 1);
  // The red pixel is fully opaque and still gives 0, so the mask follows neither alpha nor
  // brightness. A white shape on a clear ground works as an icon because its blue byte equals its
  // alpha.
  EXPECT_EQ(mask.samples[1], 0);
}

// Checks size and colour by probes as well as by picture, so a failure tells whether the canvas,
// the fill or the shadow has changed.
TEST_F(LBConnectionPanelTest, EngravedIconsAreTheShapeInTheirColourOnALargerCanvas) {
  const plat::Image engraved = LBEngravedImage(icon(20));
  // The canvas is 4 points larger each way than the icon of 20, and the scale is kept, so the
  // result is 48 pixels wide. Probes below are in pixels: (16, 28) is the point (8, 14), in the
  // left half and so clear of the notch.
  EXPECT_EQ(engraved.size().width, 24);
  EXPECT_EQ(engraved.size().height, 24);
  EXPECT_EQ(engraved.scale(), 2.0);
  EXPECT_MATCHES_REFERENCE(engraved, "engraved.png");
  // Inside the shape, away from its rims: grey 0.5; outside: clear.
  EXPECT_TRUE(near(engraved.pixel(16, 28), 0.5, 0.03));
  EXPECT_LT(engraved.pixel(2, 2).a, 0.05);
  // The optional colour replaces the grey of the fill; the same pixel is read as before.
  const plat::Image red = LBEngravedImage(icon(20), Color{1, 0, 0, 1});
  const Color c = red.pixel(16, 28);
  EXPECT_GT(c.r, 0.95);
  EXPECT_LT(c.g, 0.05);
  // Along the shape's upper edge the inner shadow darkens it.
  EXPECT_LT(engraved.pixel(16, 9).r, 0.42);
}

TEST_F(LBConnectionPanelTest, ResizingToTheSameSizeKeepsTheImage) {
  const plat::Image image = icon(20);
  EXPECT_EQ(LBImageResizedToSize(image, {20, 20}).bytes(), image.bytes());
  // The target is not square though the source is: the image is stretched to the exact size asked
  // for, not fitted inside it.
  const plat::Image smaller = LBImageResizedToSize(image, {10, 12});
  EXPECT_NE(smaller.bytes(), image.bytes());
  EXPECT_EQ(smaller.size().width, 10);
  EXPECT_EQ(smaller.size().height, 12);
  const plat::Image port = LBDefaultPortIcon();
  EXPECT_EQ(port.size().width, 16);
  // The icon is 32 pixels wide, so the probes go up its middle column from the centre to the top.
  EXPECT_GT(port.pixel(16, 16).a, 0.9);  // the dot
  EXPECT_LT(port.pixel(16, 7).a, 0.1);   // the gap
  EXPECT_GT(port.pixel(16, 1).a, 0.9);   // the ring
}

TEST_F(LBConnectionPanelTest, ButtonsTilesAndPortsMatchTheirReferencePictures) {
  const auto withIcon = LBPeer::localStandInPeerWithName("Tuner", "");
  const auto without = LBPeer::localStandInPeerWithName("Plain", "");
  auto& manager = LBPeerResourceManager::sharedManager();
  // The folder has to exist before the picture can be written into it under the app's resource 1.
  std::filesystem::create_directories(manager.cachePath());
  ASSERT_TRUE(appIcon().writePNG(manager.pathForResourceWithID(1, *withIcon)));
  // Waits for the icon to be decoded; drawing earlier could give the picture of an app without an
  // icon, and the comparison would then fail for the wrong reason.
  lbtest::awaitDecodedIcons(*withIcon, {1});
  ASSERT_FALSE(withIcon->icon().isNull());

  const plat::Image button = LBConnectionPanelImages::buttonImageForPeer(*withIcon);
  EXPECT_EQ(button.size().width, 48);
  EXPECT_EQ(button.size().height, 48);
  EXPECT_MATCHES_REFERENCE(button, "button-icon.png");
  // The second app has no picture stored, so this covers the drawing for an app without an icon.
  EXPECT_MATCHES_REFERENCE(LBConnectionPanelImages::buttonImageForPeer(*without), "button-plain.png");
  const plat::Image tile = LBConnectionPanelImages::indicatorImageForPeer(*withIcon);
  EXPECT_EQ(tile.size().width, 42);
  EXPECT_EQ(tile.size().height, 43);
  EXPECT_MATCHES_REFERENCE(tile, "indicator-icon.png");
  EXPECT_MATCHES_REFERENCE(LBConnectionPanelImages::indicatorImageForPeer(*without), "indicator-plain.png");

  LBPort port(nullptr, "Out", "Out", LBPortTypeOutput);
  const plat::Image plainPort = LBConnectionPanelImages::portImageForPort(port);
  // The image is 64 pixels wide, so (32, 32) is its centre, covered while the port has no icon of
  // its own.
  EXPECT_GT(plainPort.pixel(32, 32).a, 0.95);  // the disc, whole
  port.setIcon(icon(16));
  // Drawn again from the same port after its icon has changed, so the earlier picture must not be
  // returned.
  const plat::Image cut = LBConnectionPanelImages::portImageForPort(port);
  EXPECT_EQ(cut.size().width, 32);
  EXPECT_MATCHES_REFERENCE(cut, "port.png");
  // The icon is 32 pixels wide within the 64. Placed in the middle it covers 16 to 48, so x 28 is
  // inside its disc and left of the notch, while x 60 below lies outside it.
  EXPECT_LT(cut.pixel(28, 36).a, 0.05);  // the icon's shape cut out of the disc
  EXPECT_GT(cut.pixel(60, 32).a, 0.95);  // the ring stays
}

TEST_F(LBConnectionPanelTest, TheHubIsAlwaysDrawnWithItsOwnIcon) {
  const auto hub = LBPeer::localStandInPeerWithName("Linkbus Hub", "");
  const auto other = LBPeer::localStandInPeerWithName("Hub", "");
  auto& manager = LBPeerResourceManager::sharedManager();
  std::filesystem::create_directories(manager.cachePath());
  // Gives the hub a stored picture of its own, red and yellow, so that the test would notice if
  // that were drawn in place of the embedded one.
  ASSERT_TRUE(appIcon().writePNG(manager.pathForResourceWithID(1, *hub)));
  const plat::Image hubTile = LBConnectionPanelImages::indicatorImageForPeer(*hub);
  const plat::Image expected = LBEmbeddedImageNamed("Linkbus-Icon.png");
  // Below the gloss, the tile shows the embedded icon, not the app's own.
  const Color shown = hubTile.pixel(42, 60), icon = expected.pixel(57, 80);
  // The two probes are the same place in proportion: 42 of the tile's 84 pixels across is 57 of
  // 114, and 60 of 86 down is about 80 of 114. The tolerance leaves room for scaling.
  EXPECT_NEAR(shown.r, icon.r, 0.05);
  EXPECT_NEAR(shown.g, icon.g, 0.05);
  EXPECT_NEAR(shown.b, icon.b, 0.05);
  // An app named just "Hub" must look different, so the special case needs more than that word in
  // the name.
  EXPECT_GT(plat::largestDifference(hubTile, LBConnectionPanelImages::indicatorImageForPeer(*other)), 32);
}

TEST_F(LBConnectionPanelTest, ThePanelWindowPassesTouchesOnAndNeverStaysKey) {
  auto app = std::make_shared<plat::UIWindow>(CGRect{0, 0, 320, 480});
  app->makeKeyAndVisible();
  auto panelWindow = std::make_shared<LBLinkbusConnectionPanelWindow>(CGRect{0, 0, 320, 480});
  // Above the app's window, which has the same size, so the touches below reach the app only if
  // the panel's window lets them through.
  panelWindow->setWindowLevel(plat::kWindowLevelStatusBar);
  auto view = panel(LBPanelEdgeRight, {250, 100, 70, 200});
  panelWindow->addSubview(view);
  panelWindow->makeKeyAndVisible();
  // The panel's window was the last to ask to be key, yet the app's window still is, so the app
  // keeps its keyboard input.
  EXPECT_EQ(plat::UIWindow::keyWindow(), app.get());

  plat::CGPoint inWindow;
  // The first point lies left of the view, which starts at x 250, and goes to the window beneath;
  // the second lies inside the view and is taken by the panel's window.
  EXPECT_EQ(plat::UIWindow::windowTakingTouch({100, 200}, &inWindow), app.get());
  EXPECT_EQ(plat::UIWindow::windowTakingTouch({280, 200}, &inWindow), panelWindow.get());
  // In the view's own coordinates this is (30, 20), among the grip's dots, so the handle takes the
  // touch and not the panel view around it.
  EXPECT_EQ(panelWindow->hitTest({280, 120}), view->handleView().get());
  EXPECT_EQ(panelWindow->hitTest({10, 10}), nullptr);
  // Takes the window off the screen before the test ends, so it does not stand above the windows
  // of later tests.
  panelWindow->setHidden(true);
}

}  // namespace
