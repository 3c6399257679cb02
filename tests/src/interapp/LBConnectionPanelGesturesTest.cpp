// The connection panel's drags as fingers on the screen give them, on the
// virtual clock: the drag recogniser itself, pushing the panel away by its
// handle, the edge drag that brings out the tab, and pulling the panel out
// by the tab.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/RunLoop.h"
#include "interapp/panel/LBDrag.h"
#include "interapp/panel/LBLinkbusConnectionPanel.h"
#include "interapp/panel/LBLinkbusConnectionPanelWindow.h"
#include "support/LBPanelTestSupport.h"
#include "sys/HostTime.h"
#include "ui/UIWindow.h"

namespace {

using plat::CGPoint;
using plat::CGRect;
using plat::GestureState;

using lbtest::run;

// --- The recogniser

struct DragStep {
  enum Kind { Move, Wait, SecondFinger } kind;
  double x = 0, y = 0;  // a move's point, a wait's seconds in x
};

struct DragCase {
  const char* name;
  double minimumDistance;
  std::vector<DragStep> steps;  // after the finger went down at (100, 100); lifted where it last was
  std::vector<GestureState> heard;
  double velocityX;  // at the end
};

class LBDragScript : public ::testing::TestWithParam<DragCase> {
 protected:
  void SetUp() override { plat::Clock::useVirtualTime(); }
  void TearDown() override { plat::Clock::useRealTime(); }
};

TEST_P(LBDragScript, BeginsFailsAndMeasuresAsTheFingerGoes) {
  const DragCase& c = GetParam();
  plat::UIWindow window({0, 0, 320, 480});
  auto view = std::make_shared<plat::UIView>(CGRect{0, 0, 320, 480});
  window.addSubview(view);
  std::vector<GestureState> heard;
  double velocity = 0;
  auto drag = std::make_shared<LBDrag>(this, [&](plat::UIGestureRecognizer& g) {
    heard.push_back(g.state());
    velocity = static_cast<LBDrag&>(g).velocityInView(nullptr).width;
  });
  drag->setMinimumDistance(c.minimumDistance);
  view->addGestureRecognizer(drag);
  CGPoint at{100, 100};
  window.touchDown(at);
  for (const DragStep& step : c.steps) {
    switch (step.kind) {
      case DragStep::Move: window.touchMove(at = {step.x, step.y}); break;
      case DragStep::Wait: run(step.x); break;
      case DragStep::SecondFinger: window.secondTouchDown({200, 200}); break;
    }
  }
  window.touchUp(at);
  EXPECT_EQ(heard, c.heard);
  EXPECT_NEAR(velocity, c.velocityX, 1e-6);
  EXPECT_EQ(drag->state(), GestureState::Possible);  // reset for the next touch
}

using S = DragStep;
using G = GestureState;
INSTANTIATE_TEST_SUITE_P(
    Scripts, LBDragScript,
    ::testing::Values(
        // 3 points is not yet 4: a touch that ends unrecognised tells nothing.
        DragCase{"ShortOfTheMinimum", 4, {{S::Wait, 0.1}, {S::Move, 103, 100}}, {}, 0},
        DragCase{"BeginsAtTheMinimum", 4, {{S::Wait, 0.1}, {S::Move, 103, 100}, {S::Wait, 0.01}, {S::Move, 104, 100}},
                 {G::Began, G::Ended}, 100},
        // Diagonal: 3-4-5.
        DragCase{"StraightLineDistance", 5, {{S::Wait, 0.1}, {S::Move, 103, 104}}, {G::Began, G::Ended}, 30},
        DragCase{"ASecondFingerFails", 4, {{S::Move, 110, 100}, {S::SecondFinger}, {S::Move, 130, 100}}, {G::Began, G::Cancelled}, 0},
        DragCase{"ASecondFingerBeforeTheStartFails", 4, {{S::SecondFinger}, {S::Move, 130, 100}}, {}, 0},
        // The rest rule: a finger still for more than 0.05 s before lifting
        // has no velocity; one lifted at once keeps it.
        DragCase{"LiftedAtOnce", 4, {{S::Move, 110, 100}, {S::Wait, 0.02}, {S::Move, 120, 100}},
                 {G::Began, G::Changed, G::Ended}, 500},
        DragCase{"RestedBeforeLifting", 4,
                 {{S::Move, 110, 100}, {S::Wait, 0.02}, {S::Move, 120, 100}, {S::Wait, 0.06}},
                 {G::Began, G::Changed, G::Ended}, 0},
        // Without a minimum it begins as the finger goes down.
        DragCase{"NoMinimum", 0, {}, {G::Began, G::Ended}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The panel's drags

class LBConnectionPanelDrags : public lbtest::PanelFixture {
 protected:
  void stow() {
    controller.peers = {addStandIn("Synth")};
    connect();
    pushAway();
    run(1);
    ASSERT_FALSE(panel->existingView());
    ASSERT_TRUE(panel->topGestureRecognizer());
  }
  // A drag along x on the screen: down, moves of `dx` each 0.02 s apart,
  // a rest, up.
  void dragScreen(CGPoint from, std::vector<double> dx, double restBeforeLift = 0) {
    screenDown(from);
    CGPoint at = from;
    for (double step : dx) {
      run(0.02);
      at.x += step;
      screenMove(at);
    }
    if (restBeforeLift > 0) run(restBeforeLift);
    screenUp(at);
  }
};

struct PushCase {
  const char* name;
  int32_t edge;
  std::vector<double> dx;  // outward positive
  double rest;
  bool away;
};

class LBConnectionPanelPush : public LBConnectionPanelDrags, public ::testing::WithParamInterface<PushCase> {};

TEST_P(LBConnectionPanelPush, TheHandleDragHidesOrSnapsBack) {
  const PushCase& c = GetParam();
  panel->setPosition(c.edge);
  run(0);
  controller.peers = {addStandIn("Synth")};
  connect();
  const CGRect rest = panel->existingView()->frame();
  const double outward = c.edge == 1 ? -1 : 1;
  std::vector<double> dx;
  for (double d : c.dx) dx.push_back(d * outward);
  // Watch the panel on the way: never beyond its rest inward.
  screenDown(handlePoint());
  CGPoint at = handlePoint();
  for (double d : dx) {
    run(0.02);
    at.x += d;
    screenMove(at);
    EXPECT_GE((panel->existingView()->frame().minX() - rest.minX()) * outward, 0);
  }
  run(c.rest);
  screenUp(at);
  EXPECT_EQ(panel->visible(), !c.away);
  EXPECT_EQ(panel->userHidden(), c.away);
  EXPECT_EQ(hidden, c.away ? 1 : 0);
  run(LBLinkbusConnectionPanel::kSlideDuration);
  if (c.away) {
    EXPECT_FALSE(panel->existingView());
  } else {
    EXPECT_EQ(panel->existingView()->frame(), rest);  // back in 0.3 s
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drags, LBConnectionPanelPush,
    ::testing::Values(PushCase{"ShortFlickRight", 0, {3, 2}, 0, true}, PushCase{"ShortFlickLeft", 1, {3, 2}, 0, true},
                      PushCase{"SlowPastHalf", 0, {10, 10, 10}, 0.1, true},
                      PushCase{"SlowShortOfHalf", 0, {10, 10}, 0.1, false},
                      PushCase{"SlowShortOfHalfLeft", 1, {10, 10}, 0.1, false},
                      // Inward: the panel stays at its rest, and lifting while
                      // moving inward keeps it.
                      PushCase{"Inward", 0, {-10, -20}, 0, false},
                      PushCase{"InwardLeft", 1, {-10, -20}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LBConnectionPanelDrags, TheBottomPanelsHandleIsIgnored) {
  panel->setPosition(2);
  run(0);
  controller.peers = {addStandIn("Synth")};
  connect();
  const CGRect rest = panel->existingView()->frame();
  const CGPoint handle = handlePoint();
  screenDown(handle);
  run(0.02);
  screenMove({handle.x, handle.y + 20});
  EXPECT_EQ(panel->existingView()->frame(), rest);
  screenUp({handle.x, handle.y + 20});
  run(1);
  EXPECT_TRUE(panel->visible());
  EXPECT_EQ(panel->existingView()->frame(), rest);
}

TEST_F(LBConnectionPanelDrags, AnEdgeDragFromBeyond30PointsShowsNoTab) {
  stow();
  dragScreen({285, 200}, {-10, -10});
  EXPECT_FALSE(panel->handleTabView());
  EXPECT_TRUE(panel->topGestureRecognizer());
  EXPECT_FALSE(panel->handleTabPending());
}

TEST_F(LBConnectionPanelDrags, AnEdgeDragWithin30PointsRevealsATabThatRetracts) {
  stow();
  const auto recogniser = panel->topGestureRecognizer();
  screenDown({300, 200});
  run(0.02);
  screenMove({294, 200});
  ASSERT_TRUE(panel->handleTabView());
  const auto tab = panel->handleTabView();
  // Within the window (70 wide): off the screen at first, then following
  // the finger inward.
  EXPECT_EQ(tab->frame(), (CGRect{70 - 6, 220, 20, 40}));
  run(0.02);
  screenMove({280, 200});
  EXPECT_EQ(tab->frame(), (CGRect{50, 220, 20, 40}));  // at most its own width in
  screenUp({280, 200});
  // Revealed in 0.1 s; the edge recogniser is off the app's window.
  EXPECT_FALSE(panel->topGestureRecognizer());
  EXPECT_TRUE(appWindow->gestureRecognizers().empty());
  run(0.1);
  EXPECT_EQ(tab->frame(), (CGRect{50, 220, 20, 40}));
  EXPECT_TRUE(panel->handleTabPending());
  run(1.39);
  EXPECT_TRUE(panel->handleTabView());
  run(0.02);  // 1.5 s after it was revealed: it slides back out
  run(LBLinkbusConnectionPanel::kSlideDuration);
  EXPECT_FALSE(panel->handleTabView());
  EXPECT_FALSE(tab->superview());
  ASSERT_TRUE(panel->topGestureRecognizer());
  EXPECT_EQ(panel->topGestureRecognizer()->view(), appWindow.get());
  EXPECT_NE(panel->topGestureRecognizer(), recogniser);
}

TEST_F(LBConnectionPanelDrags, AnEdgeDragLetGoOutwardPutsTheTabBack) {
  stow();
  dragScreen({300, 200}, {-10, 12});
  ASSERT_TRUE(panel->handleTabView());
  run(LBLinkbusConnectionPanel::kSlideDuration);
  EXPECT_FALSE(panel->handleTabView());
  EXPECT_TRUE(panel->topGestureRecognizer());
  EXPECT_FALSE(panel->handleTabPending());
}

TEST_F(LBConnectionPanelDrags, PullingTheTabBringsThePanelOut) {
  stow();
  const int shownBefore = shown;
  dragScreen({300, 200}, {-30});
  run(0.1);
  ASSERT_TRUE(panel->handleTabView());
  const auto tab = panel->handleTabView();
  const CGPoint grip = screenPointOf(*tab, {10, 20});
  screenDown(grip);
  run(0.02);
  screenMove({grip.x - 20, grip.y});
  ASSERT_TRUE(panel->existingView());
  EXPECT_FALSE(panel->handleTabPending());
  // The panel follows the tab, out by at most its own width.
  EXPECT_EQ(panel->existingView()->frame().minX(), 70 - 20);
  run(0.02);
  screenMove({grip.x - 200, grip.y});
  EXPECT_EQ(panel->existingView()->frame().minX(), 20);
  screenUp({grip.x - 200, grip.y});
  EXPECT_EQ(shown, shownBefore + 1);
  EXPECT_TRUE(panel->visible());
  EXPECT_FALSE(panel->userHidden());
  run(LBLinkbusConnectionPanel::kSlideDuration);
  EXPECT_FALSE(panel->handleTabView());
  EXPECT_FALSE(tab->superview());
  EXPECT_FALSE(panel->topGestureRecognizer());

  // And pushed back by a flick of the tab's drag outward.
  pushAway();
  run(1);
  dragScreen({300, 200}, {-30});
  run(0.1);
  const CGPoint again = screenPointOf(*panel->handleTabView(), {10, 20});
  screenDown(again);
  run(0.02);
  screenMove({again.x - 20, again.y});
  run(0.02);
  screenMove({again.x - 10, again.y});
  screenUp({again.x - 10, again.y});
  EXPECT_FALSE(panel->visible());
  EXPECT_TRUE(panel->userHidden());
  EXPECT_TRUE(panel->topGestureRecognizer());
}

}  // namespace
