#pragma once
// PZTask: a future that completes exactly once — with a result, an error,
// an exception or as cancelled — and then runs the continuations added to
// it, each on a dispatch queue.
//
// A result is any value (std::any; empty stands for no result). A
// continuation receives the antecedent task and returns a value; when that
// value holds a task (std::shared_ptr<PZTask>), the dependent task takes
// over that task's outcome instead. A continuation that throws makes the
// dependent task complete with that exception.
//
// Continuations always run asynchronously on their queue (the given one, or
// the process-wide concurrent queue), never on the completing thread and
// never inside the call that adds them.
//
// Locking: every read and write of the outcome happens under the task's
// recursive lock; completion broadcasts the condition while holding that
// lock, and a waiter takes the condition before letting go of the lock, so
// no wake-up is lost. Every member is safe from any thread.

#include <any>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/Error.h"

namespace plat {
class DispatchQueue;
}

// Writes the warning about waiting on the main thread to the system log; a
// function of its own so that a debugger can stop in it.
void logOperationOnMainThread();

class PZTask : public std::enable_shared_from_this<PZTask> {
 public:
  using Ptr = std::shared_ptr<PZTask>;
  using Queue = std::shared_ptr<plat::DispatchQueue>;
  using Continuation = std::function<std::any(const Ptr& antecedent)>;

  // A pending task; producers usually hold a PZTaskCompletionSource instead.
  static Ptr create();
  PZTask(const PZTask&) = delete;
  PZTask& operator=(const PZTask&) = delete;

  static Ptr taskWithResult(std::any result);
  static Ptr taskWithError(plat::Error error);
  static Ptr taskWithException(std::exception_ptr exception);
  static Ptr cancelledTask();
  // Completes with no result once every task given has completed, however.
  static Ptr taskDependentOnTasks(const std::vector<Ptr>& tasks);
  // Completes with no result at an absolute host time (plat::hostTime()
  // ticks), on the one clock.
  static Ptr taskWithDelay(uint64_t hostTicks);

  // The process-wide queues, for the queue parameters below.
  static Queue mainQueue();
  static Queue defaultQueue();

  std::any result() const;
  std::optional<plat::Error> error() const;
  std::exception_ptr exception() const;
  bool isCancelled() const;
  bool isCompleted() const;

  // True when this call completed the task, false when it was complete.
  bool trySetResult(std::any result);
  bool trySetError(plat::Error error);
  bool trySetException(std::exception_ptr exception);
  bool trySetCancelled();
  // The same, but a completed task raises plat::Exception
  // (kInternalInconsistencyException).
  void setResult(std::any result);
  void setError(plat::Error error);
  void setException(std::exception_ptr exception);
  void cancel();

  // A null queue means defaultQueue().
  Ptr dependentTaskWithBlock(Continuation block, Queue queue = nullptr);
  // The block runs only after a successful completion; an error, an
  // exception or a cancellation passes to the returned task untouched.
  Ptr completionTaskWithBlock(Continuation block);
  Ptr completionTaskWithQueue(Queue queue, Continuation block);

  // Blocks until the task has completed (logging a warning first when
  // called on the main thread).
  void waitUntilFinished();
  // Waits, then: no result when cancelled; rethrows a stored exception;
  // stores a stored error through `error` when given. Returns the result.
  std::any waitForResult(plat::Error* error);

 private:
  PZTask() = default;

  template <class Store>
  bool tryComplete(Store store);
  // Under lock_: wakes every waiter, then dispatches the continuations.
  void runContinuations();

  mutable std::recursive_mutex lock_;
  std::any result_;                   // guarded by lock_
  std::optional<plat::Error> error_;  // guarded by lock_
  std::exception_ptr exception_;      // guarded by lock_
  bool cancelled_ = false;            // guarded by lock_
  // Written under lock_; also read by waiters under conditionMutex_ alone.
  std::atomic<bool> completed_{false};
  std::mutex conditionMutex_;
  std::condition_variable condition_;
  std::vector<std::function<void()>> callbacks_;  // guarded by lock_; each only dispatches
};
