#include "ui/UIApplication.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ApplicationNotifications.h"
#include "foundation/NotificationCenter.h"

namespace plat {
namespace {

// Records the delegate's handlers and the notifications, in one list.
class Recorder final : public UIApplicationDelegate {
 public:
  explicit Recorder(std::vector<std::string>& log) : log_(log) {}
  void applicationWillResignActive() override { log_.push_back("resign"); }
  void applicationDidEnterBackground() override { log_.push_back("background"); }
  void applicationWillEnterForeground() override { log_.push_back("foreground"); }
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
  int token = 0;
  for (const char* name : {UIApplicationWillResignActiveNotification, UIApplicationDidEnterBackgroundNotification,
                           UIApplicationWillEnterForegroundNotification, UIApplicationDidBecomeActiveNotification,
                           UIApplicationWillTerminateNotification}) {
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
  center.removeObserver(&token);
  app.reset();
}

}  // namespace
}  // namespace plat
