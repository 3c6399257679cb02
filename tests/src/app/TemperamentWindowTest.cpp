// The temperament pages in a real window: the mouse opens the settings'
// temperament page, Edit and +, the keyboard types a name and the offsets,
// Save writes them to the user's table file, and a delete asks first.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "app/settings/KOVAddTempViewController.h"
#include "app/settings/KOVSettingNavView.h"
#include "app/settings/KOVSettingView.h"
#include "app/settings/KOVTempSelView.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "support/AppTest.h"
#include "support/FakeKeys.h"
#include "support/SettingsWindow.h"
#include "support/SlowTypist.h"
#include "ui/Keyboard.h"
#include "ui/UINavigationController.h"
#include "ui/UITableViewCell.h"
#include "ui/UITextField.h"
#include "ui/UIWindow.h"
#include "window/Window.h"

namespace {

using apptest::runUntil;
using apptest::settled;

// The settings flow in a window on a private X display, opened by the mouse
// on the temperament page; `body` drives it from there.
class TemperamentWindowTest : public AppTest {
 protected:
  struct Screen : apptest::SettingsWindow {
    KOVTempSelView* list() { return dynamic_cast<KOVTempSelView*>(flow.topViewController()); }
    KOVAddTempViewController* editor() { return dynamic_cast<KOVAddTempViewController*>(flow.topViewController()); }
  };

  void onTheTemperamentPage(const std::function<void(Screen&)>& body) {
    plat::UserDefaults::standardUserDefaults().setBool(true, kSettingsTemperamentShiftedKey);
    apptest::inSettingsWindow("temperament test", [&](apptest::SettingsWindow& shown) {
      Screen screen{shown};
      plat::UITableView& settingsTable = screen.flow.settingView().settingTable();
      screen.root.layoutIfNeeded();
      const plat::CGRect row = settingsTable.rectForRowAtIndexPath({1, 1});
      screen.click(settingsTable, {row.midX(), row.midY()});  // the table's own coordinates scroll with it
      ASSERT_TRUE(runUntil([&] { return screen.list() && settled(); }));
      body(screen);
    });
  }

  // Edit, then +: the editor, its name field focused.
  static void openEditor(Screen& s) {
    s.clickMiddle(*s.flow.navigationBar().rightButton());  // Edit
    ASSERT_TRUE(runUntil([&] { return s.flow.navigationBar().leftButton() != nullptr && settled(); }));
    s.clickMiddle(*s.flow.navigationBar().rightButton());  // +
    ASSERT_TRUE(runUntil([&] { return s.editor() && settled() && plat::UITextField::focused() != nullptr; }));
  }

  plat::Value ownGroup() const { return plat::readPropertyList(documentsTable().string())["Temperament"][0]; }
};

TEST_F(TemperamentWindowTest, TwelveOffsetsTypedWithReturnAloneAreStoredInTheirRows) {
  onTheTemperamentPage([&](Screen& s) {
    openEditor(s);
    KOVAddTempViewController* editor = s.editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(s.keys.type("Bright A"));
    ASSERT_TRUE(runUntil([&] { return editor->temp().title() == "Bright A"; }));

    const std::vector<std::string> typed = {"1.5", "2.5", "3.5", "4.55", "5", "-6", "7.25", "8", "9", "10", "11", "-12.5"};
    for (size_t row = 0; row < typed.size(); ++row) {
      SCOPED_TRACE(testing::Message() << "row " << row);
      ASSERT_TRUE(s.keys.press("Return"));  // from the name on to C, then down the rows
      const int64_t tag = KOVAddTempViewController::kFirstCentTag + int64_t(row);
      ASSERT_TRUE(runUntil([&] { return plat::UITextField::focused() && plat::UITextField::focused()->tag() == tag; }));
      const int drawn = s.window.framesDrawn();
      ASSERT_TRUE(s.keys.type(typed[row]));
      const float value = std::stof(typed[row]);
      // Typed, and the window has presented everything since.
      ASSERT_TRUE(runUntil([&] {
        return editor->temp().cent(int(row) + 1) == value && settled() && s.window.framesDrawn() > drawn &&
               s.root.damage().empty();
      }));
      // The frame on screen shows the whole row being typed into.
      plat::UIView* cell = plat::UITextField::focused()->superview();
      while (cell && !dynamic_cast<plat::UITableViewCell*>(cell)) cell = cell->superview();
      ASSERT_NE(cell, nullptr);
      EXPECT_GT(apptest::shownShare(s.window, *cell), 0.98);
    }
    s.clickMiddle(*s.flow.navigationBar().rightButton());  // Save
    ASSERT_TRUE(runUntil([&] { return s.list() && settled(); }));
    ASSERT_TRUE(runUntil([] { return !plat::Keyboard::isVisible() && settled(); }));
    const plat::Value own = ownGroup();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0]["Name"].stringValue(), "Bright A");
    std::vector<double> stored;
    for (const plat::Value& v : own[0]["Temp"].arrayValue()) stored.push_back(v.realValue());
    std::vector<double> expected;
    for (const std::string& t : typed) expected.push_back(double(std::stof(t)));
    EXPECT_EQ(stored, expected);
  });
}

TEST_F(TemperamentWindowTest, AClickOnTheDeleteMarkOnlyAsksAndTheDeleteButtonDeletes) {
  onTheTemperamentPage([&](Screen& s) {
    openEditor(s);
    ASSERT_TRUE(s.keys.type("Mine"));
    ASSERT_TRUE(runUntil([&] { return s.editor()->temp().title() == "Mine"; }));
    s.clickMiddle(*s.flow.navigationBar().rightButton());  // Save
    ASSERT_TRUE(runUntil([&] { return s.list() && settled() && !plat::Keyboard::isVisible(); }));
    ASSERT_EQ(ownGroup().size(), 1u);

    plat::UITableView& table = s.list()->table();
    s.clickMiddle(*s.flow.navigationBar().rightButton());  // Edit
    ASSERT_TRUE(runUntil([&] { return table.isEditing() && settled(); }));
    table.layoutIfNeeded();
    const plat::CGRect row = table.rectForRowAtIndexPath({0, 0});
    s.click(table, {20, row.midY()});  // the delete mark
    ASSERT_TRUE(runUntil([&] {
      auto cell = table.cellForRowAtIndexPath({0, 0});
      return cell && cell->deleteConfirmationButton() && settled();
    }));
    ASSERT_TRUE(runUntil([&] { return s.root.damage().empty(); }));  // the window shows the button
    EXPECT_EQ(ownGroup().size(), 1u);  // nothing deleted yet
    EXPECT_EQ(PListUtils::getTemperaments()[0].size(), 1u);

    s.clickMiddle(*table.cellForRowAtIndexPath({0, 0})->deleteConfirmationButton());
    ASSERT_TRUE(runUntil([&] { return ownGroup().size() == 0 && settled(); }));
    EXPECT_EQ(s.list()->from(), 1);
  });
}

// A paste of 200,000 characters into the name (Latin mixed with Arabic,
// Hebrew and Chinese in one line or in many, a letter with 200,000 marks),
// then thirty keys at a person's pace: the name keeps one line of at most
// 64 characters, the keys reach it while it has room, and Back clicked
// right after the last key brings the list back within seconds (a field
// that laid out the whole text for each key fell behind by minutes).
TEST_F(TemperamentWindowTest, KeysTypedIntoTheNameAfterALongPasteAreTakenWhileItHasRoomAndBackAnswersSoonAfter) {
  const std::string typed = "thekeysofaslowtypistgoonandon.";
  // `count` characters of `piece` over and over: UTF-8 bytes that do not
  // continue one.
  auto characters = [](const std::string& piece, size_t count) {
    std::string out;
    for (size_t n = 0; n < count;) {
      for (size_t at = 0; at < piece.size() && n < count; ++at) {
        n += (static_cast<unsigned char>(piece[at]) & 0xC0) != 0x80;
        out += piece[at];
        while (at + 1 < piece.size() && (static_cast<unsigned char>(piece[at + 1]) & 0xC0) == 0x80) out += piece[++at];
      }
    }
    return out;
  };
  const std::string line = "Tune A4 \u0645\u0631\u062D\u0628\u0627 440 Hz \u05E9\u05DC\u05D5\u05DD \u4E2D\u6587\u5B57 ok; ";
  struct Case {
    const char* kind;
    std::string paste, name;
  };
  const Case cases[] = {
      {"one line", characters(line, 200000), characters(line, 64)},
      {"lines", characters("Tune A4 \u0645\u0631\u062D\u0628\u0627 440 Hz\n\u05E9\u05DC\u05D5\u05DD ok;\n", 200000),
       "Tune A4 \u0645\u0631\u062D\u0628\u0627 440 Hz" + typed},
      {"a letter with its marks", "a" + characters("\u0301", 200000), typed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    onTheTemperamentPage([&](Screen& s) {
      openEditor(s);
      ASSERT_NE(s.editor(), nullptr);
      const std::shared_ptr<plat::UIViewController> editor = s.editor()->shared_from_this();
      const auto name = std::dynamic_pointer_cast<plat::UITextField>(plat::UITextField::focused()->shared_from_this());
      ASSERT_NE(name, nullptr);
      plat::Keyboard::type(c.paste);
      const int drawn = s.window.framesDrawn();
      ASSERT_TRUE(runUntil([&] { return s.window.framesDrawn() > drawn && settled(); })) << "the paste never drew";
      if (const char* png = std::getenv("TEMPERAMENT_NAME_PNG")) {
        s.window.readFrame().writePNG(std::string(png) + "-" + std::to_string(&c - cases) + ".png");
      }
      const std::optional<double> answered = apptest::secondsFromTheLastKeyToBack(
          s, typed, *s.flow.navigationBar().backButton(), [&] { return s.list() != nullptr; });
      ASSERT_TRUE(answered);
      EXPECT_LT(*answered, 5.0) << "Back answered " << *answered << " s after the last key";
      EXPECT_EQ(name->text(), c.name);
      EXPECT_EQ(static_cast<KOVAddTempViewController&>(*editor).temp().title(), c.name);
      ASSERT_TRUE(runUntil([&] { return settled(); })) << "the list never settled";
    });
  }
}

}  // namespace
