/*
 * Races nine threads on one fresh task in each of fifty rounds: four try to complete it, three
 * wait for it and two add continuations. A latch releases them together, and the outcome is
 * compared after they have been joined.
 */
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "plaza/core/PZTask.h"
#include "plaza/core/PZTaskCompletionSource.h"
#include "testsupport/LogCapture.h"

namespace {

using Ptr = PZTask::Ptr;

// Threads complete, continue and wait on one task at the same moment: one
// completion wins, every waiter wakes with the winner's result, and every
// continuation runs once, whether it was added before or after completion.
TEST(PZTaskConcurrencyTest, CompletersContinuersAndWaitersAgreeOnOneOutcome) {
  testsupport::LogCapture log;  // the main thread's waits warn
  constexpr int kRounds = 50;
  constexpr int kCompleters = 4;
  constexpr int kWaiters = 3;
  constexpr int kContinuers = 2;
  constexpr int kContinuationsEach = 5;
  for (int round = 0; round < kRounds; ++round) {
    PZTaskCompletionSource source;
    // The count must equal the number of threads started below; with a higher one they would all
    // wait here forever.
    std::latch start(kCompleters + kWaiters + kContinuers);
    std::atomic<int> winners{0};
    std::atomic<int> continuationsRun{0};
    // Each waiter writes its own slot, so no lock is needed. The start value -1 can't be mistaken
    // for an outcome, as completers set 0 to 3.
    std::vector<int> seen(kWaiters, -1);
    std::vector<std::vector<Ptr>> dependents(kContinuers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCompleters; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        if (source.trySetResult(i)) ++winners;
      });
    }
    for (int i = 0; i < kWaiters; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        seen[i] = std::any_cast<int>(source.task()->waitForResult(nullptr));
      });
    }
    for (int i = 0; i < kContinuers; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        for (int k = 0; k < kContinuationsEach; ++k) {
          dependents[i].push_back(source.task()->dependentTaskWithBlock([&](const Ptr& antecedent) -> std::any {
            ++continuationsRun;
            return antecedent->result();
          }));
        }
      });
    }
    for (auto& thread : threads) thread.join();

    ASSERT_EQ(winners.load(), 1);
    const int outcome = std::any_cast<int>(source.task()->result());
    for (int value : seen) EXPECT_EQ(value, outcome);
    for (auto& list : dependents) {
      // Joining the threads ends the adding, not the continuations. These waits make sure all have
      // run before the counter is read and the locals they refer to go away.
      for (auto& dependent : list) EXPECT_EQ(std::any_cast<int>(dependent->waitForResult(nullptr)), outcome);
    }
    // Two threads adding five each make 10.
    EXPECT_EQ(continuationsRun.load(), kContinuers * kContinuationsEach);
  }
}

}  // namespace
