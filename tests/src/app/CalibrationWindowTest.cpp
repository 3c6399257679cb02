// The concert-pitch page in a real window: the mouse opens it from the
// settings, the keyboard types a pitch, a click picks a preset, the reset
// button goes back to 440 and Confirm stores what the entry holds.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/KOVSettings.h"
#include "app/settings/KOVCalibView.h"
#include "app/settings/KOVSettingNavView.h"
#include "app/settings/KOVSettingView.h"
#include "support/AppTest.h"
#include "support/FakeKeys.h"
#include "support/SettingsWindow.h"
#include "testsupport/RunLoopWait.h"
#include "ui/Keyboard.h"
#include "ui/UINavigationController.h"
#include "ui/UITextField.h"
#include "ui/UIWindow.h"

namespace {

using CalibrationWindowTest = AppTest;
using apptest::settled;

TEST_F(CalibrationWindowTest, TypingPickingAndResettingByMouseAndKeyboardThenConfirmStores) {
  KOVSettings& settings = KOVSettings::defaultSettings();
  settings.setA4(440);
  apptest::inSettingsWindow("calibration test", [&](apptest::SettingsWindow& w) {
    // Clicks the first preset row wholly in sight (the list scrolls to the
    // selected row) of a pitch other than `before`, and waits for the entry
    // to show it: its text.
    auto pickShown = [&](const std::string& before) -> std::string {
      auto& page = dynamic_cast<KOVCalibView&>(*w.flow.topViewController());
      plat::UITableView& list = page.calibTableView();
      list.layoutIfNeeded();
      const plat::CGRect shown = list.convertRectToView(list.bounds(), &w.root);
      for (int64_t row = 0; row < list.numberOfRowsInSection(0); ++row) {
        const plat::CGRect r = list.rectForRowAtIndexPath({0, row});  // scrolls with the list
        const plat::CGRect inRoot = list.convertRectToView(r, &w.root);
        if (inRoot.minY() < shown.minY() || inRoot.maxY() > shown.maxY()) continue;
        // A row of the pitch the entry holds changes nothing.
        const auto cell = list.cellForRowAtIndexPath({0, row});
        if (!cell || std::stof(cell->textLabel().text()) == std::stof(before)) continue;
        w.click(list, {r.midX(), r.midY()});
        if (!testsupport::runMainLoopUntil([&] { return page.txtA4()->text() != before && settled(); })) return {};
        return page.txtA4()->text();
      }
      return {};
    };

    w.root.layoutIfNeeded();
    plat::UITableView& settingsTable = w.flow.settingView().settingTable();
    const plat::CGRect a4Row = settingsTable.rectForRowAtIndexPath({1, 0});
    w.click(settingsTable, {a4Row.midX(), a4Row.midY()});
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
      return dynamic_cast<KOVCalibView*>(w.flow.topViewController()) && settled() && plat::Keyboard::isVisible();
    }));
    auto& page = dynamic_cast<KOVCalibView&>(*w.flow.topViewController());
    ASSERT_TRUE(page.txtA4()->isFirstResponder());  // the entry opens focused

    // Typed: "440.0" cleared, then a pitch of our own.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(w.keys.press("BackSpace"));
    ASSERT_TRUE(w.keys.type("441.5"));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return page.txtA4()->text() == "441.5"; }));
    EXPECT_FLOAT_EQ(page.numOfA4(), 441.5f);
    ASSERT_NE(w.flow.navigationBar().rightButton(), nullptr);  // reset shown off 440

    // A click on the page ends the typing; a preset fills the entry.
    w.click(*page.view(), {160, 150});
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !plat::Keyboard::isVisible() && settled(); }));
    const std::string picked = pickShown("441.5");
    ASSERT_FALSE(picked.empty());
    ASSERT_NE(w.flow.navigationBar().rightButton(), nullptr);
    w.clickMiddle(*w.flow.navigationBar().rightButton());  // reset
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return page.txtA4()->text() == "440.0" && settled(); }));
    EXPECT_EQ(w.flow.navigationBar().rightButton(), nullptr);
    EXPECT_FLOAT_EQ(settings.a4(), 440);  // nothing stored before the confirm

    // A preset again, confirmed.
    const std::string confirmed = pickShown("440.0");
    ASSERT_FALSE(confirmed.empty());
    w.clickMiddle(page.btnConfirm());
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return w.flow.topViewController() == &w.flow.settingView() && settled(); }));
    EXPECT_FLOAT_EQ(settings.a4(), std::stof(confirmed));
  });
}

}  // namespace
