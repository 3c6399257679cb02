// The window sleeps between turns while a thread of its own waits on the
// window system's connection: events wake it, and a window that goes while
// events are on their way leaves nothing behind that runs on it.

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <memory>

#include "foundation/RunLoop.h"
#include "support/FakeClick.h"
#include "sys/HostTime.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/Xvfb.h"
#include "ui/UIButton.h"
#include "ui/UIWindow.h"
#include "window/Window.h"

namespace plat {
namespace {

template <class Done>
bool runUntil(Done done) {
  const double deadline = hostTimeSeconds() + 10;
  while (!done() && hostTimeSeconds() < deadline) RunLoop::main().runFor(0.02);
  return done();
}

TEST(WindowConcurrencyTest, EventsWakeASleepingWindowAndAWindowGoesCleanlyWithEventsOnTheirWay) {
  testsupport::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  testsupport::ScopedEnvironment display("DISPLAY", server.display());
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler windowSystem;
#endif
  auto root = std::make_shared<UIWindow>(CGRect{0, 0, 120, 120});
  auto button = std::make_shared<UIButton>(CGRect{0, 0, 120, 120});
  int clicks = 0;
  button->addTarget(nullptr, [&](UIControl&) { ++clicks; }, kControlEventTouchUpInside);
  root->addSubview(button);

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    auto window = std::make_unique<Window>(*root, Window::Options{"watch", 1.0});
    ASSERT_FALSE(window->isHeadless()) << window->headlessReason();
    ASSERT_TRUE(runUntil([&] { return window->framesDrawn() > 0; }));
    int x = 0, y = 0;
    window->screenPosition(x, y);
    // Nothing changes in the tree: only the click's events can wake it.
    const int before = clicks;
    ASSERT_TRUE(windowtest::fakeClick(server.display(), x + 60, y + 60));
    EXPECT_TRUE(runUntil([&] { return clicks > before; }));
    // Another click, and the window goes before its events are read.
    ASSERT_TRUE(windowtest::fakeClick(server.display(), x + 60, y + 60));
    window.reset();
    // Its thread has ended; the turns it posted run on nothing.
    while (RunLoop::main().runOnce(0)) {
    }
  }
}

}  // namespace
}  // namespace plat
