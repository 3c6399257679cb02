/*
 * Checks how the application object moves between active, inactive and background, and the frame
 * it gives for the status bar. The tests share one application, so each resets it before use and
 * again at the end. The first two log what the delegate hears, the first with notifications mixed
 * in, and compare the order; the second also holds a background thread at a gate to look at the
 * state in between. The status bar tests change thickness, orientation and visibility and collect
 * the notices posted around each change.
 */
#include "ui/UIApplication.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ApplicationNotifications.h"
#include "foundation/NotificationCenter.h"
#include "support/UITestSupport.h"
#include "testsupport/RunLoopWait.h"
#include "ui/UIScreen.h"

namespace plat {
namespace {

// Records the delegate's handlers and the notifications, in one list.
class Recorder final : public UIApplicationDelegate {
 public:
  explicit Recorder(std::vector<std::string>& log) : log_(log) {}
  void applicationWillResignActive() override { log_.push_back("resign"); }
  void applicationDidEnterBackground() override { log_.push_back("background"); }
  void applicationWillEnterForeground() override {
    log_.push_back("foreground");
    // Called within the move, after the log entry, so a test can look at things while the
    // application is on its way to the foreground.
    if (onForeground) onForeground();
  }
  std::function<void()> onForeground;
  void applicationDidBecomeActive() override { log_.push_back("active"); }
  void applicationWillTerminate() override { log_.push_back("terminate"); }

 private:
  std::vector<std::string>& log_;
};

TEST(UIApplication, MovesCallTheDelegateThenPostAndOnlyFromTheirState) {
  std::vector<std::string> log;
  Recorder delegate(log);
  UIApplication& app = UIApplication::sharedApplication();
  app.reset();
  app.setDelegate(&delegate);
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Its address is the key under which the five observers are added, so one `removeObserver` at
  // the end drops them together.
  int token = 0;
  for (const char* name : {UIApplicationWillResignActiveNotification, UIApplicationDidEnterBackgroundNotification,
                           UIApplicationWillEnterForegroundNotification, UIApplicationDidBecomeActiveNotification,
                           UIApplicationWillTerminateNotification}) {
    // `name` is captured by value because the loop variable changes with each pass; `log` is
    // shared by reference so that posts and delegate calls land in one order.
    center.addObserver(&token, [&log, name](const Notification&) { log.push_back(std::string("post ") + name); },
                       name);
  }
  using State = UIApplication::State;
  struct Step {
    void (UIApplication::*move)();
    State after;
    std::vector<std::string> calls;
  };
  const std::string active = std::string("post ") + UIApplicationDidBecomeActiveNotification;
  const std::string resign = std::string("post ") + UIApplicationWillResignActiveNotification;
  const std::string background = std::string("post ") + UIApplicationDidEnterBackgroundNotification;
  const std::string foreground = std::string("post ") + UIApplicationWillEnterForegroundNotification;
  const std::string terminate = std::string("post ") + UIApplicationWillTerminateNotification;
  // The steps run in sequence on the same application, each starting from the state the one before
  // left. A move across two states makes both: `enterBackground` from active resigns first, while
  // from inactive it goes straight to the background. A call that does not fit the state leaves
  // both state and log alone.
  const Step steps[] = {
      {&UIApplication::resignActive, State::Inactive, {}},  // not active yet
      {&UIApplication::becomeActive, State::Active, {"active", active}},
      {&UIApplication::becomeActive, State::Active, {}},  // a second activation
      {&UIApplication::enterForeground, State::Active, {}},
      {&UIApplication::enterBackground, State::Background, {"resign", resign, "background", background}},
      {&UIApplication::enterBackground, State::Background, {}},
      {&UIApplication::becomeActive, State::Active, {"foreground", foreground, "active", active}},
      {&UIApplication::resignActive, State::Inactive, {"resign", resign}},
      {&UIApplication::enterBackground, State::Background, {"background", background}},
      {&UIApplication::enterForeground, State::Inactive, {"foreground", foreground}},
      // The end is announced once and leaves the state as it is.
      {&UIApplication::willTerminate, State::Inactive, {"terminate", terminate}},
      {&UIApplication::willTerminate, State::Inactive, {}},
  };
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(i++);
    log.clear();
    (app.*step.move)();
    EXPECT_EQ(app.applicationState(), step.after);
    EXPECT_EQ(log, step.calls);
  }
  // The observers write into the local `log`, so they must be gone before it is.
  center.removeObserver(&token);
  app.reset();
}

// A return to the foreground that needs slow preparation (a sound server
// answering slowly) leaves the main thread serving: the move, and an
// activation asked for meanwhile, follow on the main queue once the
// preparation is done, with what it made still held; a return to the
// background meanwhile drops the move, and a return to the foreground after
// that joins the preparation still under way rather than start another.
TEST(UIApplication, AReturnToTheForegroundWaitsForItsPreparationOffTheMainThread) {
  std::vector<std::string> log;
  Recorder delegate(log);
  UIApplication& app = UIApplication::sharedApplication();
  app.reset();
  app.setDelegate(&delegate);
  // Shared with the preparation's thread, which may outlive a test that
  // failed.
  struct Gate {
    // Guards the fields below, which the main thread and the preparation's thread both use.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false, done = false, offMain = false;
    int runs = 0;
    // Weak, so the test can see when the application lets go of the thing without keeping it alive
    // itself.
    std::weak_ptr<int> made;
  };
  auto gate = std::make_shared<Gate>();
  // Holds its own share of the gate. The thread id is taken here, on the test's thread, and
  // compared with the one the preparation later runs on.
  app.setForegroundPreparation([gate, mainThread = std::this_thread::get_id()]() -> std::shared_ptr<void> {
    std::unique_lock lock(gate->mutex);
    ++gate->runs;
    gate->offMain = std::this_thread::get_id() != mainThread;
    // Waiting releases the mutex, so the main thread can open the gate; if the gate is open
    // already, the wait ends at once.
    gate->changed.wait(lock, [&] { return gate->open; });
    // The returned pointer is the one strong hold on this object, so it lives for as long as the
    // receiver keeps it.
    auto thing = std::make_shared<int>(1);
    gate->made = thing;
    gate->done = true;
    return thing;
  });
  const auto prepared = [gate] {
    std::lock_guard lock(gate->mutex);
    // Both parts are needed. `made` also counts as expired before anything has been made, and
    // `done` alone turns true before the main thread has acted on the result.
    return gate->done && gate->made.expired();
  };
  const auto openGate = [&] {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
  };
  using State = UIApplication::State;
  enum class Then { Shown, HiddenAgain, HiddenAndShownAgain };
  for (const Then then : {Then::Shown, Then::HiddenAgain, Then::HiddenAndShownAgain}) {
    SCOPED_TRACE(then == Then::Shown         ? "shown"
                 : then == Then::HiddenAgain ? "hidden again while preparing"
                                             : "hidden and shown again while preparing");
    const bool backAgain = then == Then::HiddenAgain;
    {
      std::lock_guard lock(gate->mutex);
      // `done` must be cleared as well: what the last pass made is gone, so a `done` left over
      // would satisfy `prepared` at once.
      gate->open = gate->done = false;
      gate->runs = 0;
    }
    // The first pass starts inactive and the second active. The third starts in the background,
    // where the second ended, so this call already begins the preparation and the later ones join
    // it; `runs` comes to 1 there too.
    app.becomeActive();
    app.enterBackground();
    log.clear();
    app.becomeActive();  // the window shown and focused
    EXPECT_TRUE(app.isPreparingForeground());
    // The gate is shut, so the preparation cannot end and the application must still be in the
    // background, with the delegate told nothing.
    EXPECT_EQ(app.applicationState(), State::Background);
    EXPECT_EQ(log, std::vector<std::string>{});
    // Drops the move asked for, though the preparation goes on; in the last case the next
    // activation asks for it again.
    if (then != Then::Shown) app.enterBackground();
    if (then == Then::HiddenAndShownAgain) {
      app.becomeActive();
      EXPECT_TRUE(app.isPreparingForeground());
      EXPECT_EQ(app.applicationState(), State::Background);
    }
    bool heldWhenMoved = false;
    delegate.onForeground = [&] {
      // The preparation's thread set `made` under this mutex. The question is whether the object
      // is still held at the moment the delegate hears of the move.
      std::lock_guard lock(gate->mutex);
      heldWhenMoved = !gate->made.expired();
    };
    openGate();
    // Waits in real time, because the preparation runs on a real thread, and keeps the main loop
    // turning, since the move is finished on the main queue.
    ASSERT_TRUE(testsupport::runMainLoopUntilInRealTime(prepared, 20))
        << "the preparation did not end, or what it made was not let go, within 20 s";
    EXPECT_FALSE(app.isPreparingForeground());
    EXPECT_TRUE(gate->offMain) << "the preparation ran on the main thread";
    EXPECT_EQ(gate->runs, 1) << "preparations run for one return";
    if (backAgain) {
      EXPECT_EQ(app.applicationState(), State::Background);
      EXPECT_EQ(log, std::vector<std::string>{});
    } else {
      EXPECT_EQ(app.applicationState(), State::Active);
      EXPECT_EQ(log, (std::vector<std::string>{"foreground", "active"}));
      EXPECT_TRUE(heldWhenMoved) << "what the preparation made was gone before the move";
    }
    // The hook refers to `heldWhenMoved`, which ends with this pass.
    delegate.onForeground = nullptr;
  }
  app.reset();
}

// What each frame notice carried, and what the bar said while it was
// posted.
struct FrameNotices {
  struct Notice {
    std::string name;
    CGRect carried;
    CGRect current;
  };
  FrameNotices() {
    for (const char* name : {UIApplicationWillChangeStatusBarFrameNotification,
                             UIApplicationDidChangeStatusBarFrameNotification}) {
      // Registered under this object's address, which the callback also uses, so the object has to
      // stay in place until its destructor removes it.
      NotificationCenter::defaultCenter().addObserver(
          this,
          [this, name](const Notification& n) {
            // Keeps the frame sent along next to the one the application gives during the post;
            // the two differ in the will- notice and agree in the did- notice.
            notices.push_back({name, UIApplication::statusBarFrameFromUserInfo(n.userInfo),
                               UIApplication::sharedApplication().statusBarFrame()});
          },
          name);
    }
  }
  ~FrameNotices() { NotificationCenter::defaultCenter().removeObserver(this); }
  std::vector<Notice> notices;
};

TEST(UIApplication, TheStatusBarFrameFollowsItsStateAndEachMoveIsAnnounced) {
  UIApplication& app = UIApplication::sharedApplication();
  app.reset();
  UIScreen::mainScreen().configure({320, 480}, 2);
  FrameNotices seen;
  using O = InterfaceOrientation;
  struct Step {
    const char* what;
    void (*change)(UIApplication&);
    CGRect frame;
    bool announced;
  };
  // Each step builds on the last, on a screen of 320 by 480. The bar keeps to one edge: turned
  // right it is a strip at x 0, turned left it starts at 320 - 20 = 300, and upside down at 480 -
  // 20 = 460. A hidden bar has an empty frame. The first step changes nothing and checks the
  // start.
  const Step steps[] = {
      {"upright", [](UIApplication&) {}, {0, 0, 320, 20}, false},
      {"in call", [](UIApplication& a) { a.setStatusBarThickness(UIApplication::kInCallStatusBarHeight); },
       {0, 0, 320, 40}, true},
      {"call ends", [](UIApplication& a) { a.setStatusBarThickness(UIApplication::kStatusBarHeight); },
       {0, 0, 320, 20}, true},
      {"turned right", [](UIApplication& a) { a.setStatusBarOrientation(O::LandscapeRight); }, {0, 0, 20, 480}, true},
      {"turned left", [](UIApplication& a) { a.setStatusBarOrientation(O::LandscapeLeft); }, {300, 0, 20, 480}, true},
      {"same again", [](UIApplication& a) { a.setStatusBarOrientation(O::LandscapeLeft); }, {300, 0, 20, 480}, false},
      {"hidden", [](UIApplication& a) { a.setStatusBarHidden(true); }, {}, true},
      // A hidden bar turns without a word, and shows turned.
      {"hidden, upside down", [](UIApplication& a) { a.setStatusBarOrientation(O::PortraitUpsideDown); }, {}, false},
      {"shown", [](UIApplication& a) { a.setStatusBarHidden(false); }, {0, 460, 320, 20}, true},
  };
  CGRect before = app.statusBarFrame();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    seen.notices.clear();
    step.change(app);
    EXPECT_EQ(app.statusBarFrame(), step.frame);
    if (step.announced) {
      ASSERT_EQ(seen.notices.size(), 2u);
      EXPECT_EQ(seen.notices[0].name, UIApplicationWillChangeStatusBarFrameNotification);
      EXPECT_EQ(seen.notices[0].carried, step.frame);
      // While the will- notice is out, the application still gives the old frame; for the step
      // that shows the bar again, that is the empty one.
      EXPECT_EQ(seen.notices[0].current, before);  // the will- notice comes first
      EXPECT_EQ(seen.notices[1].name, UIApplicationDidChangeStatusBarFrameNotification);
      EXPECT_EQ(seen.notices[1].carried, step.frame);
      EXPECT_EQ(seen.notices[1].current, step.frame);
    } else {
      EXPECT_TRUE(seen.notices.empty());
    }
    // Taken after quiet steps as well, so the next step compares with the frame as it stands.
    before = app.statusBarFrame();
  }
  EXPECT_FALSE(app.isStatusBarHidden());
  EXPECT_EQ(app.statusBarOrientation(), O::PortraitUpsideDown);
  app.reset();
  EXPECT_EQ(app.statusBarFrame(), (CGRect{0, 0, 320, 20}));
}

using StatusBarTest = uitest::UITest;

TEST_F(StatusBarTest, TheKeyWindowTurnsTheStatusBarWithItsInterface) {
  UIApplication& app = UIApplication::sharedApplication();
  app.reset();
  UIScreen::mainScreen().configure({320, 480}, 2);
  window->setRootViewController(std::make_shared<UIViewController>());
  auto other = std::make_shared<UIWindow>(CGRect{0, 0, 320, 480});
  // Both windows get a root controller, so what sets them apart is that one is key.
  other->setRootViewController(std::make_shared<UIViewController>());
  window->makeKeyAndVisible();
  // Made after the window becomes key, so notices posted on the way there are not counted.
  FrameNotices seen;
  other->setDeviceOrientation(InterfaceOrientation::LandscapeRight);  // not the key window
  EXPECT_EQ(app.statusBarOrientation(), InterfaceOrientation::Portrait);
  EXPECT_TRUE(seen.notices.empty());
  // The same turn as the other window made, now in the key window: the bar follows, with one will-
  // and one did- notice.
  window->setDeviceOrientation(InterfaceOrientation::LandscapeRight);
  EXPECT_EQ(app.statusBarOrientation(), InterfaceOrientation::LandscapeRight);
  EXPECT_EQ(seen.notices.size(), 2u);
  app.reset();
}

}  // namespace
}  // namespace plat
