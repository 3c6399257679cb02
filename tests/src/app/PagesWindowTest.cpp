// Pages in a real window. The feedback form, opened from the settings by the
// mouse: after a paste of 100,000 characters into the description the page
// goes on drawing (the end of the text, where the form scrolled), and a
// click on Back brings the settings back. The settings presented over the
// screen turn with the window to landscape.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/settings/KOVSettingNavView.h"
#include "app/settings/KOVSettingView.h"
#include "foundation/UserDefaults.h"
#include "graphics/Image.h"
#include "services/social/KOVFeedbackViewController.h"
#include "support/AppTest.h"
#include "support/FakeKeys.h"
#include "support/FakeMouse.h"
#include "support/SettingsWindow.h"
#include "support/SlowTypist.h"
#include "sys/HostTime.h"
#include "testsupport/RunLoopWait.h"
#include "ui/Keyboard.h"
#include "ui/UINavigationController.h"
#include "ui/UITableView.h"
#include "ui/UITableViewCell.h"
#include "ui/UITextField.h"
#include "ui/UITextView.h"
#include "ui/UIToolbar.h"
#include "ui/UIWindow.h"
#include "window/Window.h"

namespace {

using PagesWindowTest = AppTest;
using apptest::settled;

// Runs the main loop until `done`, for at most two minutes.
bool runUntilWithinTwoMinutes(const std::function<bool()>& done) { return testsupport::runMainLoopUntil(done, 120); }

// Opens Settings > Feedback in the shown window; the page, or null when it
// did not come.
KOVFeedbackViewController* openFeedback(KOVSettingNavView& flow, apptest::ShownWindow& s) {
  plat::UITableView& table = flow.settingView().presetsTable();
  s.root.layoutIfNeeded();
  const plat::CGRect row = table.rectForRowAtIndexPath({1, 2});  // Feedback
  s.click(table, {row.midX(), row.midY()});
  KOVFeedbackViewController* form = nullptr;
  if (!runUntilWithinTwoMinutes([&] {
        form = dynamic_cast<KOVFeedbackViewController*>(flow.presentedViewController());
        return form != nullptr && settled();
      })) {
    return nullptr;
  }
  return form;
}

// Opens Settings > Feedback in the shown window, pastes `length` characters
// into its description (as the window's Control-V hands the clipboard over:
// one change) and waits until the page has drawn them; the page, or null
// when it did not come.
KOVFeedbackViewController* pasteIntoFeedback(KOVSettingNavView& flow, apptest::ShownWindow& s, size_t length,
                                             std::string& paste) {
  KOVFeedbackViewController* form = openFeedback(flow, s);
  if (!form) return nullptr;
  plat::UITextView& description = *form->lblDescription();
  s.click(description, {100, 20});
  if (!runUntilWithinTwoMinutes([&] { return description.isFirstResponder(); })) return nullptr;
  paste.clear();
  while (paste.size() < length) paste += "1234567890-";
  paste.resize(length);
  plat::Keyboard::type(paste);
  const int drawn = s.window.framesDrawn();
  if (!runUntilWithinTwoMinutes([&] { return s.window.framesDrawn() > drawn && settled(); })) return nullptr;
  return form;
}

TEST_F(PagesWindowTest, AfterALongPasteThePageDrawsAndBackReturnsToTheSettings) {
  defaults().setInteger(0, kSettingSelectedSegmentIndexKey);  // the presets face
  auto flow = std::make_shared<KOVSettingNavView>();
  apptest::inWindow("feedback test", flow, [&](apptest::ShownWindow& s) {
    std::string paste;
    KOVFeedbackViewController* form = pasteIntoFeedback(*flow, s, 100000, paste);
    ASSERT_NE(form, nullptr);
    // The end of the text fills the page below the bar: digits, not blank.
    const plat::Image frame = s.window.readFrame();
    if (const char* png = std::getenv("FEEDBACK_WINDOW_PNG")) frame.writePNG(png);
    int dark = 0;
    for (int y = 60; y < frame.pixelHeight(); y += 2) {
      for (int x = 0; x < frame.pixelWidth(); x += 2) dark += frame.pixel(x, y).r < 0.5;
    }
    EXPECT_GT(dark, 1000) << "the page went blank";

    s.clickMiddle(*form->btnBackButton());
    ASSERT_TRUE(runUntilWithinTwoMinutes([&] { return flow->presentedViewController() == nullptr && settled(); }));
    EXPECT_EQ(plat::UserDefaults::standardUserDefaults().stringForKey(KOVFeedbackViewController::kFContentKey),
              paste);
  });
}

// Keys typed after a paste of 200,000 characters, ten a second as a user
// types them on the window's display: every key reaches the text, and Back
// clicked right after the last one brings the settings back within a few
// seconds (a window that laid the whole text out for each key fell behind
// by a minute). The page measures the description once a frame, not once a
// key: at most two layouts (its height and its caret) a turn of the window.
TEST_F(PagesWindowTest, KeysTypedAfterALongPasteAreAllTakenAndBackAnswersSoonAfter) {
  defaults().setInteger(0, kSettingSelectedSegmentIndexKey);  // the presets face
  auto flow = std::make_shared<KOVSettingNavView>();
  apptest::inWindow("typing test", flow, [&](apptest::ShownWindow& s) {
    std::string paste;
    KOVFeedbackViewController* form = pasteIntoFeedback(*flow, s, 200000, paste);
    ASSERT_NE(form, nullptr);
    plat::UITextView& description = *form->lblDescription();

    // Back's middle on the screen, found before the keys come.
    plat::UIView& back = *form->btnBackButton();
    const plat::CGPoint b = back.convertPointToView({back.bounds().midX(), back.bounds().midY()}, nullptr);
    const std::string typed = "thekeysofaslowtypistgoonandon.";
    ASSERT_EQ(typed.size(), 30u);
    const uint64_t layouts = description.layoutsMade();
    const int turns = s.window.turns();
    apptest::SlowTypist user(s, typed, b);
    // Halfway through the keys the page shows the end of the text with the
    // caret after it.
    const bool halfway = runUntilWithinTwoMinutes([&] { return description.text().size() >= paste.size() + 15; });
    if (const char* png = std::getenv("FEEDBACK_TYPING_PNG"); png && halfway) s.window.readFrame().writePNG(png);
    const bool answeredBack =
        runUntilWithinTwoMinutes([&] { return user.clicked && flow->presentedViewController() == nullptr; });
    const double answered = plat::hostTimeSeconds() - user.lastKey;
    user.hands.join();
    ASSERT_TRUE(user.keysTaken);
    ASSERT_TRUE(halfway) << "the keys never reached the text";
    ASSERT_TRUE(answeredBack) << "Back never answered";
    EXPECT_LT(answered, 5.0) << "Back answered " << answered << " s after the last key";
    EXPECT_EQ(plat::UserDefaults::standardUserDefaults().stringForKey(KOVFeedbackViewController::kFContentKey),
              paste + typed);
    EXPECT_LE(description.layoutsMade() - layouts, 2u * uint64_t(s.window.turns() - turns + 1));
    ASSERT_TRUE(runUntilWithinTwoMinutes([&] { return settled(); }));
  });
}

// Keys typed into a one-line field after a paste of 200,000 characters, ten
// a second as a user types them: a log's short lines in the subject (the
// field shows the first), one letter with 200,000 marks in the subject,
// and a Hebrew word, a space and such a letter in the e-mail field (the
// line runs right to left). Every key reaches the field, and Back clicked
// right after the last one brings the settings back within seconds (a field
// that laid out the whole text for each key fell behind by minutes).
TEST_F(PagesWindowTest, KeysTypedIntoAFieldAfterALongPasteAreTakenAndBackAnswersSoonAfter) {
  std::string log, marks = "a";
  for (int i = 0; log.size() < 200000; ++i) log += "line " + std::to_string(100000 + i) + " of a pasted log\n";
  for (int i = 0; i < 200000; ++i) marks += "\u0301";
  struct Case {
    const char* name;
    bool email;
    std::string paste;
  };
  const Case cases[] = {
      {"a log in the subject", false, log},
      {"a letter with its marks in the subject", false, marks},
      {"a Hebrew word and a letter with its marks in the e-mail field", true,
       "\u05e9\u05dc\u05d5\u05dd " + marks},
  };
  defaults().setInteger(0, kSettingSelectedSegmentIndexKey);  // the presets face
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto flow = std::make_shared<KOVSettingNavView>();
    apptest::inWindow("field test", flow, [&](apptest::ShownWindow& s) {
      KOVFeedbackViewController* form = openFeedback(*flow, s);
      ASSERT_NE(form, nullptr) << "the feedback page never came";
      plat::UITextField& field = c.email ? *form->lblEmal() : *form->lblSubject();
      s.clickMiddle(field);
      ASSERT_TRUE(runUntilWithinTwoMinutes([&] { return field.isFirstResponder(); }))
          << "the field never took the focus";
      const std::string before = field.text();  // the page's own subject line
      plat::Keyboard::type(c.paste);
      const int drawn = s.window.framesDrawn();
      ASSERT_TRUE(runUntilWithinTwoMinutes([&] { return s.window.framesDrawn() > drawn && settled(); }))
          << "the paste never drew";

      const std::string typed = "thekeysofaslowtypistgoonandon.";
      const std::optional<double> answered = apptest::secondsFromTheLastKeyToBack(
          s, typed, *form->btnBackButton(), [&] { return flow->presentedViewController() == nullptr; });
      ASSERT_TRUE(answered);
      EXPECT_LT(*answered, 5.0) << "Back answered " << *answered << " s after the last key";
      // Compared whole; 200 KB of text is not worth printing.
      EXPECT_TRUE(field.text() == before + c.paste + typed) << "the field holds something else";
      ASSERT_TRUE(runUntilWithinTwoMinutes([&] { return settled(); })) << "the settings never settled";
    });
  }
}

// Settings over a screen, turned to landscape: the page fills the turned
// window, and its last rows (Help, Feedback, About) can be scrolled to and
// shown inside it.
TEST_F(PagesWindowTest, SettingsOverTheScreenTurnWithTheWindow) {
  defaults().setInteger(0, kSettingSelectedSegmentIndexKey);  // the presets face
  auto screen = std::make_shared<plat::UIViewController>();
  auto flow = std::make_shared<KOVSettingNavView>();
  apptest::inWindow("landscape test", screen, [&](apptest::ShownWindow& s) {
    screen->presentViewController(flow, true);
    ASSERT_TRUE(runUntilWithinTwoMinutes([&] { return settled(); }));
    s.root.setDeviceOrientation(plat::InterfaceOrientation::LandscapeLeft);
    const int drawn = s.window.framesDrawn();
    ASSERT_TRUE(runUntilWithinTwoMinutes([&] { return s.window.framesDrawn() > drawn && settled(); }));
    EXPECT_EQ(flow->view()->frame(), s.root.bounds());
    EXPECT_EQ(s.root.bounds().size, (plat::CGSize{480, 320}));
    plat::UITableView& table = flow->settingView().presetsTable();
    const plat::CGRect shown = table.convertRectToView(table.bounds(), nullptr);
    EXPECT_LE(shown.maxY(), 320.5) << "the table reaches below the window";
    EXPECT_GE(shown.width(), 479.5);
    const int64_t last = table.numberOfRowsInSection(1) - 1;
    table.scrollToRowAtIndexPath({1, last}, false);
    ASSERT_TRUE(runUntilWithinTwoMinutes([&] { return settled(); }));
    const plat::CGRect about = table.convertRectToView(table.rectForRowAtIndexPath({1, last}), nullptr);
    EXPECT_LE(about.maxY(), 320.5) << "the last row stays out of sight";
    const plat::Image frame = s.window.readFrame();
    if (const char* png = std::getenv("LANDSCAPE_WINDOW_PNG")) frame.writePNG(png);
    EXPECT_EQ(frame.pixelWidth(), 480);
    screen->dismissViewController(false);
  });
}

}  // namespace
