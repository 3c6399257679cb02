#include "window/Window.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <SDL.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "support/FakeClick.h"
#include "testsupport/BusyThreads.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/Xvfb.h"
#include "sys/HostTime.h"
#include "ui/AlertView.h"
#include "ui/UIApplication.h"
#include "ui/UIButton.h"
#include "ui/UILabel.h"
#include "ui/Keyboard.h"
#include "ui/UITextField.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"
#include "window/FrameCompositor.h"

namespace plat {
namespace {

using testsupport::Xvfb;

// Runs the main loop on the real clock until `done` or the deadline passes:
// the X server answers in its own time, late on a loaded machine; the
// deadline only tells a lost step from a slow one.
template <class Done>
bool runUntil(Done done) {
  double deadline = hostTimeSeconds() + 30;
  while (!done() && hostTimeSeconds() < deadline) RunLoop::main().runFor(0.02);
  return done();
}

// A key pressed, or text typed, as the window system hands them over; the
// window's turn takes them.
void pushKey(Window& window, SDL_Keycode code, Uint16 mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = code;
  e.key.keysym.mod = mod;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  window.pump();
}
void pushText(Window& window, const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  SDL_strlcpy(e.text.text, text, sizeof e.text.text);
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  window.pump();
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
  ASSERT_TRUE(runUntil([&] { return window.framesDrawn() > 0; })) << "never came: the first frame";
  Image before = window.readFrame();
  ASSERT_EQ(before.pixelWidth(), 320);
  EXPECT_EQ(before.pixel(160, 130), (Color{1, 0, 0, 1}));
  EXPECT_EQ(before.pixel(10, 10), (Color{1, 1, 1, 1}));

  int wx = 0, wy = 0;
  window.screenPosition(wx, wy);
  int drawn = window.framesDrawn();
  ASSERT_TRUE(windowtest::fakeClick(server.display(), wx + 160, wy + 130));
  EXPECT_TRUE(runUntil([&] { return clicked && window.framesDrawn() > drawn; })) << "never came: the click and the frame after it";
  EXPECT_EQ(window.readFrame().pixel(160, 130), (Color{0, 1, 0, 1}));
}

// A view whose touch's end hands the window a close request through the
// event queue, as a handler that reads the window system (the clipboard of a
// paste) leaves what it read there: after the turn's own reading.
struct CloseOnTouch : UIView {
  using UIView::UIView;
  void touchesEnded(const TouchSet&, const UIEvent&) override {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  }
};

// The close button's request ends the run in progress however it reaches
// the window: queued by a handler during a turn, after the turn read its
// events; or read off the connection by a call made outside a turn (setting
// the title flushes the connection, which takes in what waits there, so the
// window's watch finds nothing to wake it for) the moment it lands, with
// busy threads beside the window to make the watch's wake-up late, as on a
// loaded desktop. Each close must end the run well inside the bound.
TEST(WindowTest, EveryCloseRequestEndsTheRunWhateverReadsIt) {
  Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  testsupport::ScopedEnvironment display("DISPLAY", server.display());
  auto root = std::make_shared<UIWindow>(CGRect{0, 0, 120, 120});
  root->addSubview(std::make_shared<CloseOnTouch>(CGRect{0, 0, 120, 120}));
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler windowSystem;
#endif
  Window window(*root, {"close test", 1.0});
  ASSERT_FALSE(window.isHeadless()) << window.headlessReason();
  ASSERT_TRUE(runUntil([&] { return window.framesDrawn() > 0; })) << "never came: the first frame";
  EXPECT_FALSE(window.closeRequested());

  // Queued during a turn that comes right after a frame (as events do while
  // a transition animates): the turn draws nothing, so nothing in it reads
  // the queue again.
  int wx = 0, wy = 0;
  window.screenPosition(wx, wy);
  const int drawn = window.framesDrawn();
  root->setBackgroundColor(Color::white(0.5));
  ASSERT_TRUE(runUntil([&] { return window.framesDrawn() > drawn; })) << "never came: the frame of the grey background";
  ASSERT_TRUE(windowtest::fakeClick(server.display(), wx + 60, wy + 60));
  ASSERT_TRUE(RunLoop::main().runFor(10)) << "the close queued by a handler was lost";
  EXPECT_TRUE(window.closeRequested());

  // Read off the connection outside a turn.
  windowtest::WindowManager manager(server.display(), "close test");
  ASSERT_TRUE(manager.found());
  const int connection = windowtest::connectionOfWindow("close test");
  ASSERT_GE(connection, 0);
  UIApplication& application = UIApplication::sharedApplication();
  testsupport::BusyThreads busy(2 * std::thread::hardware_concurrency());
  for (int round = 0; round < 20; ++round) {
    // No turn is on its way: the watch waits on the connection.
    while (RunLoop::main().runOnce(0)) {
    }
    std::thread sender([&] { manager.requestClose(); });
    pollfd waiting{connection, POLLIN, 0};
    const double deadline = hostTimeSeconds() + 10;
    while (::poll(&waiting, 1, 0) == 0 && hostTimeSeconds() < deadline) {
    }
    application.setNetworkActivityIndicatorVisible(round % 2 == 0);
    sender.join();
    ASSERT_TRUE(RunLoop::main().runFor(10)) << "round " << round << ": the close was lost";
  }
  application.setNetworkActivityIndicatorVisible(false);
}

// Holds the window's watch where it waits on the connection, from the
// next time it gets there until released: stopped, it cannot see what
// arrives on the connection meanwhile, as on a desktop too busy to run it.
// Every wait has a deadline, so that a lost step fails instead of hanging.
class WatchHold {
 public:
  WatchHold() {
    Window::setWatchWaitHookForTesting([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!armed_) return;
      armed_ = false;
      held_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
      held_ = released_ = false;
      changed_.notify_all();
    });
  }
  // A failed assertion must not leave the watch held: the window's end
  // waits for it.
  ~WatchHold() {
    release();
    Window::setWatchWaitHookForTesting({});
  }
  void arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
  }
  bool held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }
  void release() {
    std::unique_lock<std::mutex> lock(mutex_);
    armed_ = false;
    if (!held_) return;
    released_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !held_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false, held_ = false, released_ = false;
};

// A close request that a call outside a turn reads off the connection
// before the window's watch woke for it (setting the title flushes the
// connection, and a flush takes in what waits there) still ends the run:
// the watch, held at its wait while the close lands and the title changes,
// finds the connection empty when it looks again.
TEST(WindowTest, ACloseReadOffTheConnectionOutsideATurnEndsTheRun) {
  Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  testsupport::ScopedEnvironment display("DISPLAY", server.display());
  auto root = std::make_shared<UIWindow>(CGRect{0, 0, 120, 120});
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler windowSystem;
#endif
  WatchHold hold;
  Window window(*root, {"held close test", 1.0});
  ASSERT_FALSE(window.isHeadless()) << window.headlessReason();
  ASSERT_TRUE(runUntil([&] { return window.framesDrawn() > 0; })) << "the first frame never came";
  windowtest::WindowManager manager(server.display(), "held close test");
  ASSERT_TRUE(manager.found());
  const int connection = windowtest::connectionOfWindow("held close test");
  ASSERT_GE(connection, 0);
  UIApplication& application = UIApplication::sharedApplication();
  int wx = 0, wy = 0;
  window.screenPosition(wx, wy);

  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "title shown with activity" : "title shown without");
    // A click on the bare window wakes the watch; once its turn is done the
    // watch comes back to its wait and is held there. A turn of the window's
    // own may read the click first (the watch then sleeps on): another click.
    hold.arm();
    for (int click = 0; click < 10 && !hold.held(); ++click) {
      ASSERT_TRUE(windowtest::fakeClick(server.display(), wx + 60, wy + 60));
      for (const double deadline = hostTimeSeconds() + 3; !hold.held() && hostTimeSeconds() < deadline;) {
        RunLoop::main().runFor(0.02);
      }
    }
    ASSERT_TRUE(hold.held()) << "the watch never came back to its wait";
    ASSERT_TRUE(manager.requestClose());
    pollfd waiting{connection, POLLIN, 0};
    for (const double deadline = hostTimeSeconds() + 10; ::poll(&waiting, 1, 0) == 0 && hostTimeSeconds() < deadline;) {
    }
    ASSERT_TRUE(waiting.revents & POLLIN) << "the close never reached the connection";
    application.setNetworkActivityIndicatorVisible(shown);
    hold.release();
    ASSERT_FALSE(hold.held()) << "the watch was not released";
    EXPECT_TRUE(RunLoop::main().runFor(10)) << "the close was lost";
  }
}

// A close that waits unread while the main thread is held (here by the
// test, which runs no turn) is told off the main thread, wherever it waits:
// in the window system's queue, or already in the window library's. Other
// events waiting are no close. Nothing is taken off a queue: the run, once
// its thread is free, still reads the close and stops.
TEST(WindowTest, ACloseWaitingBehindAHeldMainThreadIsToldOffIt) {
  Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  testsupport::ScopedEnvironment display("DISPLAY", server.display());
  auto root = std::make_shared<UIWindow>(CGRect{0, 0, 120, 120});
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler windowSystem;
#endif
  struct Case {
    const char* waiting;
    bool close, fromServer;
  };
  const Case cases[] = {{"a click", false, false},
                        {"a close in the window system's queue", true, true},
                        {"a close in the window library's queue", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waiting);
    Window window(*root, {"held main test", 1.0});
    ASSERT_FALSE(window.isHeadless()) << window.headlessReason();
    std::atomic<bool> told{false};
    std::atomic<std::thread::id> toldOn{};
    window.setHeldCloseHandler([&] {
      toldOn = std::this_thread::get_id();
      told = true;
    });
    ASSERT_TRUE(runUntil([&] { return window.framesDrawn() > 0; })) << "the first frame never came";
    while (RunLoop::main().runOnce(0)) {
    }
    int wx = 0, wy = 0;
    window.screenPosition(wx, wy);
    windowtest::WindowManager manager(server.display(), "held main test");
    ASSERT_TRUE(manager.found());
    // From here the main thread runs no turn until the wait below ends.
    if (c.fromServer) {
      ASSERT_TRUE(manager.requestClose());
    } else {
      if (c.close) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        ASSERT_EQ(SDL_PushEvent(&quit), 1);
      }
      ASSERT_TRUE(windowtest::fakeClick(server.display(), wx + 60, wy + 60));  // wakes the watch
    }
    const double deadline = hostTimeSeconds() + (c.close ? 10 : 2.5);
    while (!told && hostTimeSeconds() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(told.load(), c.close) << (c.close ? "the close was never told" : "a click was told as a close");
    if (told) {
      EXPECT_NE(toldOn.load(), std::this_thread::get_id());
    }
    if (c.close) {
      EXPECT_TRUE(RunLoop::main().runFor(10)) << "the close was taken off the queue";
      EXPECT_TRUE(window.closeRequested());
    }
  }
}

// While an alert shows, keys reach neither the field behind it nor the
// program: a field whose change out of bounds raises an alert keeps the
// text the alert found, and no second alert comes.
TEST(WindowTest, AnAlertTakesTheKeysWhileItShows) {
  Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  testsupport::ScopedEnvironment display("DISPLAY", server.display());
  auto root = std::make_shared<UIWindow>(CGRect{0, 0, 320, 480});
  auto field = std::make_shared<UITextField>(CGRect{10, 10, 200, 30});
  root->addSubview(field);
  int raised = 0;
  field->addTarget(
      nullptr,
      [&](UIControl&) {
        if (std::abs(std::atof(field->text().c_str())) <= 100) return;
        ++raised;
        Alert::create(Alert::Style::Alert, "Offset", "Between -100 and 100.", "OK", {}, nullptr)->show();
      },
      kControlEventEditingChanged);
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler windowSystem;
#endif
  {
    Window window(*root, {"alert keys", 1.0});
    ASSERT_FALSE(window.isHeadless()) << window.headlessReason();
    std::vector<std::string> keys;
    window.setKeyHandler([&](const std::string& k) { keys.push_back(k); });
    auto key = [&](SDL_Keycode code, Uint16 mod = KMOD_NONE) { pushKey(window, code, mod); };
    auto text = [&](const char* t) { pushText(window, t); };
    field->becomeFirstResponder();
    text("1");
    text("2");
    text("0");
    ASSERT_EQ(raised, 1);
    ASSERT_EQ(AlertPresenter::current().visibleAlerts().size(), 1u);
    text("7");
    key(SDLK_BACKSPACE);
    key(SDLK_BACKSPACE);
    ASSERT_EQ(SDL_SetClipboardText("99999"), 0);
    key(SDLK_v, KMOD_LCTRL);
    field->resignFirstResponder();
    key(SDLK_r);
    EXPECT_EQ(field->text(), "120");
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(AlertPresenter::current().visibleAlerts().size(), 1u);
    EXPECT_TRUE(keys.empty());
    // Answered, the keys go where they went before.
    ASSERT_TRUE(AlertPresenter::current().pressButton(0));
    key(SDLK_r);
    EXPECT_EQ(keys, (std::vector<std::string>{"R"}));
  }
  RunLoop::main().runFor(Keyboard::kSlideDuration + 0.1);
}

TEST(WindowTest, DrawsAnAlertAndAClickOnItsButtonAnswersIt) {
  Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  testsupport::ScopedEnvironment display("DISPLAY", server.display());
  auto root = std::make_shared<UIWindow>(CGRect{0, 0, 320, 480});
  root->setBackgroundColor(Color::white(1));
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler windowSystem;
#endif
  int answer = -1;
  {
    Window window(*root, {"alert test", 1.0});
    ASSERT_FALSE(window.isHeadless()) << window.headlessReason();
    auto alert = Alert::create(Alert::Style::Alert, "Microphone Access", "Zelvo needs the microphone.", "Dismiss",
                               {"Learn More"}, [&](Alert&, int index) { answer = index; });
    alert->show();
    ASSERT_TRUE(runUntil([&] { return window.framesDrawn() > 0; })) << "never came: the first frame";
    // The alert's view lies in a window at the alert level, over the tree;
    // its second button is "Learn More".
    UIWindow* alerts = UIWindow::windows().back();
    ASSERT_EQ(alerts->windowLevel(), kWindowLevelAlert);
    ASSERT_FALSE(alerts->isHidden());
    auto* view = dynamic_cast<AlertView*>(alerts->subviews().back().get());
    ASSERT_NE(view, nullptr);
    view->layoutIfNeeded();
    const CGRect button = view->buttons()[1]->convertRectToView(view->buttons()[1]->bounds(), nullptr);
    const Image frame = window.readFrame();
    EXPECT_EQ(frame.pixel(int(button.midX()), int(button.minY()) + 3), kTintColor);
    int wx = 0, wy = 0;
    window.screenPosition(wx, wy);
    ASSERT_TRUE(windowtest::fakeClick(server.display(), wx + int(button.midX()), wy + int(button.midY())));
    EXPECT_TRUE(runUntil([&] { return answer >= 0; })) << "never came: the alert's answer";
    EXPECT_EQ(answer, 1);
    EXPECT_FALSE(alert->isVisible());
    EXPECT_TRUE(alerts->subviews().empty());
    EXPECT_TRUE(alerts->isHidden());
  }
  EXPECT_EQ(dynamic_cast<WindowAlertPresenter*>(&AlertPresenter::current()), nullptr);  // the window put the standing one back
}

// Alerts raised by other sources while one shows (a timer's, and the same
// one raised again) wait their turn: the window shows one alert at a time,
// the next once the one before is answered by a click, in the order raised.
TEST(WindowTest, AlertsRaisedWhileOneShowsWaitTheirTurn) {
  Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  testsupport::ScopedEnvironment display("DISPLAY", server.display());
  auto root = std::make_shared<UIWindow>(CGRect{0, 0, 320, 480});
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler windowSystem;
#endif
  std::vector<std::string> answered;
  auto alertTitled = [&](const std::string& title) {
    return Alert::create(Alert::Style::Alert, title, "", "OK", {},
                         [&answered, title](Alert&, int) { answered.push_back(title); });
  };
  {
    Window window(*root, {"alert turns", 1.0});
    ASSERT_FALSE(window.isHeadless()) << window.headlessReason();
    auto& presenter = dynamic_cast<WindowAlertPresenter&>(AlertPresenter::current());
    const auto first = alertTitled("Offset"), second = alertTitled("Network Error"), third = alertTitled("Tip");
    first->show();
    bool fired = false;
    const auto timer = Timer::schedule(0.05, false, [&](Timer&) {
      second->show();
      third->show();
      second->show();
      fired = true;
    });
    ASSERT_TRUE(runUntil([&] { return fired && window.framesDrawn() > 0; })) << "never came: the timer's alerts";
    UIWindow& alerts = presenter.alertWindow();
    // The one shown, and a click on its button in the window answers it.
    auto clickShownButton = [&] {
      ASSERT_EQ(alerts.subviews().size(), 1u) << "more than one alert drawn";
      auto* view = dynamic_cast<AlertView*>(alerts.subviews().back().get());
      ASSERT_NE(view, nullptr);
      view->layoutIfNeeded();
      const CGRect button = view->buttons()[0]->convertRectToView(view->buttons()[0]->bounds(), nullptr);
      int wx = 0, wy = 0;
      window.screenPosition(wx, wy);
      const size_t before = answered.size();
      ASSERT_TRUE(windowtest::fakeClick(server.display(), wx + int(button.midX()), wy + int(button.midY())));
      ASSERT_TRUE(runUntil([&] { return answered.size() > before; })) << "never came: the answer to " << before + 1;
    };
    for (const std::shared_ptr<Alert>& shown : {first, second, third}) {
      SCOPED_TRACE(shown->title());
      ASSERT_EQ(presenter.visibleAlerts().size(), 1u);
      EXPECT_EQ(presenter.visibleAlerts()[0], shown);
      EXPECT_EQ(first->isVisible() + second->isVisible() + third->isVisible(), 1);
      ASSERT_NO_FATAL_FAILURE(clickShownButton());
    }
    EXPECT_EQ(answered, (std::vector<std::string>{"Offset", "Network Error", "Tip"}));
    EXPECT_TRUE(presenter.visibleAlerts().empty());
    EXPECT_TRUE(alerts.isHidden());
  }
  RunLoop::main().runFor(0.1);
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

  // Network activity shows in the title while the application says so.
  // The test's one desktop window, as the window system holds it.
  auto sdlTitle = [] {
    for (Uint32 id = 1; id < 64; ++id) {
      if (SDL_Window* w = SDL_GetWindowFromID(id)) return std::string(SDL_GetWindowTitle(w));
    }
    return std::string("(no window)");
  };
  app.setNetworkActivityIndicatorVisible(true);
  EXPECT_EQ(window.title(), std::string("lifecycle") + Window::kNetworkActivitySuffix);
  EXPECT_EQ(sdlTitle(), window.title());
  app.setNetworkActivityIndicatorVisible(false);
  EXPECT_EQ(sdlTitle(), "lifecycle");
  app.reset();
}

// While a field has the focus, text, Backspace, Return and a paste edit it;
// without one, keys go to the program's handler.
TEST(WindowTest, KeysTypeIntoTheFocusedFieldAndPastesArriveWhole) {
  Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  testsupport::ScopedEnvironment display("DISPLAY", server.display());
  auto root = std::make_shared<UIWindow>(CGRect{0, 0, 320, 480});
  auto field = std::make_shared<UITextField>(CGRect{10, 10, 200, 30});
  root->addSubview(field);
  struct Changes final : UITextFieldDelegate {
    std::vector<std::string> seen;
    int returns = 0;
    bool shouldChangeCharactersInRange(UITextField&, TextRange, const std::string& s) override {
      seen.push_back(s);
      return true;
    }
    bool textFieldShouldReturn(UITextField&) override { return ++returns, false; }
  } changes;
  field->setDelegate(&changes);
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler windowSystem;
#endif
  Window window(*root, {"typing", 1.0});
  ASSERT_FALSE(window.isHeadless()) << window.headlessReason();
  std::vector<std::string> keys;
  window.setKeyHandler([&](const std::string& k) { keys.push_back(k); });
  auto key = [&](SDL_Keycode code, Uint16 mod = KMOD_NONE) { pushKey(window, code, mod); };
  auto text = [&](const char* t) { pushText(window, t); };

  key(SDLK_r);  // nothing focused: the program's key
  EXPECT_EQ(keys, (std::vector<std::string>{"R"}));
  field->becomeFirstResponder();
  key(SDLK_r);
  text("r");
  text("é");
  key(SDLK_BACKSPACE);
  ASSERT_EQ(SDL_SetClipboardText("12.5 cents"), 0);
  key(SDLK_v, KMOD_LCTRL);
  key(SDLK_RETURN);
  EXPECT_EQ(field->text(), "r12.5 cents");
  EXPECT_EQ(changes.seen, (std::vector<std::string>{"r", "é", "", "12.5 cents"}));
  EXPECT_EQ(changes.returns, 1);
  EXPECT_EQ(keys.size(), 1u);  // the focused field took every key
  field->resignFirstResponder();
  RunLoop::main().runFor(Keyboard::kSlideDuration + 0.1);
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
  ASSERT_TRUE(runUntil([&] { return window.framesDrawn() > 0; })) << "never came: the first frame";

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
  ASSERT_TRUE(runUntil([&] { return window.framesDrawn() > drawn; })) << "never came: the frame of the turned needle";
  expectShowsAFullRender();

  // The needle swings back over a fifth of a second.
  drawn = window.framesDrawn();
  bool ended = false;
  UIView::animateWithDuration(0.2, 0, AnimationCurve::Linear, [&] { needle->setTransform(turn(-0.3)); },
                              [&](bool) { ended = true; });
  ASSERT_TRUE(runUntil([&] { return ended && window.framesDrawn() > drawn + 1; })) << "never came: the swing's end and two frames";
  expectShowsAFullRender();
  // Reading the frame asks for a turn, for the events reading may leave.
  const int read = window.turns();
  ASSERT_TRUE(runUntil([&] { return window.turns() > read; })) << "never came: the turn reading the frame asked for";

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

// A window over the main one, with a button each: what the screen shows,
// where a click lands and how an alert's window stops clicks below it.
TEST(WindowTest, DrawsTheWindowsInLevelOrderAndAClickReachesTheTopmostThatTakesIt) {
  Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << server.reason();
  testsupport::ScopedEnvironment display("DISPLAY", server.display());
  auto root = std::make_shared<UIWindow>(CGRect{0, 0, 320, 480});
  root->setBackgroundColor(Color::white(1));
  std::vector<std::string> clicks;
  auto button = [&](const CGRect& frame, Color colour, std::string name) {
    auto b = std::make_shared<UIButton>(frame);
    b->setBackgroundColor(colour);
    b->addTarget(nullptr, [&clicks, name](UIControl&) { clicks.push_back(name); }, kControlEventTouchUpInside);
    return b;
  };
  root->addSubview(button({0, 0, 320, 480}, Color::white(1), "main"));
  // A strip along the right edge whose bare parts let touches through.
  struct Strip final : UIWindow {
    using UIWindow::UIWindow;
    UIView* hitTest(CGPoint p) override {
      UIView* hit = UIWindow::hitTest(p);
      return hit == this ? nullptr : hit;
    }
  };
  auto panel = std::make_shared<Strip>(CGRect{250, 0, 70, 480});
  panel->setWindowLevel(kWindowLevelStatusBar);
  panel->addSubview(button({0, 0, 70, 50}, {1, 0, 0, 1}, "panel"));

#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler windowSystem;
#endif
  Window window(*root, {"levels", 1.0});
  ASSERT_FALSE(window.isHeadless()) << window.headlessReason();
  ASSERT_TRUE(runUntil([&] { return window.framesDrawn() > 0; })) << "never came: the first frame";
  int wx = 0, wy = 0;
  window.screenPosition(wx, wy);
  auto click = [&](int x, int y, size_t heard) {
    EXPECT_TRUE(windowtest::fakeClick(server.display(), wx + x, wy + y));
    return runUntil([&] { return clicks.size() == heard; });
  };
  EXPECT_EQ(window.readFrame().pixel(280, 20), (Color{1, 0, 0, 1}));
  ASSERT_TRUE(click(280, 20, 1)) << "the panel's click never came";
  ASSERT_TRUE(click(280, 300, 2)) << "the main window's click never came";  // the strip's bare part
  EXPECT_EQ(clicks, (std::vector<std::string>{"panel", "main"}));

  // The panel slides down: the screen follows, old place and new.
  const int drawn = window.framesDrawn();
  panel->setFrame({250, 100, 70, 380});
  ASSERT_TRUE(runUntil([&] { return window.framesDrawn() > drawn; })) << "never came: the frame of the panel moved";
  const Image moved = window.readFrame();
  EXPECT_EQ(moved.pixel(280, 20), (Color{1, 1, 1, 1}));
  EXPECT_EQ(moved.pixel(280, 120), (Color{1, 0, 0, 1}));
  EXPECT_LE(largestDifference(moved, renderScreen(*root, 1.0)), 8);

  // An alert's window lies over both and takes every click; the panel's
  // does not hear one.
  auto alert = Alert::create(Alert::Style::Alert, "Saved", "", "OK", {}, [&](Alert&, int) { clicks.push_back("alert"); });
  alert->show();
  ASSERT_TRUE(runUntil([&] { return window.readFrame().pixel(280, 120) != Color{1, 0, 0, 1}; })) << "never came: the dimmed frame under the alert";
  EXPECT_TRUE(windowtest::fakeClick(server.display(), wx + 280, wy + 120));
  auto* view = dynamic_cast<AlertView*>(UIWindow::windows().back()->subviews().back().get());
  ASSERT_NE(view, nullptr);
  view->layoutIfNeeded();
  const CGRect ok = view->buttons()[0]->convertRectToView(view->buttons()[0]->bounds(), nullptr);
  ASSERT_TRUE(click(int(ok.midX()), int(ok.midY()), 3)) << "the alert's click never came";
  EXPECT_EQ(clicks.back(), "alert");
  ASSERT_TRUE(click(280, 120, 4)) << "the panel's second click never came";  // answered: the panel again
  EXPECT_EQ(clicks.back(), "panel");
}

// The frames of a screen whose windows come, go, move, fade, turn and
// change order: each frame draws only where something changed, and shows
// what a full render of the screen shows.
TEST(FrameCompositorTest, FramesFollowWindowsThatComeGoMoveAndChangeOrder) {
  Clock::useVirtualTime();
  UIWindow main({0, 0, 400, 400});
  main.setBackgroundColor(Color::white(0.9));
  auto mark = std::make_shared<UILabel>(CGRect{20, 20, 360, 40});
  mark->setText("main");
  main.addSubview(mark);
  UIWindow panel({340, 0, 60, 120});
  panel.setWindowLevel(kWindowLevelStatusBar);
  panel.setBackgroundColor({1, 0, 0, 1});
  auto handle = std::make_shared<UIView>(CGRect{10, 10, 40, 40});
  handle->setBackgroundColor({0, 0, 1, 1});
  panel.addSubview(handle);
  std::unique_ptr<UIWindow> extra;
  FrameCompositor frames(main, 2.0);
  ASSERT_TRUE(frames.frame());

  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"the panel moves", [&] { panel.setFrame({340, 200, 60, 120}); }},
      {"its handle changes", [&] { handle->setBackgroundColor({0, 1, 0, 1}); }},
      {"it hides", [&] { panel.setHidden(true); }},
      {"it shows again", [&] { panel.setHidden(false); }},
      {"a window comes", [&] {
         extra = std::make_unique<UIWindow>(CGRect{300, 220, 80, 60});
         extra->setBackgroundColor({0, 0, 0, 1});
       }},
      {"it rises above the panel", [&] { extra->setWindowLevel(kWindowLevelAlert); }},
      {"it fades", [&] { extra->setAlpha(0.5); }},
      {"it turns", [&] { extra->setTransform(CGAffineTransform::makeRotation(0.3)); }},
      {"it goes", [&] { extra.reset(); }},
      {"the panel slides back", [&] {
         UIView::animateWithDuration(0.3, 0, AnimationCurve::Linear, [&] { panel.setCenter({370, 60}); });
         Clock::advanceBy(0.1);
       }},
      {"and arrives", [&] { Clock::advanceBy(0.3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    ASSERT_TRUE(frames.frame());
    double pixels = 0;
    for (const PixelRect& r : frames.drawn()) pixels += double(r.width) * r.height;
    EXPECT_LT(pixels, 0.5 * 800 * 800);
    EXPECT_LE(largestDifference(frames.image(), renderScreen(main, 2.0)), 8);
  }
  RunLoop::main().runFor(1);  // the slide's completion
  frames.frame();
  EXPECT_FALSE(frames.frame());  // nothing more changed
  Clock::useRealTime();
}

TEST(WindowTest, WithoutADisplayOrWithOneThatCannotBeReachedItRunsHeadless) {
  // No display at all; and one named but gone (the window library would
  // fall back to a driver that shows nothing and hears no clicks).
  for (std::optional<std::string> display : {std::optional<std::string>{}, std::optional<std::string>{":9473"}}) {
    SCOPED_TRACE(display.value_or("unset"));
    testsupport::ScopedEnvironment x("DISPLAY", display), noWayland("WAYLAND_DISPLAY", std::nullopt);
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
}

}  // namespace
}  // namespace plat
