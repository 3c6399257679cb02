// The temperament editor in a real window: the mouse opens the settings'
// temperament page, Edit and +, the keyboard types a name and an offset,
// and Save writes them to the user's table file.

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <memory>

#include "app/KOVSettings.h"
#include "app/settings/KOVAddTempViewController.h"
#include "app/settings/KOVSettingNavView.h"
#include "app/settings/KOVSettingView.h"
#include "app/settings/KOVTempSelView.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "support/AppTest.h"
#include "support/FakeKeys.h"
#include "support/FakeMouse.h"
#include "support/WindowClick.h"
#include "sys/HostTime.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/Xvfb.h"
#include "ui/Keyboard.h"
#include "ui/UINavigationController.h"
#include "ui/UITextField.h"
#include "ui/UIWindow.h"
#include "window/Window.h"

namespace {

// Runs the main loop on the real clock until `done`; the deadline only ends
// a run that went wrong.
bool runUntil(const std::function<bool()>& done, double seconds = 60) {
  return testsupport::runMainLoopUntil(done, seconds);
}

using TemperamentWindowTest = AppTest;

TEST_F(TemperamentWindowTest, AddingATemperamentByMouseAndKeyboardWritesTheFile) {
  testsupport::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  testsupport::ScopedEnvironment display("DISPLAY", server.display());
  apptest::FakeMouse mouse(server.display());
  apptest::FakeKeys keys(server.display());
  ASSERT_TRUE(mouse.isOpen() && keys.isOpen());
  plat::UserDefaults::standardUserDefaults().setBool(true, kSettingsTemperamentShiftedKey);
  defaults().setInteger(1, kSettingSelectedSegmentIndexKey);  // the advanced face

  auto flow = std::make_shared<KOVSettingNavView>();
  auto root = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  root->makeKeyAndVisible();
  root->setRootViewController(flow);
  {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler windowSystem;
#endif
    plat::Window window(*root, {"temperament test", 1.0});
    ASSERT_FALSE(window.isHeadless()) << window.headlessReason();
    ASSERT_TRUE(runUntil([&] { return window.framesDrawn() > 0 && plat::UIView::animationsInFlight() == 0; }));
    int wx = 0, wy = 0;
    window.screenPosition(wx, wy);
    auto click = [&](plat::UIView& view, plat::CGPoint at) { apptest::clickView(mouse, wx, wy, view, at); };
    auto clickMiddle = [&](plat::UIView& view) { apptest::clickMiddle(mouse, wx, wy, view); };
    auto settled = [] { return plat::UIView::animationsInFlight() == 0; };

    plat::UITableView& settingsTable = flow->settingView().settingTable();
    root->layoutIfNeeded();
    const plat::CGRect row = settingsTable.rectForRowAtIndexPath({1, 1});
    click(settingsTable, {row.midX(), row.midY()});  // the table's own coordinates scroll with it
    ASSERT_TRUE(runUntil([&] { return dynamic_cast<KOVTempSelView*>(flow->topViewController()) && settled(); }));
    clickMiddle(*flow->navigationBar().rightButton());  // Edit
    ASSERT_TRUE(runUntil([&] { return flow->navigationBar().leftButton() != nullptr && settled(); }));
    clickMiddle(*flow->navigationBar().rightButton());  // +
    ASSERT_TRUE(runUntil([&] {
      return dynamic_cast<KOVAddTempViewController*>(flow->topViewController()) && settled() &&
             plat::UITextField::focused() != nullptr;
    }));
    auto* editor = dynamic_cast<KOVAddTempViewController*>(flow->topViewController());

    ASSERT_TRUE(keys.type("Bright A"));
    ASSERT_TRUE(runUntil([&] { return editor->temp().title() == "Bright A"; }));
    ASSERT_TRUE(keys.press("Return"));  // on to C
    ASSERT_TRUE(runUntil([&] { return plat::UITextField::focused() && plat::UITextField::focused()->tag() == 101; }));
    ASSERT_TRUE(keys.type("-7.5"));
    ASSERT_TRUE(runUntil([&] { return editor->temp().cent(1) == -7.5f; }));
    clickMiddle(*flow->navigationBar().rightButton());  // Save
    ASSERT_TRUE(runUntil([&] { return dynamic_cast<KOVTempSelView*>(flow->topViewController()) && settled(); }));
    ASSERT_TRUE(runUntil([] { return !plat::Keyboard::isVisible() && plat::UIView::animationsInFlight() == 0; }));
  }
  const plat::Value own = plat::readPropertyList(documentsTable().string())["Temperament"][0];
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0]["Name"].stringValue(), "Bright A");
  EXPECT_EQ(own[0]["Temp"][0].realValue(), -7.5);
  EXPECT_EQ(own[0]["Temp"][1].realValue(), 0.0);
}

}  // namespace
