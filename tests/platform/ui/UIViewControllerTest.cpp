/*
 * Checks controllers attached to a test window: the order of appearance callbacks, rotation, touch
 * delivery and the answers alerts give. Logging controllers append each callback to a shared list
 * of strings, so a test compares one whole sequence and catches missing, extra or misplaced calls
 * alike. Animated work is checked before and after time is run forward, while unanimated calls are
 * checked straight away. The rotation tests clear the list after setup, so that only entries
 * caused by the turn remain.
 */
#include "ui/UIViewController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/UITestSupport.h"
#include "ui/Alert.h"
#include "ui/AlertView.h"

namespace plat {
namespace {

using ControllerTest = uitest::UITest;

// Writes its name before each event, which keeps two controllers apart in one list. The animated
// flag and the previous orientation are ignored, so the tests pin order only.
struct Logged : UIViewController {
  Logged(std::string name, std::vector<std::string>& log) : name(std::move(name)), log(log) {}
  void viewDidLoad() override { log.push_back(name + " load"); }
  void viewWillAppear(bool) override { log.push_back(name + " willAppear"); }
  void viewDidAppear(bool) override { log.push_back(name + " didAppear"); }
  void viewWillDisappear(bool) override { log.push_back(name + " willDisappear"); }
  void viewDidDisappear(bool) override { log.push_back(name + " didDisappear"); }
  unsigned supportedInterfaceOrientations() const override { return mask; }
  void didRotateFromInterfaceOrientation(InterfaceOrientation) override { log.push_back(name + " rotated"); }
  std::string name;
  // A reference, so that the callbacks of several controllers interleave in a single sequence.
  std::vector<std::string>& log;
  // Read through supportedInterfaceOrientations(), so a test can change what is allowed while the
  // controller is already on screen.
  unsigned mask = kOrientationMaskAllButUpsideDown;
};

TEST_F(ControllerTest, PresentAndDismissCallTheLifeCycleInOrder) {
  std::vector<std::string> log;
  auto main = std::make_shared<Logged>("main", log);
  window->setRootViewController(main);
  auto page = std::make_shared<Logged>("page", log);
  bool presented = false;
  main->presentViewController(page, true, [&] { presented = true; });
  // The page's view joins the window at once, as a sibling of the root's view and not inside it;
  // only the completion waits for the animation.
  EXPECT_EQ(page->view()->superview(), window.get());
  EXPECT_FALSE(presented);
  run(0.3);
  EXPECT_TRUE(presented);
  EXPECT_EQ(page->view()->presentationCenter(), (CGPoint{160, 240}));
  EXPECT_EQ(main->presentedViewController(), page.get());
  EXPECT_EQ(page->presentingViewController(), main.get());

  // Asked of the presented page itself, not of its presenter. Without animation the view and the
  // link are gone on return, so no run() is needed.
  page->dismissViewController(false);
  EXPECT_EQ(page->view()->superview(), nullptr);
  EXPECT_EQ(main->presentedViewController(), nullptr);
  // The page loads before any appearance call. In each direction the leaving controller's "will"
  // comes first, but its "did" follows the arriving one's "will". Presenting ends with main
  // didDisappear, dismissing with main didAppear, and main is not loaded again.
  EXPECT_EQ(log, (std::vector<std::string>{"main load", "main willAppear", "main didAppear", "page load",
                                           "main willDisappear", "page willAppear", "page didAppear",
                                           "main didDisappear", "page willDisappear", "main willAppear",
                                           "page didDisappear", "main didAppear"}));
}

TEST_F(ControllerTest, RotationFollowsTheSupportedMask) {
  std::vector<std::string> log;
  auto main = std::make_shared<Logged>("main", log);
  window->setRootViewController(main);
  log.clear();
  main->mask = kOrientationMaskPortrait;
  window->setDeviceOrientation(InterfaceOrientation::LandscapeLeft);
  EXPECT_EQ(main->interfaceOrientation(), InterfaceOrientation::Portrait);
  EXPECT_TRUE(log.empty());
  main->mask = kOrientationMaskAllButUpsideDown;
  // The same orientation is sent again because the first request was refused under the portrait
  // mask.
  window->setDeviceOrientation(InterfaceOrientation::LandscapeLeft);
  EXPECT_EQ(main->interfaceOrientation(), InterfaceOrientation::LandscapeLeft);
  EXPECT_EQ(main->view()->bounds().size, (CGSize{480, 320}));
  EXPECT_EQ(log, (std::vector<std::string>{"main rotated"}));
}

// A page presented over the root, and an alert shown over the window, turn
// with the interface: laid out over the turned window, told of the turn.
TEST_F(ControllerTest, PresentedPagesAndAlertsTurnWithTheWindow) {
  std::vector<std::string> log;
  auto main = std::make_shared<Logged>("main", log);
  window->setRootViewController(main);
  auto page = std::make_shared<Logged>("page", log);
  main->presentViewController(page, false);
  WindowAlertPresenter alerts(*window);
  auto alert = Alert::create(Alert::Style::Alert, "Speaker", "The tone plays through the speaker.", "OK", {}, {});
  alerts.present(alert);
  // Casting to a reference throws if the last subview is not an AlertView, so the test fails here
  // instead of going on with a null pointer.
  auto& shown = dynamic_cast<AlertView&>(*alerts.alertWindow().subviews().back());
  log.clear();
  // Turns away and back, so the second pass shows that the portrait layout is restored from
  // landscape.
  for (const auto& [turn, size] : {std::pair{InterfaceOrientation::LandscapeLeft, CGSize{480, 320}},
                                   std::pair{InterfaceOrientation::Portrait, CGSize{320, 480}}}) {
    window->setDeviceOrientation(turn);
    EXPECT_EQ(page->view()->frame(), (CGRect{{0, 0}, size}));
    EXPECT_EQ(page->interfaceOrientation(), turn);
    EXPECT_EQ(alerts.alertWindow().frame(), window->frame());
    // Layout is deferred, so it is forced before the panel's position is read: centre (240, 160)
    // in landscape, (160, 240) in portrait.
    shown.layoutIfNeeded();
    EXPECT_EQ(shown.panel().center().x, size.width / 2);
    EXPECT_EQ(shown.panel().center().y, size.height / 2);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"main rotated", "page rotated", "main rotated", "page rotated"}));
  alert->cancel();
  main->dismissViewController(false);
}

TEST_F(ControllerTest, TouchesOfAControllersViewReachTheController) {
  struct Toucher : UIViewController {
    int began = 0;
    void touchesBegan(const TouchSet&, const UIEvent&) override { ++began; }
  };
  auto vc = std::make_shared<Toucher>();
  window->setRootViewController(vc);
  // Covers the tapped point, so the touch lands on a subview and not directly on the controller's
  // view.
  auto label = std::make_shared<UIView>(CGRect{0, 0, 50, 50});
  vc->view()->addSubview(label);
  tap({10, 10});  // the subview passes it up to the controller's view, then the controller
  EXPECT_EQ(vc->began, 1);
}

TEST_F(ControllerTest, AlertsAnswerTheButtonPressed) {
  std::vector<int> answers;
  auto alert = Alert::create(Alert::Style::Alert, "Reset", "Reset all settings?", "Cancel", {"Reset"},
                             [&](Alert&, int index) { answers.push_back(index); });
  // Cancel is 0 and Reset is 1, so the added button gets 2.
  EXPECT_EQ(alert->addButtonWithTitle("Later"), 2);
  alert->show();
  auto& presenter = AlertPresenter::current();
  ASSERT_EQ(presenter.visibleAlerts().size(), 1u);
  EXPECT_EQ(presenter.visibleAlerts()[0]->message(), "Reset all settings?");
  EXPECT_FALSE(presenter.pressButton(7));  // no such button: stays
  EXPECT_TRUE(presenter.pressButton(1));
  EXPECT_TRUE(presenter.visibleAlerts().empty());
  alert->dismissWithClickedButtonIndex(0);  // already gone: no second answer

  auto sheet = Alert::create(Alert::Style::ActionSheet, "", "", "", {"Copy", "Share"},
                             [&](Alert&, int index) { answers.push_back(index); });
  EXPECT_EQ(sheet->cancelButtonIndex(), -1);
  sheet->show();
  presenter.pressButton(0);
  // Reset gave 1 and the sheet gave 0. A second answer from the dismissed alert would have put
  // another 0 between them.
  EXPECT_EQ(answers, (std::vector<int>{1, 0}));
}

}  // namespace
}  // namespace plat
