// The connection panel on the virtual clock, with a controller of the
// test's own: its window and frames per edge and orientation, showing and
// hiding as connections come and go, the peek, edge changes, the delegate,
// rotation, the content's layout, the buttons' actions, and pictures of it.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ApplicationNotifications.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "graphics/GraphicsContext.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPeerResourceHost.h"
#include "interapp/LBPeerResourceManager.h"
#include "interapp/LBPort.h"
#include "interapp/LBTrigger.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "interapp/panel/LBButton.h"
#include "interapp/panel/LBConnectionPanelController.h"
#include "interapp/panel/LBDrag.h"
#include "interapp/panel/LBLinkbusConnectionPanel.h"
#include "interapp/panel/LBLinkbusConnectionPanelWindow.h"
#include "support/DBTestSupport.h"
#include "support/LBPanelTestSupport.h"
#include "sys/HostTime.h"
#include "testsupport/ReferencePicture.h"
#include "ui/UIApplication.h"
#include "ui/UIScreen.h"
#include "ui/UIScrollView.h"
#include "ui/ViewRenderer.h"

namespace {

using lbtest::PanelFixture;
using plat::CGRect;
using plat::CGSize;
using O = plat::InterfaceOrientation;

using lbtest::run;

// --- Geometry

struct GeometryCase {
  // Becomes the suffix of the test's name through the lambda at each INSTANTIATE call, so it must
  // be unique within its list and made of letters, digits or underscores.
  const char* name;
  O orientation;
  // 0 is the right edge, 1 the left and 2 the bottom; another value such as 7 is expected to
  // behave as 0.
  int32_t edge;
  // In the coordinates of the screen, which stay those of the 320 by 480 portrait shape in the
  // first suite even when the interface is turned.
  CGRect windowFrame;
  // In the window's own, possibly turned, coordinates: a landscape strip with a frame of 320 by 70
  // has bounds of 70 by 320 for a side edge.
  CGSize windowBounds;
  // An input, not a result: the panel view's size handed to frameForViewWithSize.
  CGSize viewSize;
  // Where a view of that size rests inside the window's bounds: touching the edge on one axis and
  // centred on the other.
  CGRect rest;
};

class LBConnectionPanelGeometry : public PanelFixture, public ::testing::WithParamInterface<GeometryCase> {};

// Checks the frames as pure calculations first, then on the real window once a connection has made
// it. For PortraitRight the strip starts at 320 - 70 = 250, and a 50 by 200 view rests at x 70 -
// 50 = 20 and y (480 - 200) / 2 = 140.
TEST_P(LBConnectionPanelGeometry, TheWindowIsAStripAlongTheEdgeAndTheViewRestsFlushInItsMiddle) {
  const GeometryCase& c = GetParam();
  plat::UIApplication::sharedApplication().setStatusBarOrientation(c.orientation);
  panel->setPosition(c.edge);
  // setPosition takes effect on a later turn of the loop, so without this turn the frames would
  // still be those of the old edge.
  run(0);
  EXPECT_EQ(panel->frameForWindow(), c.windowFrame);
  connect();
  ASSERT_TRUE(panel->window());
  EXPECT_EQ(panel->window()->frame(), c.windowFrame);
  EXPECT_EQ(panel->window()->bounds().size, c.windowBounds);
  EXPECT_EQ(panel->frameForViewWithSize(c.viewSize), c.rest);
  // The hidden place is the rest moved outwards by the view's own extent, which puts it just past
  // the strip: at the right from x 20 to 70, at the left from 0 to -50, at the bottom from y 20 to
  // 70. Unknown edges take the last branch, like the right.
  const CGRect out = c.edge == 1   ? c.rest.offsetBy(-c.viewSize.width, 0)
                    : c.edge == 2 ? c.rest.offsetBy(0, c.viewSize.height)
                                  : c.rest.offsetBy(c.viewSize.width, 0);
  EXPECT_EQ(panel->offScreenFrame(c.rest), out);
}

// The two sizes of 201 pin down the rounding: (320 - 201) / 2 is 59.5 and must give 60, and (480 -
// 201) / 2 is 139.5 and must give 140, so the view stands on whole points.
INSTANTIATE_TEST_SUITE_P(
    EdgesAndOrientations, LBConnectionPanelGeometry,
    ::testing::Values(
        GeometryCase{"PortraitRight", O::Portrait, 0, {250, 0, 70, 480}, {70, 480}, {50, 200}, {20, 140, 50, 200}},
        GeometryCase{"PortraitLeft", O::Portrait, 1, {0, 0, 70, 480}, {70, 480}, {50, 200}, {0, 140, 50, 200}},
        GeometryCase{"PortraitBottom", O::Portrait, 2, {0, 410, 320, 70}, {320, 70}, {201, 50}, {60, 20, 201, 50}},
        GeometryCase{"UpsideDownRight", O::PortraitUpsideDown, 0, {0, 0, 70, 480}, {70, 480}, {50, 201}, {20, 140, 50, 201}},
        GeometryCase{"LandscapeLeftRight", O::LandscapeLeft, 0, {0, 0, 320, 70}, {70, 320}, {50, 200}, {20, 60, 50, 200}},
        GeometryCase{"LandscapeLeftLeft", O::LandscapeLeft, 1, {0, 410, 320, 70}, {70, 320}, {50, 200}, {0, 60, 50, 200}},
        GeometryCase{"LandscapeLeftBottom", O::LandscapeLeft, 2, {250, 0, 70, 480}, {480, 70}, {200, 50}, {140, 20, 200, 50}},
        GeometryCase{"LandscapeRightRight", O::LandscapeRight, 0, {0, 410, 320, 70}, {70, 320}, {50, 200}, {20, 60, 50, 200}},
        GeometryCase{"OtherEdgeCountsAsRight", O::Portrait, 7, {250, 0, 70, 480}, {70, 480}, {50, 200}, {20, 140, 50, 200}}),
    [](const auto& info) { return std::string(info.param.name); });

// A desktop window turns by taking the landscape shape, its interface
// upright: the strip stands unturned along the window's own edge, and an
// edge drag counts from that edge.
class LBConnectionPanelUprightGeometry : public PanelFixture, public ::testing::WithParamInterface<GeometryCase> {};

// The same table type as above, but the frames now count in a 480 by 320 window: the right strip
// starts at 480 - 70 = 410, the bottom one at 320 - 70 = 250.
TEST_P(LBConnectionPanelUprightGeometry, TheStripStandsUnturnedAtTheReshapedWindowsEdge) {
  const GeometryCase& c = GetParam();
  // The window takes its landscape shape before the orientation is announced, so the panel finds
  // the new shape when it works out its strip. That shape is what sets these cases apart from the
  // turned ones above, which have the same orientations.
  appWindow->setFrame({0, 0, 480, 320});
  plat::UIApplication::sharedApplication().setStatusBarOrientation(c.orientation);
  panel->setPosition(c.edge);
  run(0);
  EXPECT_EQ(panel->frameForWindow(), c.windowFrame);
  // The panel needs an app besides the test's own peer to have a button to show; the view measured
  // further down is the real one, not one of the table's size.
  controller.peers = {&controller.selfPeer(), addStandIn("Synth")};
  connect();
  ASSERT_TRUE(panel->window());
  EXPECT_EQ(panel->window()->frame(), c.windowFrame);
  EXPECT_EQ(panel->window()->bounds().size, c.windowBounds);
  // A default transform is expected here, where the turned suite's landscape windows need a
  // quarter turn to get from bounds to frame.
  EXPECT_EQ(panel->window()->transform(), plat::CGAffineTransform{});
  EXPECT_EQ(panel->frameForViewWithSize(c.viewSize), c.rest);
  run(1);
  ASSERT_TRUE(panel->existingView());
  // The panel at rest, on the screen: flush with the window's edge.
  const CGRect onScreen = panel->existingView()
                             ->convertRectToView(panel->existingView()->bounds(), nullptr)
                             .offsetBy(c.windowFrame.minX(), c.windowFrame.minY());
  // The view's rectangle was converted to window coordinates and then moved by the window's
  // origin. With a view 50 wide at the right edge that gives 20 + 50 + 410 = 480, the window's far
  // side.
  EXPECT_TRUE(c.edge == 1   ? onScreen.minX() == 0
              : c.edge == 2 ? onScreen.maxY() == 320
                            : onScreen.maxX() == 480)
      << onScreen.minX() << "," << onScreen.minY() << " " << onScreen.width() << "x" << onScreen.height();
}

// Frame and bounds have the same size in each row, since nothing is turned, and both landscape
// orientations give the same strip at the right edge.
INSTANTIATE_TEST_SUITE_P(
    EdgesAndOrientations, LBConnectionPanelUprightGeometry,
    ::testing::Values(
        GeometryCase{"LandscapeLeftRight", O::LandscapeLeft, 0, {410, 0, 70, 320}, {70, 320}, {50, 200}, {20, 60, 50, 200}},
        GeometryCase{"LandscapeLeftLeft", O::LandscapeLeft, 1, {0, 0, 70, 320}, {70, 320}, {50, 200}, {0, 60, 50, 200}},
        GeometryCase{"LandscapeLeftBottom", O::LandscapeLeft, 2, {0, 250, 480, 70}, {480, 70}, {200, 50}, {140, 20, 200, 50}},
        GeometryCase{"LandscapeRightRight", O::LandscapeRight, 0, {410, 0, 70, 320}, {70, 320}, {50, 200}, {20, 60, 50, 200}}),
    [](const auto& info) { return std::string(info.param.name); });

// The transform must include a shift as well as a turn, so that the turned screen starts at the
// origin again and has no negative coordinates.
TEST(LBConnectionPanelTransform, TurnsTheScreenIntoTheInterfaceFromTheOrigin) {
  const CGRect screen{0, 0, 320, 480};
  for (O o : {O::LandscapeLeft, O::LandscapeRight})
    EXPECT_EQ(LBLinkbusConnectionPanel::screenTransformForOrientation(o).applyToRect(screen), (CGRect{0, 0, 480, 320}));
  EXPECT_EQ(LBLinkbusConnectionPanel::screenTransformForOrientation(O::PortraitUpsideDown).applyToRect(screen), screen);
  // The top left corner of the screen in each interface.
  const plat::CGPoint corner{0, 0};
  // The rectangle checks above cannot tell the two landscape turns apart, as both give 480 by 320.
  // Following one corner does: it lands at the top right in one and at the bottom left in the
  // other.
  EXPECT_EQ(LBLinkbusConnectionPanel::screenTransformForOrientation(O::LandscapeLeft).apply(corner), (plat::CGPoint{480, 0}));
  EXPECT_EQ(LBLinkbusConnectionPanel::screenTransformForOrientation(O::LandscapeRight).apply(corner), (plat::CGPoint{0, 320}));
  EXPECT_EQ(LBLinkbusConnectionPanel::screenTransformForOrientation(O::PortraitUpsideDown).apply(corner),
            (plat::CGPoint{320, 480}));
}

// --- Showing, hiding, the peek

class LBConnectionPanelMotion : public PanelFixture {};

// Walks through a whole life of the panel: sliding in, being pushed away by the user,
// disconnection, and a new connection that starts afresh.
TEST_F(LBConnectionPanelMotion, AConnectionSlidesThePanelInAndADisconnectionLeavesNothingOnTheScreen) {
  controller.peers = {&controller.selfPeer(), addStandIn("Synth")};
  // With false the call returns while the slide-in is still running, which the checks on the
  // presentation and on animating() depend on.
  connect(false);
  EXPECT_TRUE(panel->visible());
  EXPECT_EQ(shown, 1);
  ASSERT_TRUE(panel->existingView());
  const CGRect rest = panel->frameForViewWithSize(panel->existingView()->bounds().size);
  // Drawn at first off the screen, moving to its rest.
  EXPECT_EQ(panel->existingView()->frame(), rest);
  // The view's frame already holds the end of the slide, so the position on the screen during it
  // can be read only from the presentation values.
  EXPECT_EQ(panel->existingView()->presentationCenter().x, panel->offScreenFrame(rest).midX());
  EXPECT_TRUE(panel->animating());
  run(LBLinkbusConnectionPanel::kSlideDuration);
  EXPECT_FALSE(panel->animating());
  EXPECT_EQ(panel->existingView()->frame(), rest);
  EXPECT_FALSE(panel->window()->isHidden());
  EXPECT_EQ(panel->window()->windowLevel(), plat::kWindowLevelStatusBar);

  // The user's push counts as hidden at once, before the slide-out is over; the panel view goes
  // away only at the end of the slide.
  pushAway();
  EXPECT_FALSE(panel->visible());
  EXPECT_TRUE(panel->userHidden());
  EXPECT_EQ(hidden, 1);
  ASSERT_TRUE(panel->topGestureRecognizer());  // stowed: the edge recogniser waits on the app's window
  EXPECT_EQ(panel->topGestureRecognizer()->view(), appWindow.get());
  run(LBLinkbusConnectionPanel::kSlideDuration);
  EXPECT_FALSE(panel->existingView());

  // A disconnection also forgets that the user had stowed the panel and takes the edge recogniser
  // off the app's window. If userHidden stayed set, the next connection would be treated as a peek
  // and hide again.
  controller.setConnected(false);
  EXPECT_FALSE(panel->topGestureRecognizer());
  EXPECT_TRUE(panel->window()->isHidden());
  EXPECT_FALSE(panel->userHidden());
  EXPECT_TRUE(appWindow->gestureRecognizers().empty());

  // The next connection shows the panel to stay.
  connect();
  EXPECT_TRUE(panel->visible());
  EXPECT_FALSE(panel->peekPending());
  // Well past the two seconds after which a peek would have hidden the panel.
  run(5);
  EXPECT_TRUE(panel->visible());
}

TEST_F(LBConnectionPanelMotion, ChangesWhileStowedPeekOnceAndHideTwoSecondsAfterTheFirst) {
  controller.peers = {&controller.selfPeer(), addStandIn("Synth")};
  connect();
  pushAway();
  run(1);
  // The connection itself has already counted one show, so the test compares against the count at
  // this point.
  const int shownBefore = shown;
  controller.post();  // a connection change: the peek
  EXPECT_TRUE(panel->visible());
  EXPECT_TRUE(panel->peekPending());
  run(0.5);
  controller.post();  // found visible: only laid out again
  run(1.0);
  controller.post();
  EXPECT_EQ(shown, shownBefore + 1);
  // Now 0.5 + 1.0 + 0.49 = 1.99 s after the first change. Had a later change restarted the timer,
  // the panel would still be up at the 2.01 s reached below.
  run(0.49);
  EXPECT_TRUE(panel->visible());
  run(0.02);  // 2.0 s after the first
  EXPECT_FALSE(panel->visible());
  EXPECT_FALSE(panel->peekPending());
  // The end of a peek leaves the panel stowed, as after a push by the user, and not merely
  // invisible.
  EXPECT_TRUE(panel->userHidden());
}

// Two peeks in turn: the first is tapped and must still end by its timer, the second is dragged
// and must stay.
TEST_F(LBConnectionPanelMotion, TapsOnAPeekingPanelKeepItsTimerAndADragOfItEndsIt) {
  controller.peers = {&controller.selfPeer(), addLocalApp("Drums", {}), addStandIn("Synth")};
  connect();
  pushAway();
  run(1);
  controller.post();
  run(LBLinkbusConnectionPanel::kSlideDuration);
  tapPeerButton(0);  // opens the app: a tap, not a drag
  run(0.5);
  EXPECT_TRUE(panel->peekPending());
  // With the slide and the 0.5 s before, this passes the two seconds counted from the change, so
  // the tap has not put off the hiding.
  run(1.5);
  EXPECT_FALSE(panel->visible());

  controller.post();
  run(LBLinkbusConnectionPanel::kSlideDuration);
  const plat::CGPoint handle = handlePoint();
  screenDown(handle);
  screenMove({handle.x + 1, handle.y + 6});  // inward and down: the drag begins
  EXPECT_FALSE(panel->peekPending());
  screenUp({handle.x + 1, handle.y + 6});
  // Longer than the peek's two seconds: the drag has cancelled the timer, not just delayed it, and
  // the panel stays out.
  run(3);
  EXPECT_TRUE(panel->visible());
}

// The new edge is stored at once on the next turn, but the slide under way is left to finish. Its
// end compares edges and starts the move, so the whole change takes three slides: in, out, in.
TEST_F(LBConnectionPanelMotion, AnEdgeChangeDuringTheSlideInSlidesOutAtTheOldEdgeAndInAtTheNew) {
  controller.peers = {&controller.selfPeer(), addStandIn("Synth")};
  connect(false);
  panel->setPosition(1);
  EXPECT_EQ(panel->position(), 0);  // on a later turn of the loop
  run(0);
  EXPECT_EQ(panel->position(), 1);  // stored; the slide-in goes on
  EXPECT_EQ(shown, 1);
  run(LBLinkbusConnectionPanel::kSlideDuration);
  // Its end found the edge changed: out at the right edge...
  EXPECT_EQ(hidden, 1);
  ASSERT_TRUE(panel->existingView());
  // The view has been given its place beyond the 70-point strip, though it is still being drawn on
  // its way there. At rest it would start well inside.
  EXPECT_GT(panel->existingView()->frame().minX(), 60);
  run(LBLinkbusConnectionPanel::kSlideDuration);
  // ...and in at the left one.
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(panel->window()->frame(), (CGRect{0, 0, 70, 480}));
  run(LBLinkbusConnectionPanel::kSlideDuration);
  EXPECT_EQ(panel->existingView()->frame().minX(), 0);
  EXPECT_TRUE(panel->visible());
  // The app's button moved into the new panel view.
  EXPECT_EQ(peerButton(0).superview(), panel->containerView().get());
  EXPECT_EQ(peerButton(0).superview()->superview(), panel->existingView().get());
}

// With no panel view there is nothing to slide out, so the change must not count as a hide; the
// window takes its new strip, 480 - 70 = 410 down the screen, when the next change makes the panel
// peek.
TEST_F(LBConnectionPanelMotion, AnEdgeChangeWhileStowedWaitsForTheNextShow) {
  controller.peers = {&controller.selfPeer(), addStandIn("Synth")};
  connect();
  pushAway();
  run(1);
  const int hiddenBefore = hidden;
  panel->setPosition(2);
  run(1);
  EXPECT_EQ(hidden, hiddenBefore);
  EXPECT_FALSE(panel->existingView());
  controller.post();
  EXPECT_EQ(panel->window()->frame(), (CGRect{0, 410, 320, 70}));
}

// Refuses each request to appear; the test takes it away again with setDelegate(nullptr) while it
// is still alive.
struct Refusing : LBLinkbusConnectionPanelDelegate {
  bool connectionPanelShouldAppear(LBLinkbusConnectionPanel&) override { return false; }
};

TEST_F(LBConnectionPanelMotion, ADelegateAnsweringNoKeepsItOff) {
  Refusing refusing;
  panel->setDelegate(&refusing);
  std::vector<bool> seen;
  // Records the new value of each change, so an empty list proves that visible did not flicker on
  // and off while the delegate refused.
  panel->visibleObservable().observe([&](bool, bool now) { seen.push_back(now); });
  controller.peers = {&controller.selfPeer(), addStandIn("Synth")};
  connect();
  EXPECT_FALSE(panel->visible());
  EXPECT_EQ(shown, 0);
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(panel->window());
  panel->setDelegate(nullptr);
  // The connection still stands, so an ordinary change is enough to ask again, and it gives
  // exactly one change to true.
  controller.post();
  EXPECT_EQ(seen, std::vector<bool>{true});
}

TEST_F(LBConnectionPanelMotion, SetVisibleShowsOnlyWhileConnectedAndHides) {
  controller.peers = {&controller.selfPeer(), addStandIn("Synth")};
  // Without a connection the wish is recorded, so visible() answers true, but nothing is put on
  // the screen and no show is counted.
  panel->setVisible(true);
  EXPECT_TRUE(panel->visible());
  EXPECT_EQ(shown, 0);  // not connected
  panel->setVisible(false);
  // Sets the flag directly and does not go through setConnected, so the show counted next comes
  // from setVisible itself.
  controller.connectedFlag = true;
  panel->setVisible(true);
  EXPECT_EQ(shown, 1);
  run(1);
  panel->setVisible(false);
  EXPECT_EQ(hidden, 1);
}

TEST_F(LBConnectionPanelMotion, ARotationSlidesOutAndBackAtTheTurnedEdge) {
  controller.peers = {&controller.selfPeer(), addStandIn("Synth")};
  connect();
  plat::UIApplication::sharedApplication().setStatusBarOrientation(O::LandscapeLeft);
  ASSERT_TRUE(panel->existingView());
  // The slide-out starts within the call that turns the interface: the rest at x 20 plus the
  // view's width of 50 gives 70, just past the strip.
  EXPECT_EQ(panel->existingView()->frame().minX(), 70);  // sliding out
  run(LBLinkbusConnectionPanel::kSlideDuration);
  // Checked after the slide-out has ended: the window has its place for the new orientation and
  // the second show has begun, with the view still to slide in.
  EXPECT_EQ(panel->window()->frame(), (CGRect{0, 0, 320, 70}));
  EXPECT_EQ(shown, 2);
  run(LBLinkbusConnectionPanel::kSlideDuration);
  EXPECT_EQ(panel->existingView()->frame().minX(), 20);
}

// A rotation must not bring back a panel the user has stowed, yet the window has to follow, so
// that a later show finds it at the right edge.
TEST_F(LBConnectionPanelMotion, ARotationWithoutAPanelViewMovesOnlyTheWindow) {
  controller.peers = {&controller.selfPeer(), addStandIn("Synth")};
  connect();
  pushAway();
  run(1);
  const int shownBefore = shown;
  plat::UIApplication::sharedApplication().setStatusBarOrientation(O::LandscapeRight);
  run(1);
  EXPECT_EQ(panel->window()->frame(), (CGRect{0, 410, 320, 70}));
  EXPECT_EQ(panel->window()->transform(), (plat::CGAffineTransform{0, 1, -1, 0, 0, 0}));  // a quarter turn
  EXPECT_EQ(shown, shownBefore);
  EXPECT_FALSE(panel->existingView());
}

// The drawn images stay within the cache's bounds however many apps come,
// and an app's images go with its button.
TEST_F(LBConnectionPanelMotion, DrawnImagesStayBoundedAndLeaveWithTheirApps) {
  // The first entry is the test's own peer, which gets no button; hence one button fewer than
  // there are peers. The loop goes 44 apps past the cache's limit, so older images must give way.
  std::vector<LBPeer*> many{&controller.selfPeer()};
  for (size_t i = 0; i < LBLinkbusConnectionPanel::kIconCacheEntries + 44; ++i)
    many.push_back(addStandIn("App " + std::to_string(i)));
  controller.peers = many;
  connect();
  EXPECT_EQ(panel->peerButtons().size(), many.size() - 1);
  EXPECT_EQ(panel->iconCacheCount(), LBLinkbusConnectionPanel::kIconCacheEntries);
  EXPECT_LE(panel->iconCacheBytes(), LBLinkbusConnectionPanel::kIconCacheBytes);

  // Keeps the very same peer object from the long list, so its button and image can stay while
  // those of the apps that left are dropped.
  controller.peers = {&controller.selfPeer(), many.back()};
  controller.post();
  run(LBLinkbusConnectionPanel::kSlideDuration);
  EXPECT_EQ(panel->peerButtons().size(), 1u);
  EXPECT_EQ(panel->iconCacheCount(), 1u);
}

TEST_F(LBConnectionPanelMotion, AMemoryWarningEmptiesTheImageCache) {
  controller.peers = {&controller.selfPeer(), addStandIn("Synth")};
  connect();
  EXPECT_GT(panel->iconCacheCount(), 0u);
  // The cache is emptied within this call, with no turn of the loop in between, though the app is
  // still on the panel.
  plat::UIApplication::sharedApplication().receiveMemoryWarning();
  EXPECT_EQ(panel->iconCacheCount(), 0u);
}

}  // namespace
