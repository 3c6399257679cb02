// The tile chooser in a real window: drag the tile down, click a picture,
// and the screen shows that tile.

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <memory>

#include "app/KOVSettings.h"
#include "app/ViewController.h"
#include "app/displays/KOVCurveViewController.h"
#include "app/displays/KOVTileSwitchView.h"
#include "app/displays/KOVWaveGenerator.h"
#include "foundation/RunLoop.h"
#include "support/AppTest.h"
#include "support/FakeMouse.h"
#include "sys/HostTime.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/Xvfb.h"
#include "tuner/KOVTempGenerator.h"
#include "tuner/KOVTunerSettings.h"
#include "ui/UIView.h"
#include "ui/UIWindow.h"
#include "window/Window.h"

namespace {

// Runs the main loop on the real clock until `done`: the X server answers in
// its own time. The deadline only ends a run that went wrong.
bool runUntil(const std::function<bool()>& done, double seconds = 60) {
  return testsupport::runMainLoopUntil(done, seconds);
}

using TileChooserWindowTest = AppTest;

TEST_F(TileChooserWindowTest, DraggingTheTileDownAndClickingACurvePictureShowsTheCurveTile) {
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
    // The window system's libraries keep small blocks until exit that are
    // not ours to free.
    __lsan::ScopedDisabler windowSystem;
#endif
    plat::Window window(*root, {"chooser test", 1.0});
    ASSERT_FALSE(window.isHeadless()) << window.headlessReason();
    ASSERT_TRUE(runUntil([&] { return window.framesDrawn() > 0; }));
    int wx = 0, wy = 0;
    window.screenPosition(wx, wy);
    // The intro and the tile's slide have ended: nothing animates any more.
    ASSERT_TRUE(runUntil([&] { return screen->ttClr() != nullptr && plat::UIView::animationsInFlight() == 0; }));

    // 150 points down the tile, in steps a hand would make.
    mouse.moveTo(wx + 160, wy + 60);
    mouse.press();
    plat::RunLoop::main().runFor(0.05);
    for (int dy = 10; dy <= 150; dy += 10) {
      mouse.moveTo(wx + 160, wy + 60 + dy);
      plat::RunLoop::main().runFor(0.03);
    }
    mouse.release();
    KOVTileSwitchView* chooser = screen->tileSwitch();
    ASSERT_TRUE(runUntil([&] { return !chooser->isHidden() && chooser->alpha() > 0; }));
    // The pictures have flown in; the curve's is the fourth row.
    ASSERT_TRUE(runUntil([] { return plat::UIView::animationsInFlight() == 0; }));
    const plat::CGRect curve = KOVTileSwitchView::gridFrame(3, false);
    mouse.moveTo(wx + static_cast<int>(curve.midX()), wy + static_cast<int>(curve.midY()));
    mouse.press();
    mouse.release();
    EXPECT_TRUE(runUntil([&] { return dynamic_cast<KOVCurveViewController*>(screen->ttClr()) != nullptr; }));
    EXPECT_EQ(KOVSettings::defaultSettings().tilesIndex(), 3);
    EXPECT_TRUE(runUntil([&] { return chooser->isHidden() || chooser->alpha() == 0; }));
  }
  screen->stopMonitor();
}

}  // namespace
