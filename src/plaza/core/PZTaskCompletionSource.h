/*
 * Lets a producer settle a task that consumers wait on or chain from through task(). Calls forward
 * to that shared task, so the first completion through any copy wins; afterwards the set calls and
 * cancel raise, while the trySet calls return false.
 */
#pragma once
// PZTaskCompletionSource: the producer's handle on one task; producers
// complete the task through it.

#include "plaza/core/PZTask.h"

// Copies share the one task.
class PZTaskCompletionSource {
 public:
  PZTaskCompletionSource();
  static PZTaskCompletionSource taskCompletionSource() { return {}; }

  const PZTask::Ptr& task() const { return task_; }

  // Const, because completion changes the shared task and not the pointer held here.
  void setResult(std::any result) const { task_->setResult(std::move(result)); }
  void setError(plat::Error error) const { task_->setError(std::move(error)); }
  void setException(std::exception_ptr exception) const { task_->setException(std::move(exception)); }
  void cancel() const { task_->cancel(); }
  bool trySetResult(std::any result) const { return task_->trySetResult(std::move(result)); }
  bool trySetError(plat::Error error) const { return task_->trySetError(std::move(error)); }
  bool trySetException(std::exception_ptr exception) const { return task_->trySetException(std::move(exception)); }
  bool trySetCancelled() const { return task_->trySetCancelled(); }

 private:
  PZTask::Ptr task_;
};
