#pragma once
// A task: the outcome of an asynchronous operation, completed exactly once
// with a result (possibly empty), an error, an exception or a cancellation.
//
// Continuations registered before completion run at completion, in
// registration order, started on the completing thread while it holds the
// task's re-entrant lock (so a continuation may read its antecedent);
// continuations registered later start at once on the registering thread.
// Where they then run is their executor's choice. Every member is safe from
// any thread.
//
// A continuation block returns a value that becomes its task's result, or an
// FTTaskPtr whose outcome its task takes over once that task completes. Any
// exception it throws becomes its task's exception.

#include <any>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/Error.h"

class FTExecutor;
class FTTask;
using FTTaskPtr = std::shared_ptr<FTTask>;

// The combined-error domain and code of taskForCompletionOfAllTasks, and
// the user-info key holding the errors it combines (as Error values).
inline constexpr const char* kFTLinksErrorDomain = "ftlinks";
inline constexpr int64_t kFTMultipleErrorsError = 80175001;
inline constexpr const char* kFTErrorsKey = "errors";

// Logs that the main thread is about to block; every wait on the main thread
// calls it, so a debugger can stop here.
void warnBlockingOperationOnMainThread();

class FTTask : public std::enable_shared_from_this<FTTask> {
  struct PassKey {};

 public:
  using ContinuationBlock = std::function<std::any(const FTTaskPtr& task)>;

  explicit FTTask(PassKey) {}
  FTTask(const FTTask&) = delete;
  FTTask& operator=(const FTTask&) = delete;

  // A pending task; its producer completes it (see FTTaskCompletionSource).
  static FTTaskPtr create();
  static FTTaskPtr taskWithResult(std::any result);
  static FTTaskPtr taskWithError(plat::Error error);
  static FTTaskPtr taskWithException(std::exception_ptr exception);
  static FTTaskPtr cancelledTask();
  // Completes once every listed task has: cancelled if any was, else with
  // the one exception or error (several are combined), else with no result.
  static FTTaskPtr taskForCompletionOfAllTasks(const std::vector<FTTaskPtr>& tasks);
  // Completes with no result on the process-wide concurrent queue once the delay
  // has passed. Its timer is on the main run loop, whose runs move the one
  // clock in tests, so the main thread must not wait for it.
  static FTTaskPtr taskWithDelay(int32_t milliseconds);

  std::any result() const;
  std::optional<plat::Error> error() const;
  std::exception_ptr exception() const;
  bool isCancelled() const;
  bool isCompleted() const;

  FTTaskPtr continueWithExecutor(const std::shared_ptr<FTExecutor>& executor, ContinuationBlock block);
  FTTaskPtr continueWithBlock(ContinuationBlock block);
  // The block runs only after a success; a failure or cancellation passes on.
  FTTaskPtr continueWithSuccessBlock(const std::shared_ptr<FTExecutor>& executor, ContinuationBlock block);
  FTTaskPtr continueWithSuccessBlock(ContinuationBlock block);

  // Blocks the calling thread until the task has completed.
  void waitUntilFinished();

  // True when this call completed the task.
  bool trySetResult(std::any result);
  bool trySetError(plat::Error error);
  bool trySetException(std::exception_ptr exception);
  bool trySetCancelled();
  // As the try forms, but throw FTException (NSInternalInconsistencyException)
  // on a completed task.
  void setResult(std::any result);
  void setError(plat::Error error);
  void setException(std::exception_ptr exception);
  void cancel();

 private:
  struct Outcome {
    std::any result;
    std::optional<plat::Error> error;
    std::exception_ptr exception;
    bool cancelled = false;
  };
  bool complete(Outcome outcome);

  // Guards the outcome, completed_ and callbacks_; held while continuations
  // start, hence re-entrant.
  mutable std::recursive_mutex mutex_;
  Outcome outcome_;
  bool completed_ = false;
  std::vector<std::function<void()>> callbacks_;

  // Locked only around the broadcast and a waiter's wait. A waiter takes it
  // before letting go of mutex_, and completion broadcasts under mutex_, so
  // no completion falls between a waiter's test and its wait.
  std::mutex conditionMutex_;
  std::condition_variable condition_;
  bool signalled_ = false;  // guarded by conditionMutex_
};
