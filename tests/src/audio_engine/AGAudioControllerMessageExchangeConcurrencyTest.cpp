// The message exchange with a real audio thread draining it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_engine/internal/AGAudioControllerMessageExchange.h"
#include "support/ControllerSupport.h"
#include "support/MessageExchangeSupport.h"
#include "sys/HostTime.h"
#include "testsupport/RealTimeGuard.h"

namespace {

struct MessageExchangeWithAudio : ::testing::Test {
  test::TestMessageHost host;
  AGAudioControllerMessageExchange exchange{host};
  void SetUp() override {
    host.isRunning = true;
    host.bufferDuration = 0.002;
  }
  void TearDown() override { plat::Clock::useRealTime(); }

  // Hangs the audio thread inside a block until `release` is set, and
  // returns once it hangs there.
  void hangAudioThread(std::atomic<bool>& release) {
    std::atomic<bool> entered{false};
    ASSERT_TRUE(exchange.performAsynchronousMessageExchangeWithBlock(
        [&entered, &release] {
          entered = true;
          while (!release.load()) std::this_thread::yield();
        },
        {}));
    while (!entered.load()) std::this_thread::yield();
  }
};

TEST_F(MessageExchangeWithAudio, SynchronousExchangeRunsTheBlockOnTheAudioThread) {
  test::TestAudioThread audio(exchange);
  std::thread::id ranOn;
  const unsigned long before = audio.cycles();
  ASSERT_TRUE(exchange.performSynchronousMessageExchangeWithBlock([&] { ranOn = std::this_thread::get_id(); }));
  EXPECT_EQ(ranOn, audio.id());
  EXPECT_EQ(exchange.pendingResponses(), 0);
  // Returned within a few cycles, long before the 1 s limit.
  EXPECT_LT(audio.cycles() - before, 500u);
}

TEST_F(MessageExchangeWithAudio, StalledAudioThreadTimesOutAfterOneSecondWithTheBlockRun) {
  plat::Clock::useVirtualTime();
  test::TestAudioThread audio(exchange);
  audio.setStalled(true);
  // Moves host time on while the exchange waits, instead of waiting a second.
  std::atomic<bool> done{false};
  std::atomic<uint64_t> startTicks{plat::hostTime()};
  std::thread clock([&] {
    while (!done.load()) {
      plat::Clock::advanceBy(0.05);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  std::thread::id ranOn;
  ::testing::internal::CaptureStderr();
  const bool ran = exchange.performSynchronousMessageExchangeWithBlock([&] { ranOn = std::this_thread::get_id(); });
  const std::string log = ::testing::internal::GetCapturedStderr();
  const double waited = plat::hostTicksToSeconds(plat::hostTime() - startTicks.load());
  done = true;
  clock.join();

  EXPECT_TRUE(ran);
  EXPECT_EQ(ranOn, std::this_thread::get_id());  // served by the caller itself
  EXPECT_NE(log.find("AGEN: Timed out while performing message exchange"), std::string::npos);
  EXPECT_GE(waited, 1.0);
  EXPECT_EQ(exchange.pendingResponses(), 0);

  // The audio thread comes back: nothing is left to run twice.
  audio.setStalled(false);
  ASSERT_TRUE(exchange.performSynchronousMessageExchangeWithBlock([] {}));
}

TEST_F(MessageExchangeWithAudio, ExchangeGivenUpIsNeverRunLater) {
  // The audio thread hangs inside an earlier block, so neither it nor the
  // caller after its time-out can serve the exchange.
  plat::Clock::useVirtualTime();
  test::TestAudioThread audio(exchange);
  std::atomic<bool> release{false};
  hangAudioThread(release);
  std::atomic<bool> done{false};
  std::thread clock([&] {
    while (!done.load()) {
      plat::Clock::advanceBy(0.05);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  // The block would write to this (soon dead) frame; shared here to see it.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(exchange.performSynchronousMessageExchangeWithBlock([ran] { *ran = true; }));
  release = true;
  EXPECT_TRUE(exchange.performSynchronousMessageExchangeWithBlock([] {}));
  done = true;
  clock.join();
  EXPECT_FALSE(ran->load());
}

// A worker's synchronous exchange ends as soon as the audio thread has run
// its block, not at the time-out; a response queued behind it for the main
// thread still runs there. This thread plays both the audio thread and the
// main thread; the clock only moves once the worker's block has run.
TEST_F(MessageExchangeWithAudio, AWorkersSynchronousExchangeEndsWhenTheAudioThreadServesIt) {
  plat::Clock::useVirtualTime();
  test::LogCapture log;
  std::atomic<int> runs{0};
  std::atomic<bool> workerDone{false};
  bool workerResult = false;
  std::thread worker([&] {
    workerResult = exchange.performSynchronousMessageExchangeWithBlock([&runs] { ++runs; });
    workerDone = true;
  });
  while (runs.load() == 0) exchange.processPendingMessagesOnRealtimeThread();  // the audio thread's turn
  std::thread::id respondedOn;
  ASSERT_TRUE(exchange.performAsynchronousMessageExchangeWithBlock({}, [&] { respondedOn = std::this_thread::get_id(); }));
  exchange.processPendingMessagesOnRealtimeThread();
  // Time runs on only now: a worker that still waits reaches its time-out.
  while (!workerDone.load()) {
    plat::Clock::advanceBy(0.01);
    exchange.pollForMessageResponses();
    std::this_thread::yield();
  }
  worker.join();
  exchange.pollForMessageResponses();

  EXPECT_TRUE(workerResult);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(log.count("AGEN: Timed out while performing message exchange"), 0);
  EXPECT_EQ(respondedOn, std::this_thread::get_id());
  EXPECT_EQ(exchange.pendingResponses(), 0);
}

// A worker gives up while the audio thread hangs in an earlier block: once
// the audio thread is back, messages for the main thread reach it again.
TEST_F(MessageExchangeWithAudio, AWorkerThatGaveUpLeavesTheMainThreadItsMessages) {
  plat::Clock::useVirtualTime();
  test::TestAudioThread audio(exchange);
  std::atomic<bool> release{false};
  hangAudioThread(release);
  bool workerResult = true;
  {
    test::ClockMover clock;
    std::thread worker([&] { workerResult = exchange.performSynchronousMessageExchangeWithBlock([] {}); });
    worker.join();
  }
  release = true;
  EXPECT_FALSE(workerResult);

  std::atomic<bool> responded{false};
  ASSERT_TRUE(exchange.performAsynchronousMessageExchangeWithBlock({}, [&] { responded = true; }));
  const unsigned long start = audio.cycles();
  while (!responded.load() && audio.cycles() < start + 200) {
    exchange.pollForMessageResponses();
    std::this_thread::yield();
  }
  EXPECT_TRUE(responded.load());
}

TEST_F(MessageExchangeWithAudio, AudioSideNeitherAllocatesNorTakesTheLock) {
  // The counter sees an allocation and its free.
  {
    testsupport::RealTimeGuard guard;
    int* volatile probe = new int(1);
    delete probe;
    ASSERT_EQ(guard.counts().allocations, 1u);
    ASSERT_EQ(guard.counts().frees, 1u);
  }

  // The main thread holds the exchange's lock the whole time; the audio side
  // still drains, runs blocks and sends handler messages.
  testsupport::RealTimeCounts audioSide;  // read after the join
  std::atomic<int> handlersSent{0};
  std::atomic<bool> armed{false};
  auto handler = [](AGAudioController*, void*, int32_t) {};
  std::vector<std::atomic<int>> hits(50);
  for (auto& h : hits) h = 0;

  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(exchange.performAsynchronousMessageExchangeWithBlock([&hits, i] { hits[size_t(i)]++; }, [] {}));
  }
  std::unique_lock held(exchange.objectLock());
  std::thread audio([&] {
    testsupport::RealTimeGuard guard;
    armed = true;
    const char payload[12] = "eleven char";
    for (int cycle = 0; cycle < 20; ++cycle) {
      exchange.processPendingMessagesOnRealtimeThread();
      if (exchange.sendAsynchronousMessageToMainThread(handler, payload, sizeof payload)) handlersSent++;
    }
    audioSide = guard.counts();
  });
  audio.join();  // would hang if the audio side waited for the lock
  held.unlock();

  EXPECT_TRUE(armed.load());
  EXPECT_EQ(audioSide.allocations, 0u);
  EXPECT_EQ(audioSide.frees, 0u);
  EXPECT_EQ(handlersSent.load(), 20);
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
  exchange.pollForMessageResponses();
  EXPECT_EQ(exchange.pendingResponses(), -20);  // handler messages lower the count too
}

// Main thread and audio thread exchanging as fast as they can: every block
// runs once and in order, every response and handler message arrives once
// and in order, nothing is overwritten.
TEST_F(MessageExchangeWithAudio, StressEveryMessageArrivesOnceInOrder) {
  constexpr int kExchanges = 20000;
  constexpr int kHandlerMessages = 20000;
  static std::vector<int32_t>* received;
  std::vector<int32_t> handlerValues;
  received = &handlerValues;
  auto handler = [](AGAudioController*, void* data, int32_t length) {
    ASSERT_EQ(length, int32_t(sizeof(int32_t)));
    int32_t value;
    std::memcpy(&value, data, sizeof value);
    received->push_back(value);
  };

  // Audio side: its render work sends numbered handler messages, retrying
  // next cycle when the ring is full, as a real sender would.
  std::atomic<int32_t> nextToSend{0};
  int blocksRun = 0;  // audio thread only
  std::atomic<bool> blockOrderOk{true};
  test::TestAudioThread audio(exchange, 0.0001, [&] {
    for (int i = 0; i < 8 && nextToSend.load() < kHandlerMessages; ++i) {
      const int32_t value = nextToSend.load();
      if (!exchange.sendAsynchronousMessageToMainThread(handler, &value, sizeof value)) break;
      nextToSend.store(value + 1);
    }
  });

  int sent = 0;
  std::vector<int> responses;
  const double deadline = plat::hostTimeSeconds() + 60;
  while ((sent < kExchanges || int(responses.size()) < kExchanges || int(handlerValues.size()) < kHandlerMessages) &&
         plat::hostTimeSeconds() < deadline) {
    for (int burst = 0; burst < 16 && sent < kExchanges; ++burst) {
      const int n = sent;
      if (!exchange.performAsynchronousMessageExchangeWithBlock(
              [&blocksRun, &blockOrderOk, n] {
                if (blocksRun != n) blockOrderOk = false;
                ++blocksRun;
              },
              [&responses, n] { responses.push_back(n); })) {
        break;  // full: the audio thread has not caught up; try again later
      }
      ++sent;
    }
    exchange.pollForMessageResponses();
    std::this_thread::yield();
  }

  EXPECT_TRUE(blockOrderOk.load());
  ASSERT_EQ(int(responses.size()), kExchanges);
  for (int i = 0; i < kExchanges; ++i) ASSERT_EQ(responses[size_t(i)], i);
  ASSERT_EQ(int(handlerValues.size()), kHandlerMessages);
  for (int i = 0; i < kHandlerMessages; ++i) ASSERT_EQ(handlerValues[size_t(i)], i);
}

}  // namespace
