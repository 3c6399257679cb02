#include "window/Window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <SDL.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/RunLoop.h"
#include "support/FakeClick.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/Xvfb.h"
#include "sys/HostTime.h"
#include "ui/UIApplication.h"
#include "ui/UIButton.h"
#include "ui/UILabel.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace plat {
namespace {

using testsupport::Xvfb;

// Runs the main loop on the real clock until `done` or a few seconds pass:
// the X server answers in its own time.
template <class Done>
bool runUntil(Done done) {
  double deadline = hostTimeSeconds() + 5;
  while (!done() && hostTimeSeconds() < deadline) RunLoop::main().runFor(0.02);
  return done();
}

TEST(WindowTest, ShowsTheTreeTakesAClickAndReadsTheFrameBack) {
  Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  testsupport::ScopedEnvironment display("DISPLAY", server.display());

  auto root = std::make_shared<UIWindow>(CGRect{0, 0, 320, 480});
  root->setBackgroundColor(Color::white(1));
  auto button = std::make_shared<UIButton>(CGRect{100, 100, 120, 60});
  button->setBackgroundColor({1, 0, 0, 1});
  bool clicked = false;
  button->addTarget(nullptr, [&](UIControl& b) {
    clicked = true;
    b.setBackgroundColor({0, 1, 0, 1});
  }, kControlEventTouchUpInside);
  root->addSubview(button);

#if defined(__SANITIZE_ADDRESS__)
  // The window system's libraries, loaded and talked to while the window
  // lives, keep small blocks until exit that are not ours to free.
  __lsan::ScopedDisabler windowSystem;
#endif
  Window window(*root, {"window test", 1.0});
  ASSERT_FALSE(window.isHeadless()) << window.headlessReason();
  ASSERT_TRUE(runUntil([&] { return window.framesDrawn() > 0; }));
  Image before = window.readFrame();
  ASSERT_EQ(before.pixelWidth(), 320);
  EXPECT_EQ(before.pixel(160, 130), (Color{1, 0, 0, 1}));
  EXPECT_EQ(before.pixel(10, 10), (Color{1, 1, 1, 1}));

  int wx = 0, wy = 0;
  window.screenPosition(wx, wy);
  int drawn = window.framesDrawn();
  ASSERT_TRUE(windowtest::fakeClick(server.display(), wx + 160, wy + 130));
  EXPECT_TRUE(runUntil([&] { return clicked && window.framesDrawn() > drawn; }));
  EXPECT_EQ(window.readFrame().pixel(160, 130), (Color{0, 1, 0, 1}));
}

TEST(WindowTest, FocusMinimisingAndDroppedFilesReachTheApplication) {
  Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  testsupport::ScopedEnvironment display("DISPLAY", server.display());
  auto root = std::make_shared<UIWindow>(CGRect{0, 0, 40, 40});
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler windowSystem;
#endif
  Window window(*root, {"lifecycle", 1.0});
  ASSERT_FALSE(window.isHeadless()) << window.headlessReason();
  UIApplication& app = UIApplication::sharedApplication();
  app.reset();
  app.becomeActive();
  app.setIdleTimerDisabled(true);
  window.pump();
  EXPECT_FALSE(SDL_IsScreenSaverEnabled());

  using State = UIApplication::State;
  struct Case {
    Uint8 event;
    State after;
  };
  const Case cases[] = {{SDL_WINDOWEVENT_FOCUS_LOST, State::Inactive},   {SDL_WINDOWEVENT_FOCUS_GAINED, State::Active},
                        {SDL_WINDOWEVENT_MINIMIZED, State::Background},  {SDL_WINDOWEVENT_RESTORED, State::Inactive},
                        {SDL_WINDOWEVENT_FOCUS_GAINED, State::Active}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.event));
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = c.event;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    window.pump();
    EXPECT_EQ(app.applicationState(), c.after);
  }

  // A dropped file reaches the delegate as a file URL.
  struct Opener final : UIApplicationDelegate {
    std::string url;
    bool applicationOpenURL(const std::string& u) override { return url = u, true; }
  } opener;
  app.setDelegate(&opener);
  SDL_Event drop{};
  drop.type = SDL_DROPFILE;
  drop.drop.file = SDL_strdup("/tmp/tune.wav");
  ASSERT_EQ(SDL_PushEvent(&drop), 1);
  window.pump();
  EXPECT_EQ(opener.url, "file:///tmp/tune.wav");
  app.reset();
}

// Only what changed reaches the screen, and the screen then shows what a
// full render of the tree shows, after a direct change and after an
// animated one; a tree that does not change presents nothing, and the
// window does not even wake, however long it waits.
TEST(WindowTest, PresentsOnlyChangesAndTheScreenMatchesAFullRender) {
  Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  testsupport::ScopedEnvironment display("DISPLAY", server.display());

  auto root = std::make_shared<UIWindow>(CGRect{0, 0, 320, 480});
  root->setBackgroundColor(Color::white(0.1));
  auto dial = std::make_shared<UIView>(CGRect{40, 60, 240, 240});
  dial->setBackgroundColor(Color::white(0.9));
  dial->layer().setCornerRadius(120);
  dial->layer().setShadowOpacity(0.5);
  root->addSubview(dial);
  auto needle = std::make_shared<UIView>(CGRect{118, 20, 4, 100});  // pointing up from the centre
  needle->setBackgroundColor(Color::rgb255(192, 59, 0));
  dial->addSubview(needle);
  auto label = std::make_shared<UILabel>(CGRect{0, 360, 320, 60});
  label->setText("A4");
  root->addSubview(label);

#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler windowSystem;
#endif
  Window window(*root, {"damage test", 2.0});
  ASSERT_FALSE(window.isHeadless()) << window.headlessReason();
  ASSERT_TRUE(runUntil([&] { return window.framesDrawn() > 0; }));

  // What the window shows first, then a full render (which spends the
  // tree's damage, so it must come second).
  auto expectShowsAFullRender = [&] {
    const Image shown = window.readFrame();
    const Image full = renderView(*root, 2.0);
    EXPECT_LE(largestDifference(shown, full), 8);
  };

  // The needle turns about the dial's centre, the label changes.
  auto turn = [](double angle) {
    return CGAffineTransform::makeTranslation(0, 50)
        .concat(CGAffineTransform::makeRotation(angle))
        .concat(CGAffineTransform::makeTranslation(0, -50));
  };
  int drawn = window.framesDrawn();
  needle->setTransform(turn(0.4));
  label->setText("A#4");
  ASSERT_TRUE(runUntil([&] { return window.framesDrawn() > drawn; }));
  expectShowsAFullRender();

  // The needle swings back over a fifth of a second.
  drawn = window.framesDrawn();
  bool ended = false;
  UIView::animateWithDuration(0.2, 0, AnimationCurve::Linear, [&] { needle->setTransform(turn(-0.3)); },
                              [&](bool) { ended = true; });
  ASSERT_TRUE(runUntil([&] { return ended && window.framesDrawn() > drawn + 1; }));
  expectShowsAFullRender();
  // Reading the frame asks for a turn, for the events reading may leave.
  const int read = window.turns();
  ASSERT_TRUE(runUntil([&] { return window.turns() > read; }));

  // A second with nothing changing, on a clock the test moves: no frame,
  // and the window sleeps through it.
  drawn = window.framesDrawn();
  const int turns = window.turns();
  Clock::useVirtualTime(hostTime());
  RunLoop::main().runFor(1.0);
  Clock::useRealTime();
  EXPECT_EQ(window.framesDrawn(), drawn);
  EXPECT_EQ(window.turns(), turns);
}

TEST(WindowTest, WithoutADisplayItRunsHeadless) {
  testsupport::ScopedEnvironment noX("DISPLAY", std::nullopt), noWayland("WAYLAND_DISPLAY", std::nullopt);
  auto root = std::make_shared<UIWindow>(CGRect{0, 0, 40, 40});
  root->setBackgroundColor({0, 0, 1, 1});
  Window window(*root, {"headless", 2.0});
  EXPECT_TRUE(window.isHeadless());
  EXPECT_FALSE(window.headlessReason().empty());
  window.pump();
  Image frame = window.readFrame();
  EXPECT_EQ(frame.pixelWidth(), 80);
  EXPECT_EQ(frame.pixel(40, 40), (Color{0, 0, 1, 1}));
}

}  // namespace
}  // namespace plat
