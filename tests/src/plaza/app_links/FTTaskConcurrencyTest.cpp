/*
 * Stress tests that drive FTTask from several threads at once and check totals that no thread
 * timing may change. One races completions, registrations and waits on a single task. The others
 * build chains or sets of tasks first, complete them from worker threads, and wait on one combined
 * task for the outcome.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plaza/app_links/FTExecutor.h"
#include "plaza/app_links/FTTask.h"

namespace {

// Completes, continues and waits on one task from many threads at once.
TEST(FTTaskThreads, OneCompletionWinsAndEveryContinuationRunsOnceAfterIt) {
  constexpr int kRounds = 20;
  constexpr int kThreadsPerRole = 4;
  constexpr int kContinuationsPerThread = 20;
  for (int round = 0; round < kRounds; ++round) {
    FTTaskPtr task = FTTask::create();
    std::atomic<int> winners{0};
    std::atomic<int> ran{0};
    std::atomic<int> sawOtherResult{0};
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreadsPerRole; ++t) {
      // Offers results 0 to 3 from four threads. The try form returns false to the losers instead
      // of throwing, so a lost race ends quietly.
      threads.emplace_back([&, t] {
        if (task->trySetResult(t)) winners.fetch_add(1);
      });
      threads.emplace_back([&] {
        // Registration races with completion, so a block may be stored for later or run at once.
        // Both paths must run it exactly once.
        for (int i = 0; i < kContinuationsPerThread; ++i) {
          task->continueWithBlock([&](const FTTaskPtr& antecedent) -> std::any {
            // Inside the continuation the outcome is final.
            const int first = std::any_cast<int>(antecedent->result());
            if (std::any_cast<int>(antecedent->result()) != first || !antecedent->isCompleted()) {
              sawOtherResult.fetch_add(1);
            }
            ran.fetch_add(1);
            return {};
          });
        }
      });
      threads.emplace_back([&] {
        task->waitUntilFinished();
        if (task->isCompleted()) woken.fetch_add(1);
      });
    }
    // At this shallow depth the blocks run inline, on the winning thread or a registering one, so
    // the counters are final once all threads have joined.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(ran.load(), kThreadsPerRole * kContinuationsPerThread);
    EXPECT_EQ(sawOtherResult.load(), 0);
    EXPECT_EQ(woken.load(), kThreadsPerRole);
  }
}

TEST(FTTaskThreads, ChainsCompletedOnManyThreadsReachTheirEnds) {
  constexpr int kChains = 16;
  constexpr int kLength = 30;  // past the inline depth, so part runs on the global queue
  std::vector<FTTaskPtr> heads;
  std::vector<FTTaskPtr> ends;
  for (int c = 0; c < kChains; ++c) {
    heads.push_back(FTTask::create());
    FTTaskPtr last = heads.back();
    for (int i = 0; i < kLength; ++i) {
      // Each link adds 1, so chain 3 starts with 3 and ends with 33.
      last = last->continueWithSuccessBlock([](const FTTaskPtr& t) -> std::any {
        return std::any_cast<int>(t->result()) + 1;
      });
    }
    ends.push_back(last);
  }
  FTTaskPtr all = FTTask::taskForCompletionOfAllTasks(ends);
  std::vector<std::thread> completers;
  for (int c = 0; c < kChains; ++c) completers.emplace_back([&, c] { heads[c]->setResult(c); });
  // Joining the completers would not be enough, because the tail of a chain may still be running
  // on the global queue after setResult has returned.
  all->waitUntilFinished();
  for (auto& thread : completers) thread.join();
  EXPECT_FALSE(all->error() || all->exception() || all->isCancelled());
  for (int c = 0; c < kChains; ++c) EXPECT_EQ(std::any_cast<int>(ends[c]->result()), c + kLength);
}

TEST(FTTaskThreads, AllTasksCollectsFailuresFromManyThreads) {
  constexpr int kTasks = 64;
  std::vector<FTTaskPtr> tasks;
  for (int i = 0; i < kTasks; ++i) tasks.push_back(FTTask::create());
  FTTaskPtr all = FTTask::taskForCompletionOfAllTasks(tasks);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Thread t takes t, t + 8, t + 16 and so on, so each task is completed once. A second
      // completion would throw.
      for (int i = t; i < kTasks; i += 8) {
        if (i % 2) {
          tasks[i]->setError(plat::Error("test", i));
        } else {
          tasks[i]->setResult(i);
        }
      }
    });
  }
  all->waitUntilFinished();
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(all->error());
  EXPECT_EQ(all->error()->code(), kFTMultipleErrorsError);
  // Odd indexes fail, which makes 32 errors out of 64 tasks.
  EXPECT_EQ(all->error()->userInfo()[kFTErrorsKey].size(), static_cast<size_t>(kTasks / 2));
}

}  // namespace
