// Recording app events from many threads while batches are sent: every
// event reaches the server exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Json.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZGraphRequestStarter.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionAppEventsState.h"
#include "support/PlazaLoadFixture.h"
#include "testsupport/RunLoopWait.h"

namespace {

using testsupport::GraphCall;
using testsupport::Reply;

// App events and the active session are process-wide, so both are reset before and after a test;
// leftover events would otherwise be counted here or in the next test.
class PZAppEventsConcurrencyTest : public plazatest::PlazaLoadFixture {
 protected:
  void SetUp() override {
    PlazaLoadFixture::SetUp();
    useGraphApp();
    PZGraphRequestStarter::setShared(PZGraphRequestStarter::requestConnectionStarter());
    PZAppEvents::resetForTesting();
    PZSession::resetActiveSessionForTesting();
  }
  void TearDown() override {
    PZAppEvents::resetForTesting();
    PZSession::resetActiveSessionForTesting();
    PlazaLoadFixture::TearDown();
  }
};

TEST_F(PZAppEventsConcurrencyTest, EventsFromManyThreadsArriveOnceEach) {
  std::mutex mutex;
  // A multiset, so that an event delivered twice shows as a count of 2 and is not swallowed.
  std::multiset<std::string> received;
  server.handleGraph("/123", [](const GraphCall&) {
    return Reply(200, R"({"supports_implicit_sdk_logging":true})", "application/json");
  });
  server.handleGraph("/123/activities", [&](const GraphCall& call) {
    const plat::Value events = plat::parseJson(call.files.at("custom_events_file").content);
    std::lock_guard lock(mutex);
    for (const plat::Value& event : events.arrayValue()) received.insert(event["id"].stringOr(""));
    return Reply(200, R"({"success":true})", "application/json");
  });
  // Made here, so that the threads only read it.
  const auto state = PZAppEvents::sessionToSendRequestTo(nullptr)->appEventsState();

  constexpr int kThreads = 4;
  constexpr int kEach = 150;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &finished] {
      for (int i = 0; i < kEach; ++i) {
        // Ids do not overlap between threads: thread 2 at i = 7 logs 2 * 150 + 7 = 307, and
        // together they cover 0 to 599.
        PZAppEvents::logEvent("tuned", plat::Value::Dictionary{{"id", plat::Value(std::to_string(t * kEach + i))}});
        // Flushes at i = 0, 50 and 100, so batches leave while other threads are still logging.
        if (i % 50 == 0) PZAppEvents::flush();
      }
      ++finished;
    });
  }
  const auto allReceived = [&] {
    std::lock_guard lock(mutex);
    return received.size() == static_cast<size_t>(kThreads * kEach);
  };
  const bool done = testsupport::runMainLoopUntil([&] {
    // Events logged during a request miss its batch, so flushing goes on whenever none is in
    // flight.
    if (finished == kThreads && !state->requestInFlight()) PZAppEvents::flush();
    return finished == kThreads && allReceived();
  });
  // Joined before the assertion can return, because destroying a joinable std::thread ends the
  // process.
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(done);
  std::lock_guard lock(mutex);
  // The total of 600 alone could hide one lost event and one doubled.
  for (int id = 0; id < kThreads * kEach; ++id) EXPECT_EQ(received.count(std::to_string(id)), 1u) << id;
}

}  // namespace
