/*
 * Implements a task that completes once, with a result, an error, an exception or a cancellation,
 * and then starts the continuations registered on it. Setters go through tryComplete, which stores
 * the outcome under lock_, marks the task completed and calls runContinuations to wake waiters and
 * queue the callbacks. dependentTaskWithBlock is the base for chaining: the completion and
 * all-of-these forms are built on it, and a block that returns a task has that task's outcome
 * passed on. Blocking waits use a second mutex with the condition variable, taken after lock_.
 */
#include "plaza/core/PZTask.h"

#include "plaza/core/PZTaskCompletionSource.h"
#include "foundation/DelayedDispatch.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Exception.h"
#include "foundation/SystemLog.h"
#include "sys/Thread.h"

void logOperationOnMainThread() {
  plat::systemLog(
      "Warning: A long-running PZTask operation is being executed on the main thread. \n"
      " Break on logOperationOnMainThread() to debug.");
}

namespace {

// The process-wide queues live until the process ends; these handles own
// nothing.
PZTask::Queue unowned(plat::DispatchQueue& queue) { return PZTask::Queue(PZTask::Queue(), &queue); }

void raiseCompleted(const char* reason) { throw plat::Exception(plat::kInternalInconsistencyException, reason); }

}  // namespace

PZTask::Ptr PZTask::create() { return Ptr(new PZTask); }

PZTask::Queue PZTask::mainQueue() { return unowned(plat::DispatchQueue::main()); }
PZTask::Queue PZTask::defaultQueue() { return unowned(plat::DispatchQueue::global()); }

PZTask::Ptr PZTask::taskWithResult(std::any result) {
  PZTaskCompletionSource source;
  source.setResult(std::move(result));
  return source.task();
}

PZTask::Ptr PZTask::taskWithError(plat::Error error) {
  PZTaskCompletionSource source;
  source.setError(std::move(error));
  return source.task();
}

PZTask::Ptr PZTask::taskWithException(std::exception_ptr exception) {
  PZTaskCompletionSource source;
  source.setException(std::move(exception));
  return source.task();
}

PZTask::Ptr PZTask::cancelledTask() {
  PZTaskCompletionSource source;
  source.cancel();
  return source.task();
}

PZTask::Ptr PZTask::taskDependentOnTasks(const std::vector<Ptr>& tasks) {
  // With no tasks no callback would ever bring the counter to zero, so the task is completed at
  // once.
  if (tasks.empty()) return taskWithResult({});
  auto remaining = std::make_shared<std::atomic<int32_t>>(static_cast<int32_t>(tasks.size()));
  PZTaskCompletionSource source;
  for (const Ptr& task : tasks) {
    task->dependentTaskWithBlock([remaining, source](const Ptr&) -> std::any {
      // fetch_sub returns the value before the subtraction: for three tasks the callbacks see 3, 2
      // and 1, and the one that sees 1 completes the source. How each task ended is not looked at,
      // so a failed one counts as finished too.
      if (remaining->fetch_sub(1, std::memory_order_acq_rel) == 1) source.setResult({});
      return {};
    });
  }
  return source.task();
}

PZTask::Ptr PZTask::taskWithDelay(uint64_t hostTicks) {
  PZTaskCompletionSource source;
  plat::dispatchAfter(hostTicks, plat::DispatchQueue::global(), [source] { source.setResult({}); });
  return source.task();
}

std::any PZTask::result() const {
  std::lock_guard guard(lock_);
  return result_;
}

std::optional<plat::Error> PZTask::error() const {
  std::lock_guard guard(lock_);
  return error_;
}

std::exception_ptr PZTask::exception() const {
  std::lock_guard guard(lock_);
  return exception_;
}

bool PZTask::isCancelled() const {
  std::lock_guard guard(lock_);
  return cancelled_;
}

bool PZTask::isCompleted() const {
  std::lock_guard guard(lock_);
  return completed_.load(std::memory_order_relaxed);
}

// The first completion wins; later ones return false and leave the outcome alone. The outcome is
// stored before completed_ is set, and the flag before the continuations run, so whoever sees the
// flag finds the outcome in place.
template <class Store>
bool PZTask::tryComplete(Store store) {
  // A waiter woken by runContinuations may drop the last reference to this
  // task while the continuations still run here; keep it alive until the
  // lock is let go.
  const std::shared_ptr<PZTask> keepAlive = weak_from_this().lock();
  std::lock_guard guard(lock_);
  if (completed_.load(std::memory_order_relaxed)) return false;
  store();
  completed_.store(true, std::memory_order_release);
  runContinuations();
  return true;
}

bool PZTask::trySetResult(std::any result) {
  return tryComplete([&] { result_ = std::move(result); });
}

bool PZTask::trySetError(plat::Error error) {
  return tryComplete([&] { error_ = std::move(error); });
}

bool PZTask::trySetException(std::exception_ptr exception) {
  return tryComplete([&] { exception_ = std::move(exception); });
}

bool PZTask::trySetCancelled() {
  return tryComplete([&] { cancelled_ = true; });
}

// The set forms and cancel() raise on a completed task, where the try forms return false. Use the
// try forms when someone else may complete the task first.
void PZTask::setResult(std::any result) {
  if (!trySetResult(std::move(result))) raiseCompleted("Cannot set the result on a completed task.");
}

void PZTask::setError(plat::Error error) {
  if (!trySetError(std::move(error))) raiseCompleted("Cannot set the error on a completed task.");
}

void PZTask::setException(std::exception_ptr exception) {
  if (!trySetException(std::move(exception))) raiseCompleted("Cannot set the exception on a completed task.");
}

void PZTask::cancel() {
  // tryComplete takes lock_ again on this same thread, so lock_ has to stay a recursive mutex.
  std::lock_guard guard(lock_);
  if (!trySetCancelled()) raiseCompleted("Cannot cancel a completed task.");
}

// Runs with lock_ held by tryComplete. The notification takes conditionMutex_ so that it cannot
// fall between a waiter's check and its sleep.
void PZTask::runContinuations() {
  {
    std::lock_guard condition(conditionMutex_);
    condition_.notify_all();
  }
  // The callbacks just queue work, so no user block runs under the lock here. Each one holds this
  // task strongly; clearing the list breaks that cycle.
  for (auto& callback : callbacks_) callback();
  callbacks_.clear();
}

namespace {

// Hands the outcome of `from` to `to`. The dependent task may have been
// completed by its holder meanwhile (cancelled, say); the outcome is then
// dropped instead of raising on a worker thread, where nothing could catch
// it.
void takeOutcome(const PZTask& from, PZTask& to) {
  // `from` must be completed. At most one of these outcomes is stored, and none of them means a
  // result, possibly an empty one.
  if (from.isCancelled()) {
    to.trySetCancelled();
  } else if (auto exception = from.exception()) {
    to.trySetException(exception);
  } else if (auto error = from.error()) {
    to.trySetError(*error);
  } else {
    to.trySetResult(from.result());
  }
}

}  // namespace

PZTask::Ptr PZTask::dependentTaskWithBlock(Continuation block, Queue queue) {
  if (!queue) queue = defaultQueue();
  PZTaskCompletionSource dependent;
  Ptr antecedent = shared_from_this();
  // Run once, either by runContinuations or directly below; in both cases the block itself goes
  // through the queue.
  auto wrapper = [antecedent, dependent, queue, block = std::move(block)] {
    queue->async([antecedent, dependent, queue, block] {
      std::any returned;
      try {
        returned = block(antecedent);
      } catch (...) {
        // The dependent task's holder may have completed it already, so the try form is used and a
        // late outcome is dropped.
        dependent.task()->trySetException(std::current_exception());
        return;
      }
      // Matches a returned PZTask::Ptr that is not null. The dependent task then stays open until
      // that inner task finishes and takes its outcome; any other value becomes the result as it
      // is.
      if (const Ptr* task = std::any_cast<Ptr>(&returned); task && *task) {
        (*task)->dependentTaskWithBlock(
            [dependent](const Ptr& finished) -> std::any {
              takeOutcome(*finished, *dependent.task());
              return {};
            },
            queue);
        return;
      }
      dependent.task()->trySetResult(std::move(returned));
    });
  };
  {
    // The check and the insertion share one lock, so a completion cannot slip between them and
    // leave the callback unrun. For a finished task the wrapper is called after the lock is
    // released.
    std::unique_lock guard(lock_);
    if (!completed_.load(std::memory_order_relaxed)) {
      callbacks_.push_back(std::move(wrapper));
      return dependent.task();
    }
  }
  wrapper();
  return dependent.task();
}

PZTask::Ptr PZTask::completionTaskWithBlock(Continuation block) {
  return completionTaskWithQueue(nullptr, std::move(block));
}

PZTask::Ptr PZTask::completionTaskWithQueue(Queue queue, Continuation block) {
  return dependentTaskWithBlock([queue, block = std::move(block)](const Ptr& antecedent) -> std::any {
    // Returning the antecedent itself skips the block and lets the unwrapping above pass the
    // failure or cancellation on. Otherwise the block runs on the given queue, while this check
    // runs on the default one.
    if (antecedent->error() || antecedent->exception() || antecedent->isCancelled()) return antecedent;
    return antecedent->dependentTaskWithBlock(block, queue);
  });
}

void PZTask::waitUntilFinished() {
  if (plat::isMainThread()) logOperationOnMainThread();
  std::unique_lock guard(lock_);
  if (completed_.load(std::memory_order_relaxed)) return;
  // Taken before lock_ is released: a completing thread needs conditionMutex_ to notify, so it
  // must wait until this thread sleeps and the wake-up is not lost.
  std::unique_lock condition(conditionMutex_);
  guard.unlock();
  condition_.wait(condition, [this] { return completed_.load(std::memory_order_acquire); });
}

// A cancelled task gives an empty value and leaves *error untouched, a stored exception is
// rethrown here, and an error is copied out only if the caller passed a place for it.
std::any PZTask::waitForResult(plat::Error* error) {
  waitUntilFinished();
  std::lock_guard guard(lock_);
  if (cancelled_) return {};
  if (exception_) std::rethrow_exception(exception_);
  if (error_ && error) *error = *error_;
  return result_;
}
