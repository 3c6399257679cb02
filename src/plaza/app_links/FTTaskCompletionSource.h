/*
 * A source creates one pending task and passes its own calls on to it; consumers take the shared
 * pointer from task() and attach continuations or wait. The first completion settles the outcome.
 */
#pragma once
// The producer's handle on a task: it completes the task it made.

#include "plaza/app_links/FTTask.h"

class FTTaskCompletionSource {
 public:
  FTTaskCompletionSource() : task_(FTTask::create()) {}
  static std::shared_ptr<FTTaskCompletionSource> taskCompletionSource() {
    return std::make_shared<FTTaskCompletionSource>();
  }

  const FTTaskPtr& task() const { return task_; }

  // On a completed task the set forms and cancel throw, while the try forms return false, so
  // producers that may race use the latter.
  void setResult(std::any result) { task_->setResult(std::move(result)); }
  void setError(plat::Error error) { task_->setError(std::move(error)); }
  void setException(std::exception_ptr exception) { task_->setException(std::move(exception)); }
  void cancel() { task_->cancel(); }
  bool trySetResult(std::any result) { return task_->trySetResult(std::move(result)); }
  bool trySetError(plat::Error error) { return task_->trySetError(std::move(error)); }
  bool trySetException(std::exception_ptr exception) { return task_->trySetException(std::move(exception)); }
  bool trySetCancelled() { return task_->trySetCancelled(); }

 private:
  const FTTaskPtr task_;
};
