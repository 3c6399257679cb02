/*
 * Checks block alerts through the alert presenter, which plays the user by pressing buttons by
 * index. An alert is created with a callback, shown and answered; the index that reaches the
 * callback and the captured log are then compared with what was asked.
 */
#include "services/BABlockAlertView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/LogCapture.h"
#include "ui/Alert.h"

namespace {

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
  plat::AlertPresenter& presenter = plat::AlertPresenter::current();
  // The local handle is gone by now, so one visible alert shows both that showing keeps the view
  // alive and that the second show added nothing.
  ASSERT_EQ(presenter.visibleAlerts().size(), 1u);
  EXPECT_EQ(presenter.visibleAlerts()[0]->buttonTitles(), (std::vector<std::string>{"Guitar", "Vocal", "Bass"}));
  EXPECT_TRUE(presenter.pressButton(1));  // no cancel title: the second added button is 1
  EXPECT_FALSE(presenter.pressButton(0));  // gone
  EXPECT_EQ(answers, std::vector<int>{1});
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                        "alert: Interface Has Been Found - Please select input channel: [Guitar] [Vocal] [Bass]"});
}

TEST(BABlockAlertView, ACancelTitleIsButtonZero) {
  // Minus one is no button's index, so a final 0 proves that the callback ran.
  int answer = -1;
  auto view = BABlockAlertView::create("Headset Has Been Found", "", [&](BABlockAlertView&, int i) { answer = i; },
                                       "OK", {"More"});
  EXPECT_EQ(view->buttonTitles(), (std::vector<std::string>{"OK", "More"}));
  {
    testsupport::LogCapture quiet;
    view->show();
  }
  ASSERT_TRUE(plat::AlertPresenter::current().pressButton(0));
  EXPECT_EQ(answer, 0);
  // The test still holds this view, so it can be asked after the press has closed it.
  EXPECT_FALSE(view->isVisible());
}

}  // namespace
