// The about screen in a real window: the main screen's about request (the
// overlays' about button posts it) brings it up over the main screen, it
// draws, and a click on its close button takes it away again.

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <memory>

#include "app/KOVMainScreenEvents.h"
#include "app/ViewController.h"
#include "app/displays/KOVWaveGenerator.h"
#include "foundation/NotificationCenter.h"
#include "services/about/KOVAboutViewController2.h"
#include "support/AppTest.h"
#include "support/FakeMouse.h"
#include "support/WindowClick.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/Xvfb.h"
#include "tuner/KOVTempGenerator.h"
#include "tuner/KOVTunerSettings.h"
#include "ui/UIButton.h"
#include "ui/UIView.h"
#include "ui/UIWindow.h"
#include "window/Window.h"

namespace {

using AboutWindowTest = AppTest;

TEST_F(AboutWindowTest, TheAboutButtonOpensTheScreenAndCloseReturnsToTheMainScreen) {
  testsupport::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  testsupport::ScopedEnvironment display("DISPLAY", server.display());
  apptest::FakeMouse mouse(server.display());
  ASSERT_TRUE(mouse.isOpen());

  KOVTempGenerator generator;
  KOVTunerSettings tuning{generator};
  KOVWaveGenerator tone;
  startedThisVersionBefore();
  auto screen = std::make_shared<ViewController>(tuning, tone);
  auto root = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  root->makeKeyAndVisible();
  root->setRootViewController(screen);
  {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler windowSystem;
#endif
    plat::Window window(*root, {"about test", 1.0});
    ASSERT_FALSE(window.isHeadless()) << window.headlessReason();
    auto settled = [] { return plat::UIView::animationsInFlight() == 0; };
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return window.framesDrawn() > 0 && settled(); }));
    int wx = 0, wy = 0;
    window.screenPosition(wx, wy);

    plat::NotificationCenter::defaultCenter().post(kOpenInfo);
    auto* about = dynamic_cast<KOVAboutViewController2*>(screen->presentedViewController());
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(KOVAboutViewController2::currentKOVAboutViewController(), about);
    const int before = window.framesDrawn();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return settled() && window.framesDrawn() > before; }));
    EXPECT_EQ(about->view()->frame(), root->bounds());  // it covers the main screen

    apptest::clickMiddle(mouse, wx, wy, *about->btnClose());
    ASSERT_TRUE(
        testsupport::runMainLoopUntil([&] { return screen->presentedViewController() == nullptr && settled(); }));
    EXPECT_EQ(KOVAboutViewController2::currentKOVAboutViewController(), nullptr);
    EXPECT_EQ(root->subviews().size(), 1u);  // only the main screen's view is left
  }
}

}  // namespace
