#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "sys/HostTime.h"
#include "sys/Thread.h"

// These run on the real clock; every wait is bounded by a generous deadline
// that a passing run never reaches.
namespace {

using plat::RunLoop;
using plat::Timer;

constexpr double kBound = 10.0;

TEST(RunLoopThreads, BlocksPostedFromAnotherThreadRunOnTheMainLoopInOrder) {
  plat::Clock::useRealTime();
  RunLoop& loop = RunLoop::main();
  constexpr int kBlocks = 200;
  std::vector<int> seen;  // touched on the main thread only
  std::atomic<bool> allOnMain{true};
  std::thread poster([&] {
    for (int i = 0; i < kBlocks; ++i) {
      loop.post([&, i] {
        seen.push_back(i);
        if (!plat::isMainThread()) allOnMain = false;
        if (i == kBlocks - 1) loop.stop();
      });
      if (i % 50 == 0) std::this_thread::yield();  // let the loop fall asleep now and then
    }
  });
  const double start = plat::hostTimeSeconds();
  EXPECT_TRUE(loop.runFor(kBound));
  poster.join();
  EXPECT_LT(plat::hostTimeSeconds() - start, kBound);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kBlocks));
  for (int i = 0; i < kBlocks; ++i) ASSERT_EQ(seen[i], i);
  EXPECT_TRUE(allOnMain);
}

TEST(RunLoopThreads, RealTimerSleepsUntilItsDate) {
  plat::Clock::useRealTime();
  RunLoop& loop = RunLoop::main();
  double firedAfter = -1;
  const double start = plat::hostTimeSeconds();
  auto timer = Timer::schedule(0.02, false, [&](Timer&) {
    firedAfter = plat::hostTimeSeconds() - start;
    loop.stop();
  });
  EXPECT_TRUE(loop.runFor(kBound));
  EXPECT_GE(firedAfter, 0.02);
  EXPECT_LT(firedAfter, kBound);
}

TEST(RunLoopThreads, AWorkerLoopIsWokenByTimersAndStopsFromOutside) {
  plat::Clock::useRealTime();
  std::promise<RunLoop*> published;
  std::atomic<int> ticks{0};
  std::atomic<bool> stopped{false};
  std::thread worker([&] {
    RunLoop& own = RunLoop::current();
    EXPECT_NE(&own, &RunLoop::main());
    published.set_value(&own);
    stopped = own.runFor(kBound);
  });
  RunLoop* loop = published.get_future().get();

  // Added from this thread while the worker sleeps with nothing to do.
  auto timer = Timer::create(0.001, true, [&](Timer&) { ++ticks; });
  loop->addTimer(timer);
  const double start = plat::hostTimeSeconds();
  while (ticks < 5 && plat::hostTimeSeconds() - start < kBound)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(ticks.load(), 5);

  // Invalidated here while the worker may be firing it: no more ticks after.
  timer->invalidate();
  const int afterInvalidate = ticks;
  loop->post([loop] { loop->stop(); });
  worker.join();
  EXPECT_TRUE(stopped);
  EXPECT_LE(ticks.load(), afterInvalidate + 1);  // at most the one already under way
}

// Waiting for another thread's answer on the virtual clock: the loop runs
// what is posted as it comes, in real time, while its timers wait and time
// stays where it was; past its bound it runs nothing.
TEST(RunLoopThreads, RunPostedUntilWaitsInRealTimeAndLeavesTimersAndVirtualTimeAlone) {
  plat::Clock::useVirtualTime();
  RunLoop& loop = RunLoop::main();
  int fired = 0;
  auto timer = Timer::schedule(0.001, true, [&](Timer&) { ++fired; });
  const uint64_t start = plat::hostTime();
  bool answered = false;  // the main thread's
  std::thread answerer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.post([&] {
      answered = true;
      loop.stop();
    });
  });
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(kBound));
  EXPECT_TRUE(loop.runPostedUntil(bound)) << "no answer within " << kBound << " s";
  answerer.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(plat::hostTime(), start);

  bool late = false;
  loop.post([&] { late = true; });
  EXPECT_FALSE(loop.runPostedUntil(std::chrono::steady_clock::now()));
  EXPECT_FALSE(late);
  EXPECT_TRUE(loop.runOnce());
  EXPECT_TRUE(late);
  timer->invalidate();
  plat::Clock::useRealTime();
}

}  // namespace
