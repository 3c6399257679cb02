#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "crash_reporter/RPCrashAsyncResult.h"
#include "crash_reporter/RPCrashFrameCursor.h"
#include "crash_reporter/RPCrashPageAllocator.h"
#include "crash_reporter/RPCrashParkedThread.h"
#include "crash_reporter/RPCrashThreadStopper.h"

using namespace rpcrash;

namespace {

// Generous: only a failing stop waits this long.
constexpr int kAnswerTimeoutMs = 10000;

struct Parking {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> ready{false};
  std::atomic<bool> released{false};
  uintptr_t frame = 0;
  uintptr_t returnAddress = 0;
};

void waitFor(const std::atomic<bool>& flag) {
  while (!flag.load()) flag.wait(false);
}

void announce(std::atomic<bool>& flag) {
  flag.store(true);
  flag.notify_all();
}

// The known function the stopped thread is in.
__attribute__((noinline)) void parkInKnownFunction(Parking* parking) {
  parking->frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  parking->returnAddress = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  parking->tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
  announce(parking->ready);
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer holds an asynchronous signal back until the thread
  // next enters one of its interceptors, so the wait here passes through
  // one (a private mutex) on every turn instead of sleeping in the kernel.
  pthread_mutex_t turn = PTHREAD_MUTEX_INITIALIZER;
  while (!parking->released.load()) {
    pthread_mutex_lock(&turn);
    pthread_mutex_unlock(&turn);
  }
#else
  waitFor(parking->released);
#endif
  asm volatile("");
}

}  // namespace

TEST(RPCrashThreadStopperConcurrencyTest, AStoppedThreadIsWalkedThroughTheFunctionItIsIn) {
  ASSERT_TRUE(ThreadStopper::prepare());
  Parking parking;
  std::thread thread([&] { parkInKnownFunction(&parking); });
  waitFor(parking.ready);

  ThreadState state;
  ASSERT_EQ(ThreadStopper::stop(parking.tid.load(), &state, kAnswerTimeoutMs), kOK);
  EXPECT_EQ(state.layout, RegisterLayout::X86_64);
  // Walk the stopped stack: it must pass through the known function's frame
  // and return into its caller.
  FrameCursor cursor;
  frameCursorInit(&cursor, state, nullptr);
  bool throughFrame = false;
  bool intoCaller = false;
  for (int depth = 0; depth < 64 && frameCursorNext(&cursor) == kFrameOK; ++depth) {
    uint64_t fp = 0;
    uint64_t pc = 0;
    frameCursorGetRegister(cursor, kRegisterFramePointer, &fp);
    frameCursorGetRegister(cursor, kRegisterInstructionPointer, &pc);
    throughFrame = throughFrame || fp == parking.frame;
    intoCaller = intoCaller || pc == parking.returnAddress;
  }
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer runs a held-back handler later, from inside its
  // own runtime, whose registers do not lead through this program's
  // frames: here only the stop and the hand-over of the context are
  // checked (for races); the walk itself is checked in the other builds.
  (void)throughFrame;
  (void)intoCaller;
  EXPECT_NE(threadStateGetRegister(state, kRegisterInstructionPointer), 0u);
#else
  EXPECT_TRUE(throughFrame);
  EXPECT_TRUE(intoCaller);
#endif

  ThreadStopper::resume(parking.tid.load());
  announce(parking.released);
  thread.join();
}

TEST(RPCrashThreadStopperConcurrencyTest, AThreadBlockingTheSignalIsUnreadable) {
  ASSERT_TRUE(ThreadStopper::prepare());
  std::atomic<pid_t> tid{0};
  std::atomic<bool> ready{false};
  std::atomic<bool> released{false};
  std::thread thread([&] {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, ThreadStopper::signalNumber());
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
    announce(ready);
    waitFor(released);
    // The signal arrives now, late: the handler only frees its slot.
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  });
  waitFor(ready);
  ThreadState state;
  EXPECT_EQ(ThreadStopper::stop(tid.load(), &state, 200), kInternal);
  announce(released);
  thread.join();

  // The slots are still usable.
  Parking parking;
  std::thread other([&] { parkInKnownFunction(&parking); });
  waitFor(parking.ready);
  EXPECT_EQ(ThreadStopper::stop(parking.tid.load(), &state, kAnswerTimeoutMs), kOK);
  ThreadStopper::resume(parking.tid.load());
  announce(parking.released);
  other.join();
}

TEST(RPCrashThreadStopperConcurrencyTest, ThreadsAllocatingAtOnceGetDisjointBlocks) {
  PageAllocator* allocator = nullptr;
  ASSERT_EQ(pageAllocatorCreate(64 * 1024, kGuardPageBelow | kGuardPageAbove, &allocator), kOK);
  constexpr int kThreads = 4;
  std::vector<std::vector<uintptr_t>> blocks(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (void* block = pageAllocatorAllocate(allocator, 40)) {
        std::memset(block, t, 40);
        blocks[static_cast<size_t>(t)].push_back(reinterpret_cast<uintptr_t>(block));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<uintptr_t> all;
  for (const auto& mine : blocks) all.insert(all.end(), mine.begin(), mine.end());
  std::sort(all.begin(), all.end());
  ASSERT_FALSE(all.empty());
  for (size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i] - all[i - 1], 48u);
  for (const uintptr_t block : all) EXPECT_EQ(block % 16, 0u);
  // The blocks fill the usable pages: fewer than one block is left over.
  EXPECT_GT(all.size() * 48 + 48 + sizeof(PageAllocator), allocator->usableSize - 48);
  pageAllocatorDestroy(allocator);
}

TEST(RPCrashThreadStopperConcurrencyTest, AParkedThreadRunsUntilStoppedAndCanStartAgain) {
  ParkedThread parked;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(parked.start());
    // start() returns only once the thread runs: it is a live, joinable thread.
    EXPECT_EQ(pthread_kill(parked.thread(), 0), 0);
    parked.stop();
  }
}
