/*
 * Checks the block-based alert view and its item-based companion by pressing buttons through the
 * alert presenter instead of through touches. The tests cover button numbering, the order of the
 * blocks, how long a view lives, and one rendered picture. Most share the current presenter, so
 * each must leave it without alerts for the next; two install a presenter of their own and take it
 * out again before it dies.
 */
#include "services/ui/BABlockAlertView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "services/ui/BAItemAlertView.h"
#include "support/ReferencePicture.h"
#include "testsupport/LogCapture.h"
#include "ui/Alert.h"
#include "ui/AlertView.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace {

// Asks for the current presenter on each call, so it follows whatever is installed at that moment.
plat::AlertPresenter& presenter() { return plat::AlertPresenter::current(); }

TEST(BABlockAlertView, AnswersTheTappedButtonOnceAndLogsWhatItAsksOnce) {
  testsupport::LogCapture log;
  std::vector<int> answers;
  {
    // Nobody keeps the view: the showing alert does.
    auto view = BABlockAlertView::create("Interface Has Been Found", "Please select input channel:",
                                         [&](BABlockAlertView&, int index) { answers.push_back(index); }, "", {});
    for (const char* title : {"Guitar", "Vocal", "Bass"}) view->addButtonWithTitle(title);
    view->show();
    view->show();  // already showing: neither presented nor logged again
  }
  // One alert after two show() calls proves the second did nothing; the single log line below
  // proves the same for logging.
  ASSERT_EQ(presenter().visibleAlerts().size(), 1u);
  EXPECT_EQ(presenter().visibleAlerts()[0]->buttonTitles(), (std::vector<std::string>{"Guitar", "Vocal", "Bass"}));
  EXPECT_TRUE(presenter().pressButton(1));   // no cancel title: the second added button is 1
  // The first press took the alert down, so there is nothing left to press, and the block is not
  // called a second time.
  EXPECT_FALSE(presenter().pressButton(0));  // gone
  EXPECT_EQ(answers, std::vector<int>{1});
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "alert: Interface Has Been Found - Please select input channel: [Guitar] [Vocal] [Bass]"});
}

// A view is kept while its alert shows, and no longer: dismissed, or left
// showing when the presenter that holds it goes (a run that ends with an
// unanswered alert), nothing of it stays behind.
TEST(BABlockAlertView, IsKeptWhileItShowsAndNoLonger) {
  testsupport::LogCapture quiet;
  // The two rounds cover both ways an alert can end: its button is pressed, or its presenter is
  // destroyed under it.
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "left showing");
    std::weak_ptr<BABlockAlertView> kept;
    std::weak_ptr<plat::Alert> alert;
    {
      // Declared inside the scope so that its destruction is part of the test: in the second round
      // that alone must free the alert and the view.
      plat::AlertPresenter own;
      plat::AlertPresenter::install(&own);
      {
        auto view = BABlockAlertView::create("T", "M", [](BABlockAlertView&, int) {}, "OK", {});
        kept = view;
        view->show();
        alert = own.visibleAlerts().back();
      }
      // The local pointer is gone by now, so only the showing alert can be keeping the view.
      EXPECT_FALSE(kept.expired());
      if (answered) {
        EXPECT_TRUE(own.pressButton(0));
        // The view must be freed as soon as the press returns, without a turn of the run loop.
        EXPECT_TRUE(kept.expired());
      }
      // Uninstalled before the scope ends, so the installed pointer never outlives the presenter
      // it points to.
      plat::AlertPresenter::install(nullptr);
    }
    EXPECT_TRUE(kept.expired());
    EXPECT_TRUE(alert.expired());
  }
}

// Which index each button gets, and the order the blocks hear a tap in.
TEST(BABlockAlertView, NumbersButtonsAndCallsEachBlockWithTheTappedIndex) {
  // A cancel title takes index 0, the other titles follow, and buttons added later come last. With
  // "Cancel", {"A"} and an added "B", tapping 2 means "B"; without a cancel title the first added
  // button is 0, so tapping 1 also means "B".
  const struct {
    std::string cancel;
    std::vector<std::string> others, added;
    int tap;
    std::vector<std::string> titles;
  } cases[] = {
      {"", {}, {"A", "B", "C"}, 1, {"A", "B", "C"}},
      {"Cancel", {"A", "B"}, {}, 0, {"Cancel", "A", "B"}},
      {"Cancel", {"A", "B"}, {}, 2, {"Cancel", "A", "B"}},
      {"Cancel", {"A"}, {"B"}, 2, {"Cancel", "A", "B"}},
  };
  testsupport::LogCapture quiet;
  for (const auto& c : cases) {
    std::vector<std::string> heard;
    // Makes a block that notes its own name with the index it was given, so one list shows both
    // the order and the argument. Tapping 2 must leave "clicked2", "will2", "did2".
    auto record = [&heard](const char* what) {
      return [&heard, what](BABlockAlertView&, int index) { heard.push_back(what + std::to_string(index)); };
    };
    auto view = BABlockAlertView::create("T", "M", record("did"), c.cancel, c.others);
    for (const auto& title : c.added) view->addButtonWithTitle(title);
    view->setClickedButtonAtIndexBlock(record("clicked"));
    view->setWillDismissWithButtonIndexBlock(record("will"));
    EXPECT_EQ(view->buttonTitles(), c.titles);
    view->show();
    // Stops the test when the press finds no button, as the comparison below would then say
    // nothing about the order.
    ASSERT_TRUE(presenter().pressButton(c.tap));
    const std::string i = std::to_string(c.tap);
    EXPECT_EQ(heard, (std::vector<std::string>{"clicked" + i, "will" + i, "did" + i})) << c.cancel << " " << c.tap;
  }
}

TEST(BABlockAlertView, ShowFormsAndTheCancelBlock) {
  testsupport::LogCapture quiet;
  bool okCalled = false;
  auto ok = BABlockAlertView::showWithTitle("Saved", "Your temperament was saved.",
                                            [&](BABlockAlertView&) { okCalled = true; });
  // No button title was passed, so "OK" is the form's own default.
  EXPECT_EQ(ok->buttonTitles(), std::vector<std::string>{"OK"});
  ASSERT_TRUE(presenter().pressButton(0));
  EXPECT_TRUE(okCalled);

  auto plain = BABlockAlertView::showWithTitle("Note", "Nothing follows.");
  EXPECT_EQ(plain->buttonTitles(), std::vector<std::string>{"OK"});
  EXPECT_TRUE(presenter().pressButton(0));

  // Starts at -1, which is no button's index, so a block that never ran cannot pass for an answer.
  int answer = -1;
  auto login = BABlockAlertView::showWithTitle("Sign In", "", "Cancel", "Go", 3,
                                               [&](BABlockAlertView&, int index) { answer = index; });
  // The form asked for with 3 must bring two text fields. Text is set and read back while the
  // alert is up, before the press takes it down.
  EXPECT_EQ(login->alert().textFieldCount(), 2u);
  login->alert().setTextFieldText(0, "ana@example.org");
  EXPECT_EQ(login->alert().textFieldText(0), "ana@example.org");
  ASSERT_TRUE(presenter().pressButton(1));
  EXPECT_EQ(answer, 1);

  bool cancelled = false;
  std::weak_ptr<BABlockAlertView> gone;
  {
    // No block for the tapped button is given, so only the cancel block can set the flag.
    auto view = BABlockAlertView::create("T", "", nullptr, "Cancel", {});
    view->setCancelBlock([&](BABlockAlertView&) { cancelled = true; });
    view->show();
    gone = view;
  }
  ASSERT_FALSE(gone.expired());  // the showing alert keeps it
  // Cancels the alert itself instead of pressing its button: the cancel block must hear this too,
  // and the view must be let go just as after a tap.
  presenter().visibleAlerts().back()->cancel();
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(gone.expired());
  EXPECT_TRUE(presenter().visibleAlerts().empty());
}

TEST(BAItemAlertView, RunsTheTappedItemsActionOnceAndLetsGoOfTheItems) {
  // Taps 0 and 2 reach items with an action. Tap 1 reaches an item without one and tap 3 a button
  // without an item; both must run nothing.
  const struct {
    int tap;
    std::string ran;
  } cases[] = {{0, "cancel"}, {2, "second"}, {1, ""}, {3, ""}};
  for (const auto& c : cases) {
    // The actions append to the text rather than set it, so an action run twice would show as
    // "cancelcancel" and fail.
    std::string ran;
    auto cancel = BAButtonItem::itemWithLabel("Cancel", [&] { ran += "cancel"; });
    auto first = BAButtonItem::itemWithLabel("First");  // no action
    auto second = BAButtonItem::itemWithLabel("Second", [&] { ran += "second"; });
    auto view = BAItemAlertView::create("T", "M", cancel, {first, second});
    view->addButtonWithTitle("Plain");  // a button without an item: index 3
    EXPECT_EQ(view->alert().buttonTitles(), (std::vector<std::string>{"Cancel", "First", "Second", "Plain"}));
    view->show();
    ASSERT_TRUE(presenter().pressButton(c.tap));
    EXPECT_EQ(ran, c.ran) << c.tap;
    // The test still holds the view here, so the items must have been let go by the press and not
    // by the view's destruction. This matters because an item's action may hold whatever its block
    // captured.
    EXPECT_TRUE(view->itemsDetached());
    EXPECT_TRUE(view->items().empty());
    // Later items are not kept: their buttons run nothing.
    EXPECT_EQ(view->addButtonItem(BAButtonItem::itemWithLabel("Late", [&] { ran += "late"; })), 4);
    // The late button still gets the next index, 4 after "Plain" at 3, but its item is dropped at
    // once.
    EXPECT_TRUE(view->items().empty());
  }
}

TEST(BABlockAlertView, AnAlertInAWindowMatchesItsReferencePicture) {
  auto window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  window->setBackgroundColor(plat::Color::rgb255(235, 240, 250));
  // Draws alerts on screen for this window, which the picture needs. It is a local object, so it
  // has to be uninstalled before the test returns.
  plat::WindowAlertPresenter drawn(*window);
  plat::AlertPresenter::install(&drawn);
  testsupport::LogCapture quiet;
  auto view = BABlockAlertView::showWithTitle("Microphone Access",
                                              "Zelvo cannot hear your instrument without the microphone.", "Dismiss",
                                              "Learn More", 2, nullptr);
  // Filled in before rendering, so the picture covers a field with text in it.
  view->alert().setTextFieldText(0, "typed text");
  // The alert lies in a window of its own over the window: the screen.
  const plat::Image picture = plat::renderScreen(*window, 1.0);
  // The picture is already taken, so the alert can go. It is cancelled while its presenter is
  // still installed, and the checks below expect an empty, hidden alert window.
  view->alert().cancel();
  plat::AlertPresenter::install(nullptr);
  EXPECT_TRUE(drawn.alertWindow().subviews().empty());
  EXPECT_TRUE(drawn.alertWindow().isHidden());
  // Comes last because the macro may end the test with a skip when it writes the reference; any
  // earlier, that would return with the local presenter still installed.
  EXPECT_REFERENCE_PICTURE(picture, "alert.png");
}

}  // namespace
