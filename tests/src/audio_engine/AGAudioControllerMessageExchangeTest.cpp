/*
 * Exercises the message exchange mostly on one thread, with the test body playing main thread and
 * audio thread in turn. With the host stopped, a block and its response run before the call
 * returns; with it marked running, they stay queued until processPendingMessagesOnRealtimeThread
 * runs the block and pollForMessageResponses delivers the response. Handler messages go only the
 * second half of that way and end up in a shared list that the fixture empties before each test.
 * The remaining cases cover full rings, rings that could not be created, destruction with work
 * still queued, and the poll thread.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_engine/internal/AGAudioControllerMessageExchange.h"
#include "foundation/RunLoop.h"
#include "support/ControllerSupport.h"
#include "support/MessageExchangeSupport.h"
#include "sys/HostTime.h"

namespace {

// What handlers saw, on the main thread.
struct Delivery {
  AGAudioController* controller;
  std::vector<char> data;
  bool dataWasNull;
  int32_t length;
};
// Global because recordHandler is a plain function with no capture to carry a destination. It
// needs no lock, since handlers run on the same thread that reads it.
std::vector<Delivery> gDeliveries;

// The bytes are copied out during the call, so later checks don't depend on the pointer staying
// valid. Nullness is stored separately, because an empty data vector alone could not tell a null
// pointer from a zero length.
void recordHandler(AGAudioController* controller, void* userInfo, int32_t length) {
  Delivery d{controller, {}, userInfo == nullptr, length};
  if (userInfo && length > 0) d.data.assign(static_cast<char*>(userInfo), static_cast<char*>(userInfo) + length);
  gDeliveries.push_back(std::move(d));
}

// The exchange is built from host, so host must be declared first; it is then also destroyed last.
struct MessageExchange : ::testing::Test {
  test::TestMessageHost host;
  AGAudioControllerMessageExchange exchange{host};
  void SetUp() override { gDeliveries.clear(); }
};

TEST_F(MessageExchange, StoppedControllerRunsBlockAndResponseBeforeReturning) {
  std::vector<std::string> order;
  ASSERT_TRUE(exchange.performAsynchronousMessageExchangeWithBlock([&] { order.push_back("block"); },
                                                                   [&] { order.push_back("response"); }));
  EXPECT_EQ(order, (std::vector<std::string>{"block", "response"}));
  EXPECT_EQ(exchange.pendingResponses(), 0);

  bool ran = false;
  EXPECT_TRUE(exchange.performSynchronousMessageExchangeWithBlock([&] { ran = true; }));
  EXPECT_TRUE(ran);
  // Either part may be missing.
  EXPECT_TRUE(exchange.performAsynchronousMessageExchangeWithBlock({}, [&] { order.push_back("only response"); }));
  EXPECT_TRUE(exchange.performAsynchronousMessageExchangeWithBlock([&] { order.push_back("only block"); }, {}));
  EXPECT_EQ(order.back(), "only block");
  // Index 2 because "block" and "response" already hold 0 and 1; the block-only exchange then
  // lands at 3.
  EXPECT_EQ(order[2], "only response");
}

TEST_F(MessageExchange, ExchangeFromAnotherThreadWhileStoppedIsServedOnTheMainThread) {
  std::thread::id blockThread, responseThread;
  std::thread sender([&] {
    EXPECT_TRUE(exchange.performAsynchronousMessageExchangeWithBlock(
        [&] { blockThread = std::this_thread::get_id(); }, [&] { responseThread = std::this_thread::get_id(); }));
  });
  sender.join();
  // A default-constructed id means the response has not run yet. The sender has already been
  // joined, so only this loop can serve the exchange; 100 turns of 0.01 s bound the wait to about
  // a second.
  for (int i = 0; i < 100 && responseThread == std::thread::id(); ++i) plat::RunLoop::main().runOnce(0.01);
  EXPECT_EQ(blockThread, std::this_thread::get_id());
  EXPECT_EQ(responseThread, std::this_thread::get_id());
}

TEST_F(MessageExchange, HandlerMessagesDeliverACopyOfTheirData) {
  struct Case {
    std::string data;
    int32_t length;
    bool expectNull;
  };
  const Case cases[] = {{"twelve bytes", 12, false}, {"", 0, true}, {"x", 1, false}};
  for (const Case& c : cases) {
    gDeliveries.clear();
    std::vector<char> source(c.data.begin(), c.data.end());
    ASSERT_TRUE(exchange.sendAsynchronousMessageToMainThread(recordHandler, source.data(), c.length));
    if (!source.empty()) source[0] = '!';  // the ring holds its own copy
    exchange.pollForMessageResponses();
    ASSERT_EQ(gDeliveries.size(), 1u) << c.length;
    EXPECT_EQ(gDeliveries[0].controller, host.audioController());
    EXPECT_EQ(gDeliveries[0].length, c.length);
    EXPECT_EQ(gDeliveries[0].dataWasNull, c.expectNull);
    EXPECT_EQ(std::string(gDeliveries[0].data.begin(), gDeliveries[0].data.end()), c.data);
  }
  // Bad input is refused, not half-sent.
  EXPECT_FALSE(exchange.sendAsynchronousMessageToMainThread(recordHandler, nullptr, 4));
  EXPECT_FALSE(exchange.sendAsynchronousMessageToMainThread(recordHandler, "x", -1));
  exchange.pollForMessageResponses();
  // The one delivery left is the "x" of the last case, as the list is cleared at the start of each
  // case; a refused message that got through would make it two.
  EXPECT_EQ(gDeliveries.size(), 1u);
}

TEST_F(MessageExchange, FullMainThreadRingRefusesNewMessagesAndKeepsQueuedOnes) {
  int sent = 0;
  // Has no upper bound: it ends only when the ring refuses a message. That message is not counted,
  // so the values 0 to sent - 1 are the ones that must arrive.
  for (int32_t i = 0;; ++i) {
    if (!exchange.sendAsynchronousMessageToMainThread(recordHandler, &i, sizeof i)) break;
    ++sent;
  }
  ASSERT_GT(sent, 10);
  exchange.pollForMessageResponses();
  ASSERT_EQ(int(gDeliveries.size()), sent);
  for (int i = 0; i < sent; ++i) {
    int32_t value = 0;
    std::memcpy(&value, gDeliveries[size_t(i)].data.data(), sizeof value);
    ASSERT_EQ(value, i);
  }
}

TEST_F(MessageExchange, FullRealtimeRingRefusesTheExchangeAndLosesNothingQueued) {
  host.isRunning = true;  // but no audio thread drains: the ring fills
  std::vector<int> ran, responded;
  int queued = 0;
  for (int i = 0;; ++i) {
    if (!exchange.performAsynchronousMessageExchangeWithBlock([&ran, i] { ran.push_back(i); },
                                                              [&responded, i] { responded.push_back(i); })) {
      break;
    }
    ++queued;
  }
  ASSERT_GT(queued, 10);
  EXPECT_EQ(exchange.pendingResponses(), queued);  // the refused one is not counted
  EXPECT_TRUE(ran.empty());

  // The audio side runs a block only when its response has room to go back:
  // fill the main-thread ring first, and nothing runs.
  while (exchange.sendAsynchronousMessageToMainThread(recordHandler, nullptr, 0)) {
  }
  exchange.processPendingMessagesOnRealtimeThread();
  EXPECT_TRUE(ran.empty());

  // Room again: every block runs once, every response arrives, in order.
  for (int round = 0; round < 100 && int(responded.size()) < queued; ++round) {
    // Polling comes first in each round because the main-thread ring starts out full, and the
    // audio side runs nothing until there is room for a response. The fillers go to gDeliveries,
    // so they don't disturb the two lists compared below.
    exchange.pollForMessageResponses();
    exchange.processPendingMessagesOnRealtimeThread();
  }
  exchange.pollForMessageResponses();
  std::vector<int> expected(static_cast<size_t>(queued));
  for (int i = 0; i < queued; ++i) expected[size_t(i)] = i;
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(responded, expected);
}

// Lowers the open-file limit to the descriptors in use, so that the next
// descriptor the process asks for is refused, as on a system out of them.
class NoMoreDescriptors {
 public:
  // dup returns the lowest free descriptor, and the soft limit is one above the highest number
  // that may be handed out. With 0 to 5 open, dup gives 6, which is closed again; a limit of 6
  // then refuses the next request. Descriptors already open keep working.
  NoMoreDescriptors() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int next = dup(0);
    close(next);
    rlimit lowered = saved_;
    lowered.rlim_cur = rlim_t(next);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  // Raising the soft limit again needs no privilege, because the hard limit was left unchanged.
  ~NoMoreDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST_F(MessageExchange, RingsThatCouldNotBeMadeRefuseEveryMessageAndRunNothing) {
  test::LogCapture capture;
  std::unique_ptr<AGAudioControllerMessageExchange> unmapped;
  {
    // The limit covers construction alone; it is lifted at the end of this scope so that the rest
    // of the test can open descriptors again.
    NoMoreDescriptors limit;
    unmapped = std::make_unique<AGAudioControllerMessageExchange>(host);
  }
  // Captured by value in the blocks below, so every surviving copy of a block would keep the use
  // count above 1.
  auto kept = std::make_shared<int>(0);
  bool ran = false;
  EXPECT_FALSE(
      unmapped->performAsynchronousMessageExchangeWithBlock([kept, &ran] { ran = true; }, [&ran] { ran = true; }));
  EXPECT_FALSE(unmapped->performSynchronousMessageExchangeWithBlock([kept, &ran] { ran = true; }));
  host.isRunning = true;
  // Same call as before, now with the host running: the refusal must hold both where a block would
  // run directly and where it would be queued.
  EXPECT_FALSE(unmapped->performSynchronousMessageExchangeWithBlock([kept, &ran] { ran = true; }));
  EXPECT_FALSE(unmapped->sendAsynchronousMessageToMainThread(recordHandler, "x", 1));
  unmapped->processPendingMessagesOnRealtimeThread();
  unmapped->pollForMessageResponses();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(gDeliveries.empty());
  EXPECT_EQ(unmapped->pendingResponses(), 0);
  EXPECT_EQ(kept.use_count(), 1);  // no copy of a refused block stays behind
  // Destroyed before the captured lines are read, so tearing down an exchange without rings is
  // exercised too.
  unmapped.reset();
  const std::vector<std::string> log = capture.lines();

  const auto has = [&log](const std::string& text) {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("Buffer allocation: "));
  EXPECT_TRUE(has("AGEN: Couldn't map the message rings; every exchange will be refused"));
  EXPECT_TRUE(has("AGEN: No message rings; message not sent"));
}

// The host is marked running so that the block is queued instead of run at once, and nothing
// drains it before the delete.
TEST_F(MessageExchange, QueuedBlocksAreDroppedWhenTheExchangeGoesAway) {
  host.isRunning = true;
  auto* local = new AGAudioControllerMessageExchange(host);
  bool ran = false;
  ASSERT_TRUE(local->performAsynchronousMessageExchangeWithBlock([&] { ran = true; }, [&] { ran = true; }));
  delete local;  // the sanitizer's leak check sees the copies freed
  EXPECT_FALSE(ran);
}

// The interval is 0.1 while idle, 0 once stopped, and follows the host's buffer duration while
// responses are pending: 0.005 stays 0.005, and a duration of 0 falls back to 0.01.
TEST_F(MessageExchange, PollIntervalFollowsPendingResponses) {
  struct Case {
    double preferred;
    double busy;
  };
  for (const Case& c : {Case{0.005, 0.005}, Case{0, 0.01}}) {
    host.bufferDuration = c.preferred;
    host.isRunning = true;
    exchange.startPollThread();
    EXPECT_EQ(exchange.pollInterval(), 0.1);

    ASSERT_TRUE(exchange.performAsynchronousMessageExchangeWithBlock({}, [] {}));
    ASSERT_TRUE(exchange.performAsynchronousMessageExchangeWithBlock({}, [] {}));
    EXPECT_EQ(exchange.pollInterval(), c.busy);
    EXPECT_EQ(exchange.pendingResponses(), 2);

    // This thread plays the audio thread too: the rings still have one
    // reader and one writer each at any moment.
    exchange.processPendingMessagesOnRealtimeThread();
    exchange.pollForMessageResponses();
    EXPECT_EQ(exchange.pendingResponses(), 0);
    EXPECT_EQ(exchange.pollInterval(), 0.1);

    // A block without a response leaves the interval and the count alone.
    ASSERT_TRUE(exchange.performAsynchronousMessageExchangeWithBlock([] {}, {}));
    EXPECT_EQ(exchange.pollInterval(), 0.1);
    exchange.processPendingMessagesOnRealtimeThread();
    exchange.pollForMessageResponses();
    EXPECT_EQ(exchange.pendingResponses(), 0);

    exchange.stopPollThread();
    EXPECT_EQ(exchange.pollInterval(), 0);
  }
}

// Nothing here polls directly, so the message can arrive only through work the poll thread hands
// to the main run loop. The 5 s deadline allows about fifty idle intervals.
TEST_F(MessageExchange, PollThreadAsksTheMainThreadToCollect) {
  host.isRunning = true;
  exchange.startPollThread();
  ASSERT_TRUE(exchange.sendAsynchronousMessageToMainThread(recordHandler, nullptr, 0));
  // Idle interval 0.1 s: bounded wait, well above it.
  const double deadline = plat::hostTimeSeconds() + 5;
  while (gDeliveries.empty() && plat::hostTimeSeconds() < deadline) plat::RunLoop::main().runOnce(0.02);
  EXPECT_EQ(gDeliveries.size(), 1u);
  exchange.stopPollThread();
}

}  // namespace
