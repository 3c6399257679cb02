#include "SettingsWindow.h"

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <memory>

#include "AppTest.h"
#include "FakeKeys.h"
#include "FakeMouse.h"
#include "WindowClick.h"
#include "app/settings/KOVSettingNavView.h"
#include "app/settings/KOVSettingView.h"
#include "foundation/UserDefaults.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/Xvfb.h"
#include "ui/UIWindow.h"
#include "window/Window.h"

namespace apptest {

void SettingsWindow::click(plat::UIView& view, plat::CGPoint at) { clickView(mouse, wx, wy, view, at); }

void SettingsWindow::clickMiddle(plat::UIView& view) { apptest::clickMiddle(mouse, wx, wy, view); }

bool settled() { return plat::UIView::animationsInFlight() == 0; }

void inSettingsWindow(const std::string& title, const std::function<void(SettingsWindow&)>& body) {
  testsupport::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  testsupport::ScopedEnvironment display("DISPLAY", server.display());
  FakeMouse mouse(server.display());
  FakeKeys keys(server.display());
  ASSERT_TRUE(mouse.isOpen() && keys.isOpen());
  defaults().setInteger(1, kSettingSelectedSegmentIndexKey);  // the advanced face

  auto flow = std::make_shared<KOVSettingNavView>();
  auto root = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  root->makeKeyAndVisible();
  root->setRootViewController(flow);
#if defined(__SANITIZE_ADDRESS__)
  // The window system's libraries keep small blocks until exit that are
  // not ours to free.
  __lsan::ScopedDisabler windowSystem;
#endif
  plat::Window window(*root, {title, 1.0});
  ASSERT_FALSE(window.isHeadless()) << window.headlessReason();
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return window.framesDrawn() > 0 && settled(); }));
  SettingsWindow shown{mouse, keys, window, *flow, *root};
  window.screenPosition(shown.wx, shown.wy);
  body(shown);
}

}  // namespace apptest
