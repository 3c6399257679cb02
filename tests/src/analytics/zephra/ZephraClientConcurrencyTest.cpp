#include <gtest/gtest.h>

#include <thread>

#include "support/ZephraClientFixture.h"
#include "analytics/zephra/Zephra.h"
#include "analytics/zephra/ZephraImpl.h"
#include "analytics/zephra/ZephraSession.h"
#include "foundation/ApplicationNotifications.h"
#include "foundation/NotificationCenter.h"

namespace {

class ZephraClientConcurrency : public zephratest::ZephraClientFixture {};

constexpr int kEvents = 200;

// Two threads use the facade, the queue and the read accessors at once
// while a third pauses and resumes: every event is counted once.
TEST_F(ZephraClientConcurrency, TheFacadeQueueAndAccessorsFromSeveralThreads) {
  Zephra::startSession(kKey);
  auto logger = [](const char* name) {
    for (int i = 0; i < kEvents; ++i) {
      Zephra::logEvent(plat::Value(name));
      Zephra::logPageView();
      if (i % 50 == 0) {
        auto current = ZephraSession::currentSession();
        (void)current->pageViewCount();
        (void)current->pauseTime();
        (void)current->age();
      }
    }
  };
  std::thread first(logger, "first");
  std::thread second(logger, "second");
  for (int i = 0; i < 5; ++i) {
    Zephra::setUserID("user" + std::to_string(i));
    plat::NotificationCenter::defaultCenter().post(plat::UIApplicationWillResignActiveNotification);
    plat::NotificationCenter::defaultCenter().post(plat::UIApplicationDidBecomeActiveNotification);
  }
  first.join();
  second.join();
  ZephraSession::currentSession()->withSession([](ZephraSession* s) {
    ASSERT_NE(s, nullptr);
    // Events logged while paused wait and then merge on resume; none is lost.
    s->mergePendingEventLog();
    EXPECT_EQ(s->eventCounts().at("first"), kEvents);
    EXPECT_EQ(s->eventCounts().at("second"), kEvents);
    EXPECT_EQ(s->userID(), "user4");
  });
}

}  // namespace
