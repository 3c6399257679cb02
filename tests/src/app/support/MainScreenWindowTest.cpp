/*
 * Runs a test body against the main screen in a real window, after its intro, and stops the
 * monitor even when the test was skipped or the wait failed.
 */
#include "MainScreenWindowTest.h"

#include "SettingsWindow.h"
#include "testsupport/RunLoopWait.h"

void MainScreenWindowTest::onTheMainScreen(const std::string& title,
                                           const std::function<void(apptest::ShownWindow&)>& body) {
  apptest::inWindow(title, screen, [&](apptest::ShownWindow& w) {
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return screen->ttClr() != nullptr && apptest::settled(); }))
        << "the intro to end";
    body(w);
  });
  screen->stopMonitor();
}
