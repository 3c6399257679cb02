#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"
#include "sys/HostTime.h"
#include "sys/Thread.h"

// Real threads; every wait is bounded by a deadline a passing run never reaches.
namespace {

using plat::DispatchGroup;
using plat::DispatchQueue;

constexpr double kWaitBound = 10.0;

TEST(DispatchQueueThreads, SerialQueueRunsBlocksOneAtATimeInOrderFromManyPosters) {
  auto queue = DispatchQueue::create("test.serial", DispatchQueue::Kind::Serial);
  std::vector<int> seen;  // touched only by the queue's blocks
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  DispatchGroup group;
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        group.async(*queue, [&, t, i] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          seen.push_back(t * 1000 + i);
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(group.wait(kWaitBound));
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), 400u);
  // Each poster's blocks keep their order.
  std::vector<int> last(4, -1);
  for (int value : seen) {
    EXPECT_GT(value % 1000, last[value / 1000]);
    last[value / 1000] = value % 1000;
  }
}

TEST(DispatchQueueThreads, ConcurrentQueueRunsBlocksSideBySide) {
  auto queue = DispatchQueue::create("test.concurrent", DispatchQueue::Kind::Concurrent, 4);
  // Two blocks that each wait for the other can only finish together.
  std::atomic<int> arrived{0};
  DispatchGroup group;
  for (int i = 0; i < 2; ++i) {
    group.async(*queue, [&] {
      arrived.fetch_add(1);
      const double deadline = plat::hostTimeSeconds() + kWaitBound;
      while (arrived.load() < 2 && plat::hostTimeSeconds() < deadline) std::this_thread::yield();
    });
  }
  ASSERT_TRUE(group.wait(kWaitBound));
  EXPECT_EQ(arrived.load(), 2);
}

TEST(DispatchQueueThreads, GroupNotifiesOnTheMainQueueOnceEveryMemberLeft) {
  plat::Clock::useRealTime();
  auto queue = DispatchQueue::create("test.group", DispatchQueue::Kind::Concurrent);
  DispatchGroup group;
  std::atomic<int> done{0};
  group.enter();  // held until the blocks are queued, so notify cannot fire early
  for (int i = 0; i < 20; ++i) group.async(*queue, [&] { done.fetch_add(1); });
  bool notified = false;
  bool onMain = false;
  int doneWhenNotified = -1;
  group.notify(DispatchQueue::main(), [&] {
    notified = true;
    onMain = plat::isMainThread();
    doneWhenNotified = done.load();
    plat::RunLoop::main().stop();
  });
  group.leave();
  EXPECT_TRUE(plat::RunLoop::main().runFor(kWaitBound));
  EXPECT_TRUE(notified);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(doneWhenNotified, 20);
  // An empty group notifies at once; leaving it again changes nothing.
  group.leave();
  EXPECT_TRUE(group.wait(0));
}

TEST(DispatchQueueThreads, SyncWaitsForTheBlock) {
  auto queue = DispatchQueue::create("test.sync", DispatchQueue::Kind::Serial);
  int value = 0;
  queue->async([&] { value = 1; });
  queue->sync([&] { value *= 10; });
  EXPECT_EQ(value, 10);
}

TEST(DispatchQueueThreads, AQueueWhoseLastOwnerIsItsOwnBlockEndsCleanly) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> ran{false};
    auto queue = DispatchQueue::create("selfowned", round % 2 ? DispatchQueue::Kind::Serial : DispatchQueue::Kind::Concurrent);
    DispatchQueue* raw = queue.get();
    // The block holds the last reference once the test lets go of its own.
    raw->async([keep = std::move(queue), &ran]() mutable { ran = true; });
    while (!ran) std::this_thread::yield();
  }
}

}  // namespace
