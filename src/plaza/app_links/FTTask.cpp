/*
 * Implements a task that completes once, with a result, an error, an exception or a cancellation,
 * and then starts its continuations. The try setters all go through complete(), where the first
 * caller wins, waiters are woken and the stored callbacks run in the order they were registered.
 * continueWithExecutor() either stores a callback or, on a completed task, starts it at once, and
 * its block's outcome completes the task it returned. The success, combining and delay methods
 * build on these two paths.
 */
#include "plaza/app_links/FTTask.h"

#include <atomic>

#include "plaza/app_links/FTException.h"
#include "plaza/app_links/FTExecutor.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"
#include "foundation/SystemLog.h"
#include "sys/Thread.h"

// Only logs, and the wait goes on; being a free function, it can be given a breakpoint by name.
void warnBlockingOperationOnMainThread() {
  plat::systemLog(
      "Warning: A long-running operation is being executed on the main thread. \n"
      " Break on warnBlockingOperationOnMainThread() to debug.");
}

FTTaskPtr FTTask::create() { return std::make_shared<FTTask>(PassKey{}); }

FTTaskPtr FTTask::taskWithResult(std::any result) {
  FTTaskPtr task = create();
  task->trySetResult(std::move(result));
  return task;
}

FTTaskPtr FTTask::taskWithError(plat::Error error) {
  FTTaskPtr task = create();
  task->trySetError(std::move(error));
  return task;
}

FTTaskPtr FTTask::taskWithException(std::exception_ptr exception) {
  FTTaskPtr task = create();
  task->trySetException(std::move(exception));
  return task;
}

FTTaskPtr FTTask::cancelledTask() {
  FTTaskPtr task = create();
  task->trySetCancelled();
  return task;
}

FTTaskPtr FTTask::taskForCompletionOfAllTasks(const std::vector<FTTaskPtr>& tasks) {
  // With no tasks no continuation would ever run to complete the combined task, so it is completed
  // here.
  if (tasks.empty()) return taskWithResult({});

  // Shared by the continuations, which may run on different threads.
  struct Combined {
    std::atomic<int32_t> remaining;
    std::atomic<int32_t> cancelled{0};
    std::mutex mutex;
    plat::Value::Array errors;                   // guarded by mutex
    std::vector<std::exception_ptr> exceptions;  // guarded by mutex
    FTTaskPtr task = FTTask::create();
    explicit Combined(int32_t count) : remaining(count) {}
  };
  // The full count is set before the first registration, because a task that is already complete
  // runs its continuation inside the loop and must not bring the count to zero early.
  auto combined = std::make_shared<Combined>(static_cast<int32_t>(tasks.size()));

  for (const FTTaskPtr& task : tasks) {
    task->continueWithBlock([combined](const FTTaskPtr& t) -> std::any {
      if (t->isCancelled()) {
        combined->cancelled.fetch_add(1, std::memory_order_relaxed);
      } else if (std::exception_ptr exception = t->exception()) {
        std::lock_guard lock(combined->mutex);
        combined->exceptions.push_back(exception);
      } else if (std::optional<plat::Error> error = t->error()) {
        std::lock_guard lock(combined->mutex);
        combined->errors.push_back(error->toValue());
      }
      // acq_rel: the last one sees every other continuation's records.
      if (combined->remaining.fetch_sub(1, std::memory_order_acq_rel) != 1) return {};

      std::lock_guard lock(combined->mutex);
      // Nothing is settled until every task is done, and then cancellation outranks exceptions and
      // exceptions outrank errors. One cancelled task and one failed with an error therefore give
      // a cancelled task, and the error is dropped. On success the result is empty: the tasks' own
      // results are not collected.
      if (combined->cancelled.load(std::memory_order_relaxed) > 0) {
        combined->task->trySetCancelled();
      } else if (combined->exceptions.size() == 1) {
        combined->task->trySetException(combined->exceptions.front());
      } else if (!combined->exceptions.empty()) {
        combined->task->trySetException(std::make_exception_ptr(
            FTException(kFTMultipleExceptionsException, "There were multiple exceptions.", combined->exceptions)));
      } else if (combined->errors.size() == 1) {
        combined->task->trySetError(*plat::Error::fromValue(combined->errors.front()));
      } else if (!combined->errors.empty()) {
        combined->task->trySetError(plat::Error(kFTLinksErrorDomain, kFTMultipleErrorsError,
                                                plat::Value::Dictionary{{kFTErrorsKey, combined->errors}}));
      } else {
        combined->task->trySetResult({});
      }
      return {};
    });
  }
  return combined->task;
}

FTTaskPtr FTTask::taskWithDelay(int32_t milliseconds) {
  FTTaskPtr task = create();
  // Zero and negative delays become 0, and dividing by 1000.0 keeps the fraction, so 250 gives
  // 0.25.
  const double seconds = milliseconds > 0 ? milliseconds / 1000.0 : 0.0;
  plat::RunLoop::main().performAfterDelay(seconds, task.get(), [task] {
    // The timer fires on the main run loop, but the task is completed from the global queue, so
    // that continuations run inline do not occupy the main thread.
    plat::DispatchQueue::global().async([task] { task->trySetResult({}); });
  });
  return task;
}

// Returns a copy, empty while the task is pending and also after a failure or cancellation;
// isCompleted() tells a pending task from a finished one.
std::any FTTask::result() const {
  std::lock_guard lock(mutex_);
  return outcome_.result;
}

std::optional<plat::Error> FTTask::error() const {
  std::lock_guard lock(mutex_);
  return outcome_.error;
}

std::exception_ptr FTTask::exception() const {
  std::lock_guard lock(mutex_);
  return outcome_.exception;
}

bool FTTask::isCancelled() const {
  std::lock_guard lock(mutex_);
  return outcome_.cancelled;
}

bool FTTask::isCompleted() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

bool FTTask::complete(Outcome outcome) {
  // A waiter woken below may drop the last reference to this task while the
  // continuations still run here; keep it alive until the lock is let go.
  const FTTaskPtr keepAlive = weak_from_this().lock();
  // Held until the callbacks have returned. An inline continuation reads this task's outcome
  // through getters that lock mutex_ again, so the mutex must let its holder lock it once more.
  // Readers on other threads wait until the callbacks are done.
  std::lock_guard lock(mutex_);
  if (completed_) return false;
  completed_ = true;
  outcome_ = std::move(outcome);
  {
    std::lock_guard condition(conditionMutex_);
    signalled_ = true;
    condition_.notify_all();
  }
  // Registrations from here on see completed_ and start at once.
  std::vector<std::function<void()>> callbacks = std::move(callbacks_);
  // A moved-from vector is only promised to be in some valid state, so it is emptied explicitly.
  callbacks_.clear();
  for (auto& callback : callbacks) callback();
  return true;
}

bool FTTask::trySetResult(std::any result) {
  Outcome outcome;
  outcome.result = std::move(result);
  return complete(std::move(outcome));
}

bool FTTask::trySetError(plat::Error error) {
  Outcome outcome;
  outcome.error = std::move(error);
  return complete(std::move(outcome));
}

bool FTTask::trySetException(std::exception_ptr exception) {
  Outcome outcome;
  // The pointer must not be null: continuations recognise this failure by a non-null exception,
  // and a null one would read as an empty result.
  outcome.exception = std::move(exception);
  return complete(std::move(outcome));
}

bool FTTask::trySetCancelled() {
  Outcome outcome;
  outcome.cancelled = true;
  return complete(std::move(outcome));
}

void FTTask::setResult(std::any result) {
  // Whether the task was still open is decided under the lock in complete(), so of two racing
  // setters one succeeds and the other throws here.
  if (!trySetResult(std::move(result))) {
    throw FTException(kFTInternalInconsistencyException, "Cannot set the result on a completed task.");
  }
}

void FTTask::setError(plat::Error error) {
  if (!trySetError(std::move(error))) {
    throw FTException(kFTInternalInconsistencyException, "Cannot set the error on a completed task.");
  }
}

void FTTask::setException(std::exception_ptr exception) {
  if (!trySetException(std::move(exception))) {
    throw FTException(kFTInternalInconsistencyException, "Cannot set the exception on a completed task.");
  }
}

void FTTask::cancel() {
  if (!trySetCancelled()) throw FTException(kFTInternalInconsistencyException, "Cannot cancel a completed task.");
}

FTTaskPtr FTTask::continueWithExecutor(const std::shared_ptr<FTExecutor>& executor, ContinuationBlock block) {
  FTTaskPtr next = create();
  // The stored wrapper holds its antecedent weakly, so a task that never
  // completes does not keep itself alive; whoever completes it holds it.
  std::weak_ptr<FTTask> weakSelf = weak_from_this();
  // The wrapper owns next. If the antecedent is dropped before it completes, the wrapper goes with
  // it and next stays pending for whoever still holds it.
  auto wrapper = [executor, block = std::move(block), weakSelf, next]() {
    FTTaskPtr antecedent = weakSelf.lock();
    if (!antecedent) return;
    executor->execute([block, antecedent, next]() {
      std::any returned;
      try {
        // Runs after failures and cancellation too, so the block has to check its antecedent;
        // continueWithSuccessBlock() does that check for it.
        returned = block(antecedent);
      } catch (...) {
        next->trySetException(std::current_exception());
        return;
      }
      // When the block returns a task, next waits for it and takes over its outcome: an inner task
      // ending with 7 gives next the result 7, not the task. This copying runs on the default
      // executor, whichever one was passed in. A null task pointer is stored as a plain result.
      if (const FTTaskPtr* inner = std::any_cast<FTTaskPtr>(&returned); inner && *inner) {
        (*inner)->continueWithBlock([next](const FTTaskPtr& task) -> std::any {
          if (task->isCancelled()) {
            next->trySetCancelled();
          } else if (std::exception_ptr exception = task->exception()) {
            next->trySetException(exception);
          } else if (std::optional<plat::Error> error = task->error()) {
            next->trySetError(std::move(*error));
          } else {
            next->trySetResult(task->result());
          }
          return {};
        });
      } else {
        next->trySetResult(std::move(returned));
      }
    });
  };
  {
    // The check and the push share one lock with complete(), so a callback is either stored in
    // time to be run there or started below, never lost or run twice.
    std::lock_guard lock(mutex_);
    if (!completed_) {
      callbacks_.push_back(std::move(wrapper));
      return next;
    }
  }
  wrapper();
  return next;
}

FTTaskPtr FTTask::continueWithBlock(ContinuationBlock block) {
  return continueWithExecutor(FTExecutor::defaultExecutor(), std::move(block));
}

FTTaskPtr FTTask::continueWithSuccessBlock(const std::shared_ptr<FTExecutor>& executor, ContinuationBlock block) {
  return continueWithExecutor(executor, [block = std::move(block)](const FTTaskPtr& task) -> std::any {
    // Returning the finished task makes continueWithExecutor() copy its cancellation, exception or
    // error to the next task, so a failure passes down a chain of success blocks without running
    // them.
    if (task->isCancelled() || task->exception() || task->error()) return task;
    return block(task);
  });
}

FTTaskPtr FTTask::continueWithSuccessBlock(ContinuationBlock block) {
  return continueWithSuccessBlock(FTExecutor::defaultExecutor(), std::move(block));
}

void FTTask::waitUntilFinished() {
  if (plat::isMainThread()) warnBlockingOperationOnMainThread();
  std::unique_lock lock(mutex_);
  if (completed_) return;
  // Taken before mutex_ is let go, in the same order as in complete(), so the signal cannot slip
  // in between the check above and the wait.
  std::unique_lock condition(conditionMutex_);
  lock.unlock();
  // The predicate guards against spurious wake-ups. Waiters are signalled before the callbacks
  // run, so returning from here does not mean that the continuations have finished.
  condition_.wait(condition, [this] { return signalled_; });
}
