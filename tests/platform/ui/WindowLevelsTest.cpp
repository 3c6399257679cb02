#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace plat {
namespace {

// A window along one edge that takes only the touches its views take, and
// hands the key status on to the frontmost window of the normal level.
struct PanelWindow final : UIWindow {
  using UIWindow::UIWindow;
  UIView* hitTest(CGPoint p) override {
    UIView* hit = UIWindow::hitTest(p);
    return hit == this ? nullptr : hit;
  }
  void becomeKeyWindow() override {
    const auto& all = windows();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if ((*it)->windowLevel() == kWindowLevelNormal) {
        (*it)->makeKeyWindow();
        return;
      }
    }
  }
};

std::shared_ptr<UIView> box(const CGRect& frame, Color colour) {
  auto v = std::make_shared<UIView>(frame);
  v->setBackgroundColor(colour);
  return v;
}

// The windows of the process (only these tests' live ones), back to front.
std::vector<UIWindow*> order() { return UIWindow::windows(); }

TEST(WindowLevelsTest, WindowsStandBackToFrontByLevelAndTheOneShownLastLeadsItsLevel) {
  UIWindow main({0, 0, 320, 480});
  UIWindow alert({0, 0, 320, 480});
  alert.setWindowLevel(kWindowLevelAlert);
  PanelWindow panel({250, 0, 70, 480});
  panel.setWindowLevel(kWindowLevelStatusBar);
  UIWindow second({0, 0, 320, 480});  // made last, in front of its level
  EXPECT_EQ(order(), (std::vector<UIWindow*>{&main, &second, &panel, &alert}));
  main.makeKeyAndVisible();
  EXPECT_EQ(order(), (std::vector<UIWindow*>{&second, &main, &panel, &alert}));
  EXPECT_EQ(UIWindow::keyWindow(), &main);
  alert.setWindowLevel(kWindowLevelNormal);  // lowered: in front of the normal level only
  EXPECT_EQ(order(), (std::vector<UIWindow*>{&second, &main, &alert, &panel}));
  alert.setWindowLevel(kWindowLevelAlert);

  // One key window: the panel passes the key on at once.
  panel.makeKeyWindow();
  EXPECT_EQ(UIWindow::keyWindow(), &main);
  second.makeKeyWindow();
  EXPECT_EQ(UIWindow::keyWindow(), &second);
  {
    UIWindow gone({0, 0, 10, 10});
    gone.makeKeyAndVisible();
  }
  EXPECT_EQ(UIWindow::keyWindow(), nullptr);
  EXPECT_EQ(order().size(), 4u);
}

// A press goes to the topmost shown window whose hit test takes it, in
// that window's own coordinates (a turned window's too).
TEST(WindowLevelsTest, APressReachesTheTopmostWindowThatTakesIt) {
  UIWindow main({0, 0, 320, 480});
  auto mainButton = box({0, 0, 320, 480}, Color::white(1));
  main.addSubview(mainButton);
  // A panel strip along the right edge; its handle covers its top 50 points.
  PanelWindow panel({250, 0, 70, 480});
  panel.setWindowLevel(kWindowLevelStatusBar);
  auto handle = box({0, 0, 70, 50}, Color::white(0.5));
  panel.addSubview(handle);
  // A strip turned a quarter about its centre: 480 wide before, along the
  // left edge after.
  PanelWindow turned({-205, 205, 480, 70});
  turned.setWindowLevel(kWindowLevelStatusBar);
  turned.setTransform(CGAffineTransform::makeRotation(std::numbers::pi / 2));
  auto tab = box({0, 0, 60, 70}, Color::white(0.3));
  turned.addSubview(tab);
  UIWindow alert({0, 0, 320, 480});
  alert.setWindowLevel(kWindowLevelAlert);
  auto backdrop = box({0, 0, 320, 480}, Color::black().withAlpha(0.4));
  alert.addSubview(backdrop);
  alert.setHidden(true);

  struct Case {
    const char* what;
    CGPoint screen;
    bool alertShown;
    const UIWindow* window;
    CGPoint local;
  };
  const Case cases[] = {
      {"the panel's handle", {260, 20}, false, &panel, {10, 20}},
      {"the panel's bare strip falls through", {260, 300}, false, &main, {260, 300}},
      {"beside the panel", {100, 20}, false, &main, {100, 20}},
      {"the turned tab", {30, 20}, false, &turned, {20, 40}},
      {"the turned strip beyond its tab", {30, 300}, false, &main, {30, 300}},
      {"a shown alert takes the panel's touches", {260, 20}, true, &alert, {260, 20}},
      {"and the rest", {100, 300}, true, &alert, {100, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    alert.setHidden(!c.alertShown);
    CGPoint local;
    EXPECT_EQ(UIWindow::windowTakingTouch(c.screen, &local), c.window);
    EXPECT_NEAR(local.x, c.local.x, 1e-9);
    EXPECT_NEAR(local.y, c.local.y, 1e-9);
  }
  main.setUserInteractionEnabled(false);
  alert.setHidden(true);
  EXPECT_EQ(UIWindow::windowTakingTouch({100, 300}, nullptr), nullptr);
}

// The screen shows every window not hidden over the main window's area,
// in level order and at its frame, a turned one turned.
TEST(WindowLevelsTest, TheScreenDrawsTheShownWindowsInLevelOrder) {
  const Color red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1}, white{1, 1, 1, 1};
  UIWindow main({0, 0, 100, 100});
  main.setBackgroundColor(white);
  UIWindow alert({20, 20, 40, 40});
  alert.setWindowLevel(kWindowLevelAlert);
  alert.setBackgroundColor(blue);
  UIWindow panel({50, 0, 20, 100});
  panel.setWindowLevel(kWindowLevelStatusBar);
  panel.setBackgroundColor(red);
  UIWindow turned({-40, 40, 100, 20});  // along the left edge once turned
  turned.setTransform(CGAffineTransform::makeRotation(std::numbers::pi / 2));
  turned.setWindowLevel(kWindowLevelStatusBar);
  turned.setBackgroundColor(green);
  UIWindow hidden({0, 0, 100, 100});
  hidden.setWindowLevel(kWindowLevelAlert);
  hidden.setBackgroundColor(Color::black());
  hidden.setHidden(true);

  const Image screen = renderScreen(main, 1.0);
  ASSERT_EQ(screen.pixelWidth(), 100);
  EXPECT_EQ(screen.pixel(90, 90), white);
  EXPECT_EQ(screen.pixel(60, 90), red);   // the panel over the main window
  EXPECT_EQ(screen.pixel(55, 50), blue);  // the alert over the panel
  EXPECT_EQ(screen.pixel(5, 80), green);  // turned: 20 wide, 100 high
  EXPECT_EQ(screen.pixel(25, 80), white);
}

}  // namespace
}  // namespace plat
