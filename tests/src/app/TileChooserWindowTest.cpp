// The tile chooser in a real window: drag the tile down, click a picture,
// and the screen shows that tile.

#include <gtest/gtest.h>

#include <memory>

#include "app/KOVSettings.h"
#include "app/ViewController.h"
#include "app/displays/KOVCurveViewController.h"
#include "app/displays/KOVTileSwitchView.h"
#include "foundation/RunLoop.h"
#include "support/FakeMouse.h"
#include "support/MainScreenWindowTest.h"
#include "support/SettingsWindow.h"
#include "sys/HostTime.h"
#include "ui/UIView.h"

namespace {

using apptest::runUntil;

using TileChooserWindowTest = MainScreenWindowTest;

TEST_F(TileChooserWindowTest, DraggingTheTileDownAndClickingACurvePictureShowsTheCurveTile) {
  startedThisVersionBefore();
  onTheMainScreen("chooser test", [&](apptest::ShownWindow& w) {
    apptest::FakeMouse& mouse = w.mouse;
    const int wx = w.wx, wy = w.wy;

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
  });
}

}  // namespace
