/*
 * Drives a dialog controller through three situations: presented modally over another controller,
 * asked for its content bounds under different status bars, and pushed on a navigation stack. The
 * fixture sets a virtual clock, a visible portrait status bar and a 320 by 480 window, while small
 * recorders turn what the controller reports into lists of words. Presented, a first Done press
 * reaches the delegate, the log and the completion handler; pushed, it reaches the delegate and
 * logs nothing. The status bar belongs to the shared application object, so its state is set
 * before a test and put back after it.
 */
#include "plaza/dialogs/PZViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/RunLoop.h"
#include "sys/HostTime.h"
#include "ui/UIApplication.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace {

// Overrides the logging hook, so the length of the list is the number of dismissals logged and its
// words tell how they ended.
struct Picker : PZViewController {
  std::vector<std::string> logged;
  void logAppEvents(bool cancelled) override { logged.push_back(cancelled ? "cancelled" : "completed"); }
};

struct Presses : PZViewControllerDelegate {
  std::vector<std::string> seen;
  void plazaViewControllerCancelWasPressed(PZViewController&) override { seen.push_back("cancel"); }
  void plazaViewControllerDoneWasPressed(PZViewController&) override { seen.push_back("done"); }
};

class PZViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Clock::useVirtualTime(1'000'000'000);
    app().setStatusBarHidden(false);
    app().setStatusBarOrientation(plat::InterfaceOrientation::Portrait);
    window->setRootViewController(root);
  }
  void TearDown() override {
    // Work still queued on the main run loop gets its turn here, before the shared status bar is
    // put back and real time returns.
    plat::RunLoop::main().runFor(2);
    app().setStatusBarHidden(false);
    app().setStatusBarOrientation(plat::InterfaceOrientation::Portrait);
    plat::Clock::useRealTime();
  }
  static plat::UIApplication& app() { return plat::UIApplication::sharedApplication(); }

  std::shared_ptr<plat::UIWindow> window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  std::shared_ptr<plat::UIViewController> root = std::make_shared<plat::UIViewController>();
};

TEST_F(PZViewControllerTest, PresentedItDrawsItsBarUnderTheStatusBarAndDismissesOnce) {
  auto picker = std::make_shared<Picker>();
  Presses presses;
  picker->delegate = &presses;
  picker->view()->setFrame({0, 0, 320, 480});
  // Off until the controller is presented; presentModallyFromViewController turns it on, and the
  // pushed controller of the last test never gets that far.
  EXPECT_FALSE(picker->autoDismiss);
  std::vector<bool> outcomes;
  picker->setTitle("Pick Friends");
  picker->presentModallyFromViewController(*root, false, [&](PZViewController&, bool done) { outcomes.push_back(done); });
  EXPECT_TRUE(picker->autoDismiss);
  ASSERT_TRUE(picker->navigationBar());
  const double bar = picker->navigationBar()->frame().height();
  EXPECT_EQ(bar, 44 + 20);  // the bar and, behind it, the status bar
  EXPECT_EQ(picker->navigationBar()->title(), "Pick Friends");
  EXPECT_TRUE(picker->navigationBar()->leftButton());
  EXPECT_TRUE(picker->navigationBar()->rightButton());
  // With a bar of 64 points the canvas starts at 64 and is 416 high, which ends it at 480, the
  // bottom of the view.
  EXPECT_EQ(picker->canvasView()->frame(), (plat::CGRect{0, bar, 320, 480 - bar}));  // no gap at the bottom
  picker->canvasView()->setBackgroundColor(plat::Color::rgb255(230, 236, 245));
  plat::snapshotView(*picker->view(), 2).writePNG(std::string(ZELVO_BINARY_DIR) + "/plaza_view_controller.png");

  picker->doneButton()->trigger();
  picker->doneButton()->trigger();  // dismissed already: only the delegate hears it
  EXPECT_EQ(presses.seen, (std::vector<std::string>{"done", "done"}));
  EXPECT_EQ(picker->logged, (std::vector<std::string>{"completed"}));
  // A single entry shows that the second press did not run the completion handler again.
  EXPECT_EQ(outcomes, (std::vector<bool>{true}));
  EXPECT_EQ(root->presentedViewController(), nullptr);

  // Without buttons the bar goes and the canvas fills the content bounds.
  auto bare = std::make_shared<Picker>();
  bare->view()->setFrame({0, 0, 320, 480});
  // Neither a delegate nor a completion handler is given here, and the dismissal below has to work
  // without both.
  bare->presentModallyFromViewController(*root, false, nullptr);
  bare->setCancelButton(nullptr);
  bare->setDoneButton(nullptr);
  EXPECT_FALSE(bare->navigationBar());
  // The status bar's 20 points stay reserved even without a bar: 20 + 460 = 480.
  EXPECT_EQ(bare->canvasView()->frame(), (plat::CGRect{0, 20, 320, 460}));
  // Called directly, as no cancel button is left to trigger.
  bare->cancelButtonPressed();
  EXPECT_EQ(bare->logged, (std::vector<std::string>{"cancelled"}));

  // A button kept past its controller does nothing.
  std::shared_ptr<plat::UIBarButtonItem> kept = picker->cancelButton();
  // The local pointer keeps the button alive while the test gives up its controller. The press
  // that follows must leave the count at the two Done presses from above.
  picker.reset();
  kept->trigger();
  EXPECT_EQ(presses.seen.size(), 2u);
}

TEST_F(PZViewControllerTest, StatusBarAllowanceFollowsTheBarAndTheOrientation) {
  struct Case {
    const char* name;
    bool hidden;
    plat::InterfaceOrientation orientation;
    double top;
  };
  const Case cases[] = {
      {"portrait", false, plat::InterfaceOrientation::Portrait, 20},
      {"landscape: the frame's width", false, plat::InterfaceOrientation::LandscapeLeft, 20},
      {"hidden", true, plat::InterfaceOrientation::Portrait, 0},
  };
  for (const Case& c : cases) {
    // Whether the status bar is hidden when the controller is made has a lasting effect, as the
    // end of this test shows, so each case creates its controller with the bar visible and changes
    // the state afterwards.
    app().setStatusBarHidden(false);
    auto picker = std::make_shared<Picker>();
    picker->view()->setFrame({0, 0, 320, 480});
    app().setStatusBarHidden(c.hidden);
    app().setStatusBarOrientation(c.orientation);
    EXPECT_EQ(picker->contentBounds(), (plat::CGRect{0, c.top, 320, 480 - c.top})) << c.name;
  }
  // Made while the status bar is hidden, it may reach under it later.
  app().setStatusBarHidden(true);
  auto under = std::make_shared<Picker>();
  app().setStatusBarHidden(false);
  under->view()->setFrame({0, 0, 320, 480});
  // The same visible 20 point bar that pushed the portrait case down to 20 leaves the top at 0
  // here, because the controller was created while the bar was hidden.
  EXPECT_EQ(under->contentBounds(), (plat::CGRect{0, 0, 320, 480}));
}

TEST_F(PZViewControllerTest, PushedItShowsDoneInTheNavigationItemAndOnlyTellsTheDelegate) {
  auto picker = std::make_shared<Picker>();
  Presses presses;
  picker->delegate = &presses;
  auto nav = std::make_shared<plat::UINavigationController>();
  nav->pushViewController(root, false);
  window->setRootViewController(nav);
  nav->pushViewController(picker, false);
  // Asks for the view before updateBar, so the bar is worked out for a loaded controller already
  // on the stack.
  picker->view();
  picker->updateBar();
  EXPECT_EQ(picker->navigationItem().rightBarButtonItem(), picker->doneButton());
  EXPECT_EQ(picker->navigationItem().leftBarButtonItem(), nullptr);
  EXPECT_FALSE(picker->navigationBar());
  picker->doneButton()->trigger();
  EXPECT_EQ(presses.seen, (std::vector<std::string>{"done"}));
  // Nothing is logged because the press did not dismiss: autoDismiss is turned on by presenting,
  // and this controller was pushed.
  EXPECT_TRUE(picker->logged.empty());
}

}  // namespace
