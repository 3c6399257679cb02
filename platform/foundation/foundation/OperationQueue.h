#pragma once
// An operation queue: starts its operations once they are ready, at most
// `maxConcurrentOperationCount` at a time, on worker threads of its own.
//
// The queue holds an operation from addOperation until it is finished. A
// cancelled operation is started too (it is ready), so that it can finish.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Operation.h"

namespace plat {

class OperationQueue {
 public:
  // `workers` bounds the threads that run operations at once (0: one per
  // processor, at least two); threads are added only while work waits.
  explicit OperationQueue(std::string name = "plat.operation-queue", size_t workers = 0);
  ~OperationQueue();  // waits for every operation it holds
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  void addOperation(const std::shared_ptr<Operation>& operation);
  void addOperationWithBlock(std::function<void()> block);

  // 0 or less: no limit but the worker pool's.
  void setMaxConcurrentOperationCount(int count);
  int maxConcurrentOperationCount() const;

  size_t operationCount() const;
  std::vector<std::shared_ptr<Operation>> operations() const;
  void cancelAllOperations();
  void waitUntilAllOperationsAreFinished();
  // The same, giving up at `deadline` (real time, whatever the run loop's
  // clock): true when the queue emptied.
  bool waitUntilAllOperationsAreFinished(std::chrono::steady_clock::time_point deadline);

 private:
  // Observers of the operations hold the core, so a late notice never
  // reaches a destroyed queue.
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace plat
