/*
 * Shows a controller in a real window on a private X server and hands a test body the mouse,
 * keyboard and window to drive it. The window must have drawn and come to rest before its screen
 * position is read and the body runs, because clicks are computed from that position. The settings
 * variant adds the flow to the same bundle, and shownShare() measures how much of a view reached
 * the presented frame.
 */
#include "SettingsWindow.h"

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cmath>
#include <memory>

#include "AppTest.h"
#include "FakeKeys.h"
#include "FakeMouse.h"
#include "WindowClick.h"
#include "app/settings/KOVSettingNavView.h"
#include "app/settings/KOVSettingView.h"
#include "foundation/UserDefaults.h"
#include "graphics/Image.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/Xvfb.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"
#include "window/Window.h"

namespace apptest {

void ShownWindow::click(plat::UIView& view, plat::CGPoint at) { clickView(mouse, wx, wy, view, at); }

void ShownWindow::clickMiddle(plat::UIView& view) { apptest::clickMiddle(mouse, wx, wy, view); }

bool settled() { return plat::UIView::animationsInFlight() == 0; }

bool runUntil(const std::function<bool()>& done, double seconds) {
  return testsupport::runMainLoopUntil(done, seconds);
}

void inWindow(const std::string& title, const std::shared_ptr<plat::UIViewController>& controller,
              const std::function<void(ShownWindow&)>& body) {
  testsupport::Xvfb server;
  // The skip returns from this function only; the caller carries on after it, and the body is
  // never called.
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  // Set before the window is made, so that it opens on the private server. Locals are destroyed in
  // reverse order, so the window closes before the variable is restored and the server stops.
  testsupport::ScopedEnvironment display("DISPLAY", server.display());
  FakeMouse mouse(server.display());
  FakeKeys keys(server.display());
  ASSERT_TRUE(mouse.isOpen() && keys.isOpen());

  auto root = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  root->makeKeyAndVisible();
  root->setRootViewController(controller);
#if defined(__SANITIZE_ADDRESS__)
  // The window system's libraries keep small blocks until exit that are
  // not ours to free.
  __lsan::ScopedDisabler windowSystem;
#endif
  plat::Window window(*root, {title, 1.0});
  ASSERT_FALSE(window.isHeadless()) << window.headlessReason();
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return window.framesDrawn() > 0 && settled(); }));
  ShownWindow shown{mouse, keys, window, *root};
  window.screenPosition(shown.wx, shown.wy);
  body(shown);
}

void inSettingsWindow(const std::string& title, const std::function<void(SettingsWindow&)>& body) {
  // Stored before the flow is created, which reads it to choose its face.
  defaults().setInteger(1, kSettingSelectedSegmentIndexKey);  // the advanced face
  auto flow = std::make_shared<KOVSettingNavView>();
  inWindow(title, flow, [&](ShownWindow& shown) {
    // Copies the references and the window position, so both structs drive the same window.
    SettingsWindow settings{shown, *flow};
    body(settings);
  });
}

double shownShare(plat::Window& window, plat::UIView& view, bool inWindowOnly) {
  const plat::Image frame = window.readFrame();
  // Scale 1 matches the scale inWindow() gives its window, so one pixel here corresponds to one in
  // the frame.
  const plat::Image alone = plat::renderView(view, 1.0);
  const plat::CGPoint origin = view.convertPointToView({0, 0}, nullptr);
  int same = 0, all = 0;
  for (int y = 0; y < alone.pixelHeight(); ++y) {
    for (int x = 0; x < alone.pixelWidth(); ++x) {
      const int fx = int(origin.x) + x, fy = int(origin.y) + y;
      const bool inside = fx >= 0 && fy >= 0 && fx < frame.pixelWidth() && fy < frame.pixelHeight();
      // Take a fully visible 100 x 50 view at x 270 in a 320-wide frame: 50 columns fall inside,
      // so 2500 of 5000 pixels match and the share is 0.5. With inWindowOnly the outer 2500 are
      // not counted and it is 1.
      if (inside || !inWindowOnly) ++all;
      if (!inside) continue;
      const plat::Color a = alone.pixel(x, y), b = frame.pixel(fx, fy);
      same += std::abs(a.r - b.r) < 0.05 && std::abs(a.g - b.g) < 0.05 && std::abs(a.b - b.b) < 0.05;
    }
  }
  // No counted pixels, as for an empty view, gives 0 instead of a division by zero.
  return all ? double(same) / all : 0;
}

}  // namespace apptest
