/*
 * Checks that the network activity indicator follows operation notifications: a manager counts
 * starts and finishes, and the application's indicator shows while the count is above zero. The
 * fixture's tests post the notifications by hand and step virtual time through the main run loop,
 * so the pause before hiding can be measured exactly. The last test drives a real operation
 * against a loopback server on the real clock. Indicator and clock are shared by the whole
 * process, so the fixture resets both after its tests.
 */
#include <gtest/gtest.h>

#include <memory>

#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "networking/NKNetworkActivityIndicatorManager.h"
#include "networking/NKURLConnectionOperation.h"
#include "support/LoopbackWait.h"
#include "sys/HostTime.h"
#include "testsupport/LoopbackServer.h"
#include "ui/UIApplication.h"

namespace {

using networkingtest::runUntil;

// Posts what an operation posts, with the operation in the notification.
void post(const char* name, const std::shared_ptr<NKURLConnectionOperation>& operation) {
  plat::Notification n;
  n.name = name;
  n.object = operation.get();
  n.objects = operation;
  plat::NotificationCenter::defaultCenter().post(n);
}

bool shown() { return plat::UIApplication::sharedApplication().isNetworkActivityIndicatorVisible(); }

class IndicatorOnVirtualClock : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Clock::useVirtualTime();
    plat::UIApplication::sharedApplication().reset();
    manager_ = std::make_unique<NKNetworkActivityIndicatorManager>();
    manager_->setEnabled(true);
  }
  void TearDown() override {
    // The manager goes first, then one virtual second passes, so that a hide timer still pending
    // runs out before the real clock returns. Otherwise it could fire during a later test.
    manager_.reset();
    plat::RunLoop::main().runFor(1);
    plat::Clock::useRealTime();
    plat::UIApplication::sharedApplication().reset();
  }
  static void run(double seconds) { plat::RunLoop::main().runFor(seconds); }

  std::unique_ptr<NKNetworkActivityIndicatorManager> manager_;
  // Not started in these tests: they need just its identity and a request that has a URL.
  std::shared_ptr<NKURLConnectionOperation> operation_ =
      std::make_shared<NKURLConnectionOperation>(plat::URLRequest("http://127.0.0.1:9/a"));
};

TEST_F(IndicatorOnVirtualClock, ShowsAtOnceAndHidesOnlyAPauseAfterTheLastFinish) {
  post(NKOperationStartedNotification, operation_);
  run(0);
  EXPECT_TRUE(shown());
  run(0.1);
  post(NKOperationFinishedNotification, operation_);
  // The indicator must still show 0.16 s after the finish and be gone 0.02 s later, so the pause
  // has to end between 0.16 and 0.18 s.
  run(0.16);
  EXPECT_TRUE(shown()) << "hidden before the pause ran out";
  run(0.02);
  EXPECT_FALSE(shown());

  // A start within the pause keeps it shown, also when the old timer fires.
  post(NKOperationStartedNotification, operation_);
  run(0);
  post(NKOperationFinishedNotification, operation_);
  run(0.1);
  post(NKOperationStartedNotification, operation_);
  // This step ends 0.3 s after the finish, well past the moment the old timer was due. The second
  // start has brought the count back to 1, so the indicator must stay.
  run(0.2);
  EXPECT_TRUE(shown());
  EXPECT_EQ(manager_->activityCount(), 1);
}

TEST_F(IndicatorOnVirtualClock, CountsWhileDisabledNeverBelowZeroAndOnlyRequestsWithURLs) {
  manager_->setEnabled(false);
  post(NKOperationStartedNotification, operation_);
  run(0.5);
  EXPECT_EQ(manager_->activityCount(), 1);
  EXPECT_FALSE(shown());
  // One start against three finishes: the count goes from 1 to 0 and the two surplus finishes
  // leave it there. The run loop gets no turn in between, so posting has to change the count at
  // once.
  for (int i = 0; i < 3; ++i) post(NKOperationFinishedNotification, operation_);
  EXPECT_EQ(manager_->activityCount(), 0);

  auto noURL = std::make_shared<NKURLConnectionOperation>(plat::URLRequest(""));
  post(NKOperationStartedNotification, noURL);
  // Neither an operation nor a task: nothing to count.
  plat::NotificationCenter::defaultCenter().post(NKOperationStartedNotification, this);
  EXPECT_EQ(manager_->activityCount(), 0);
  manager_->setActivityCount(-3);  // the setter stores what it is given
  EXPECT_EQ(manager_->activityCount(), -3);
  EXPECT_FALSE(manager_->isNetworkActivityIndicatorVisible());
}

// A real operation against a loopback server: its own notifications move
// the count, and pausing it counts as a finish.
TEST(NetworkActivityIndicator, FollowsARealOperationAndItsPause) {
  plat::Clock::useRealTime();
  plat::UIApplication::sharedApplication().reset();
  testsupport::LoopbackServer server;
  testsupport::Body body(std::string(4096, 'x'));
  // The server stops after 1024 of the 4096 bytes, which keeps the operation under way until
  // release() and leaves time to pause and resume it.
  body.holdAfter = 1024;
  server.serve("/held", body);
  NKNetworkActivityIndicatorManager manager;
  manager.setEnabled(true);
  auto operation = std::make_shared<NKURLConnectionOperation>(plat::URLRequest(server.url("/held")));
  operation->start();
  ASSERT_TRUE(runUntil([&] { return manager.activityCount() == 1 && shown(); }));
  operation->pause();
  ASSERT_TRUE(runUntil([&] { return manager.activityCount() == 0; }));
  // A separate wait, because the indicator goes out a pause later than the count reaches 0.
  ASSERT_TRUE(runUntil([&] { return !shown(); }));
  operation->resume();
  ASSERT_TRUE(runUntil([&] { return manager.activityCount() == 1; }));
  server.release();
  ASSERT_TRUE(runUntil([&] { return operation->isFinished() && manager.activityCount() == 0; }));
  plat::UIApplication::sharedApplication().reset();
}

}  // namespace
