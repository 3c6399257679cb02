/*
 * Runs operations on real queue threads and checks their order, state notices, concurrency limit
 * and cancellation. Operations are linked by dependencies, handed to a queue, and waited for
 * before any result is read. Logs written from worker threads are guarded by a mutex that the test
 * owns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "foundation/Operation.h"
#include "foundation/OperationQueue.h"

namespace {

using plat::Operation;
using plat::OperationQueue;

// Adds its name to a shared log when it runs, so the log shows both which operations ran and in
// what order. It holds references only, so the mutex and log must outlive it.
class Recording : public Operation {
 public:
  Recording(std::mutex& mutex, std::vector<std::string>& log, std::string name)
      : mutex_(mutex), log_(log), name_(std::move(name)) {}
  void main() override {
    std::lock_guard lock(mutex_);
    log_.push_back(name_);
  }

 private:
  std::mutex& mutex_;
  std::vector<std::string>& log_;
  std::string name_;
};

TEST(OperationQueueThreads, DependenciesOrderTheRunAcrossWorkers) {
  std::mutex mutex;
  std::vector<std::string> log;
  auto a = std::make_shared<Recording>(mutex, log, "a");
  auto b = std::make_shared<Recording>(mutex, log, "b");
  auto c = std::make_shared<Recording>(mutex, log, "c");
  c->addDependency(b);
  b->addDependency(a);
  b->addDependency(a);  // twice counts once
  EXPECT_EQ(b->dependencies().size(), 1u);
  EXPECT_FALSE(c->isReady());
  OperationQueue queue;
  // Added in the reverse of the order they must run in, so a queue that simply ran them as they
  // came would log c first.
  queue.addOperation(c);
  queue.addOperation(b);
  queue.addOperation(a);
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(c->isFinished());
  EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(OperationQueueThreads, StateObserversSeeEachChangeBeforeAndAfterAndCompletionRunsOnce) {
  auto operation = std::make_shared<Operation>();
  std::mutex mutex;
  std::vector<std::string> changes;
  operation->addStateObserver([&](Operation&, std::string_view key, bool prior) {
    std::lock_guard lock(mutex);
    changes.push_back((prior ? "will " : "did ") + std::string(key));
  });
  std::atomic<int> completions{0};
  plat::DispatchGroup completed;
  // Entered before the operation is queued and left by the completion block after it counts, so a
  // successful wait means the count is already up to date.
  completed.enter();
  operation->setCompletionBlock([&] {
    completions.fetch_add(1);
    completed.leave();
  });
  OperationQueue queue;
  queue.addOperation(operation);
  operation->waitUntilFinished();
  ASSERT_TRUE(completed.wait(10));
  operation->start();  // a finished operation does not run again
  EXPECT_EQ(completions.load(), 1);
  std::lock_guard lock(mutex);
  // On finishing, both "will" notices come before either "did", so isExecuting and isFinished
  // change as a pair. The later start adds no entries.
  EXPECT_EQ(changes, (std::vector<std::string>{"will isExecuting", "did isExecuting", "will isExecuting",
                                               "will isFinished", "did isExecuting", "did isFinished"}));
}

TEST(OperationQueueThreads, LimitOfOneRunsOperationsOneAtATime) {
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 50; ++i) {
    queue.addOperationWithBlock([&] {
      // fetch_add returns the count before the addition, so anything but 0 means another block was
      // inside at that moment.
      if (inside.fetch_add(1) != 0) overlapped = true;
      inside.fetch_sub(1);
    });
  }
  // The blocks capture the two atomics by reference, so they must all be done before this scope
  // ends.
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_FALSE(overlapped);
}

TEST(OperationQueueThreads, CancelledOperationWithUnfinishedDependencyStillFinishesWithoutRunning) {
  std::mutex mutex;
  std::vector<std::string> log;
  auto never = std::make_shared<Recording>(mutex, log, "never");
  auto blocked = std::make_shared<Recording>(mutex, log, "blocked");
  blocked->addDependency(never);  // never is not on any queue
  OperationQueue queue;
  queue.addOperation(blocked);
  EXPECT_EQ(queue.operationCount(), 1u);
  // The dependency never finishes, so without cancelling the wait below would not return.
  // Cancelling lets the blocked operation finish with main not called, which is why the log stays
  // empty.
  queue.cancelAllOperations();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(blocked->isFinished());
  EXPECT_TRUE(log.empty());
}

}  // namespace
