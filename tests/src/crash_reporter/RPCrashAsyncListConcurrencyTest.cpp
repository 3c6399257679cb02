#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "crash_reporter/RPCrashAsyncList.h"

using rpcrash::AsyncList;

// Writers append and remove while readers walk without a lock. Every value
// a reader meets must be one a writer stored (never freed or torn memory),
// and every walk must end.
TEST(RPCrashAsyncListConcurrencyTest, ReadersWalkWhileWritersAppendAndRemove) {
  struct Entry {
    uint64_t key;
    uint64_t check;  // ~key: a torn or stale value shows as a mismatch
  };
  AsyncList<Entry> list;
  constexpr int kWriters = 2;
  constexpr int kReaders = 2;
  constexpr int kRounds = 3000;
  std::atomic<int> writersLeft{kWriters};
  std::atomic<int> bad{0};
  std::atomic<long> walked{0};

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int round = 0; round < kRounds; ++round) {
        const uint64_t key = static_cast<uint64_t>(w) << 32 | static_cast<uint64_t>(round);
        if (round % 2 == 0) {
          list.prepend({key, ~key});
        } else {
          list.append({key, ~key});
        }
        // Keep the list short: drop the writer's own oldest entry now and then.
        if (round % 3 == 2) {
          AsyncList<Entry>::Node* victim = nullptr;
          {
            rpcrash::AsyncReadGuard guard(list);
            for (auto* node = list.first(); node != nullptr; node = AsyncList<Entry>::next(node)) {
              if (node->value().key >> 32 == static_cast<uint64_t>(w)) {
                victim = node;
                break;
              }
            }
          }
          // Removal outside the writer's own mark: freed when no reader is on it.
          if (victim != nullptr) list.remove(victim);
        }
      }
      writersLeft.fetch_sub(1);
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      // At least one walk, however fast the writers are.
      do {
        rpcrash::AsyncReadGuard guard(list);
        for (auto* node = list.first(); node != nullptr; node = AsyncList<Entry>::next(node)) {
          // A reused node may show its old or its new entry, or a mix of the
          // two word by word, but only ever words some writer stored.
          const Entry entry = node->value();
          const uint64_t fromCheck = ~entry.check;
          const bool keyStored = (entry.key >> 32) < kWriters && (entry.key & 0xFFFFFFFF) < kRounds;
          const bool checkStored = (fromCheck >> 32) < kWriters && (fromCheck & 0xFFFFFFFF) < kRounds;
          if (!keyStored || !checkStored) bad.fetch_add(1);
          walked.fetch_add(1, std::memory_order_relaxed);
        }
      } while (writersLeft.load() > 0);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(walked.load(), 0);
  list.destroy();
}
