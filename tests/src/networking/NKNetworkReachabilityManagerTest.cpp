/*
 * Checks how reachability flags become a status and how a manager passes that status on. A fake
 * source stands in for the network in the middle tests: it answers the first query and reports
 * changes while it is scheduled, and the manager turns both into block calls and, for changes,
 * notifications that the fixture collects. The flags table is checked on its own, and the last
 * test uses the machine's real interfaces. First statuses arrive through the main run loop, so the
 * tests have to run it before they look.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>

#include "networking/NKNetworkReachabilityManager.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "sys/HostTime.h"
#include "support/LoopbackWait.h"

namespace {

using namespace plat;

// The flags a test sets, reported when it says the network changed.
class FakeReachability : public NetworkReachability {
 public:
  // Atomic because the query may read the flags on another thread while the test sets them. The
  // gate relies on the same thing: a query on the main thread would block before the test could
  // release it.
  std::atomic<uint32_t> current{0};
  std::atomic<bool> scheduled{false};
  std::binary_semaphore* gate = nullptr;  // holds the first query until released
  std::optional<uint32_t> flags() override {
    if (gate) gate->acquire();
    return current.load();
  }
  void scheduleWithMainRunLoop() override { scheduled = true; }
  void unscheduleFromMainRunLoop() override { scheduled = false; }
  void change(uint32_t flags) {
    // Stored even when nothing is scheduled, so a later query sees the new flags; the report
    // itself goes out just while a manager is monitoring.
    current = flags;
    if (scheduled) report(flags);
  }
};

using networkingtest::runUntil;

class NKNetworkReachabilityManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    token_ = NotificationCenter::defaultCenter().addObserverForName(
        NKReachabilityStatusChangedNotification, nullptr, [this](const Notification& n) {
          // The fallback -9 lies outside the statuses -1 to 2, so a notification without a proper
          // status shows up as a wrong value instead of passing for a real one.
          posted_.push_back(n.userInfo[NKNetworkingReachabilityNotificationStatusItem].integerValue(-9));
        });
  }
  void TearDown() override { NotificationCenter::defaultCenter().removeObserver(token_); }

  NotificationCenter::Token token_;
  std::vector<int64_t> posted_;
};

TEST(NKReachabilityStatusFromFlags, ReadsTheFlagsTable) {
  const uint32_t R = kReachabilityFlagReachable, C = kReachabilityFlagConnectionRequired,
                 T = kReachabilityFlagConnectionOnTraffic, I = kReachabilityFlagInterventionRequired,
                 D = kReachabilityFlagConnectionOnDemand, W = kReachabilityFlagIsWWAN;
  struct Case {
    uint32_t flags;
    int64_t status;
  };
  const Case cases[] = {
      {R, 2},         {R | W, 1},         {R | C, 0},     {R | C | D, 2}, {R | C | D | W, 1},
      {R | C | T, 2}, {R | C | D | I, 0}, {C | D | W, 0}, {0, 0},         {W, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(NKReachabilityStatusFromFlags(c.flags), c.status) << std::hex << c.flags;
  EXPECT_EQ(NKLocalizedReachabilityStatus(-1), "Unknown");
  EXPECT_EQ(NKLocalizedReachabilityStatus(7), "Unknown");
  EXPECT_EQ(NKLocalizedReachabilityStatus(0), "Not Reachable");
  EXPECT_EQ(NKLocalizedReachabilityStatus(1), "Reachable via WWAN");
  EXPECT_EQ(NKLocalizedReachabilityStatus(2), "Reachable via WiFi");
}

TEST_F(NKNetworkReachabilityManagerTest, TheFirstStatusCallsTheBlockAndChangesAlsoPost) {
  auto source = std::make_shared<FakeReachability>();
  source->current = kReachabilityFlagReachable;
  auto manager = std::make_shared<NKNetworkReachabilityManager>(source, NKNetworkReachabilityManager::ForAddress);
  EXPECT_EQ(manager->networkReachabilityStatus(), -1);
  EXPECT_FALSE(manager->isReachable());
  EXPECT_EQ(manager->localizedNetworkReachabilityStatusString(), "Unknown");

  std::vector<int64_t> seen;
  manager->setReachabilityStatusChangeBlock([&](int64_t status) { seen.push_back(status); });
  manager->startMonitoring();
  ASSERT_TRUE(runUntil([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, std::vector<int64_t>{2});
  EXPECT_TRUE(manager->isReachableViaWiFi());
  // The first status reached the block alone; the posts counted below come from the two changes.
  EXPECT_TRUE(posted_.empty());

  source->change(0);
  source->change(0);  // unchanged, reported all the same
  ASSERT_TRUE(runUntil([&] { return posted_.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<int64_t>{2, 0, 0}));
  EXPECT_EQ(posted_, (std::vector<int64_t>{0, 0}));
  EXPECT_FALSE(manager->isReachable());

  manager->stopMonitoring();
  // Stopping has unscheduled the source, so this change is not reported: the block stays at three
  // calls and the manager keeps its last status, 0.
  source->change(kReachabilityFlagReachable);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(manager->networkReachabilityStatus(), 0);
}

TEST_F(NKNetworkReachabilityManagerTest, AHostNameWaitsForItsSourceAndAGoneManagerHearsNothing) {
  auto source = std::make_shared<FakeReachability>();
  source->current = kReachabilityFlagReachable;
  int calls = 0;
  {
    auto named = std::make_shared<NKNetworkReachabilityManager>(source, NKNetworkReachabilityManager::ForName);
    named->setReachabilityStatusChangeBlock([&](int64_t) { ++calls; });
    named->startMonitoring();
    // Empties the main run loop, so that a first query, had one been made for a host name, would
    // have delivered its status by now.
    while (RunLoop::main().runOnce(0)) {
    }
    EXPECT_EQ(calls, 0);
    // The flags are the same as before, yet the block must run, and it must have run by the time
    // change() returns.
    source->change(kReachabilityFlagReachable);
    EXPECT_EQ(calls, 1);
  }
  // Leaving the scope destroyed a manager that was still monitoring, which has to unschedule its
  // source.
  EXPECT_FALSE(source->scheduled);

  // The first query is still on its way when the manager goes.
  std::binary_semaphore gate(0);
  source->gate = &gate;
  auto manager = std::make_shared<NKNetworkReachabilityManager>(source, NKNetworkReachabilityManager::ForAddress);
  manager->setReachabilityStatusChangeBlock([&](int64_t) { ++calls; });
  manager->startMonitoring();
  std::weak_ptr<NKNetworkReachabilityManager> weak = manager;
  // Gives up the test's reference while the query is blocked. The gate then lets the query end,
  // and the count must stay at the 1 call made by the named manager.
  manager.reset();
  gate.release();
  ASSERT_TRUE(runUntil([&] { return weak.expired(); }));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(source->scheduled);
}

TEST_F(NKNetworkReachabilityManagerTest, TheMachinesInterfacesGiveAStatusThatIsNeverCellular) {
  NKNetworkReachabilityManager& shared = NKNetworkReachabilityManager::sharedManager();
  shared.startMonitoring();
  ASSERT_TRUE(runUntil([&] { return shared.networkReachabilityStatus() != -1; }));
  EXPECT_FALSE(shared.isReachableViaWWAN());
  // The shared manager outlives this test, so monitoring is stopped by hand.
  shared.stopMonitoring();

  auto local = NKNetworkReachabilityManager::managerForDomain("localhost");
  local->startMonitoring();
  ASSERT_TRUE(runUntil([&] { return local->networkReachabilityStatus() != -1; }));
  EXPECT_EQ(local->networkReachabilityStatus(), NKNetworkReachabilityStatusReachableViaWiFi);
}

}  // namespace
