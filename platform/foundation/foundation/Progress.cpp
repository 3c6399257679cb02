/*
 * Keeps a work's counts, flags and handlers behind one mutex; pause() and cancel() set their flag
 * under it, then call a copy of the handler once it is released.
 */
#include "foundation/Progress.h"

namespace plat {

std::shared_ptr<Progress> Progress::progressWithTotalUnitCount(int64_t total) {
  return std::make_shared<Progress>(total);
}

int64_t Progress::totalUnitCount() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void Progress::setTotalUnitCount(int64_t total) {
  std::lock_guard lock(mutex_);
  total_ = total;
}

int64_t Progress::completedUnitCount() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

void Progress::setCompletedUnitCount(int64_t completed) {
  std::lock_guard lock(mutex_);
  completed_ = completed;
}

double Progress::fractionCompleted() const {
  std::lock_guard lock(mutex_);
  if (total_ <= 0) return 0.0;
  // Not clamped: 5 completed of 4 gives 1.25.
  return static_cast<double>(completed_) / static_cast<double>(total_);
}

void Progress::setPausingHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  pausingHandler_ = std::move(handler);
}

void Progress::setCancellationHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  cancellationHandler_ = std::move(handler);
}

bool Progress::isPaused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

bool Progress::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void Progress::pause() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    // Cancelling wins over pausing, while a paused progress can still be cancelled and then stays
    // marked paused.
    if (paused_ || cancelled_) return;
    paused_ = true;
    // Copied because the mutex is not recursive: a handler that asks isPaused() or sets a new
    // handler would otherwise deadlock.
    handler = pausingHandler_;
  }
  if (handler) handler();
}

void Progress::resume() {
  std::lock_guard lock(mutex_);
  paused_ = false;
}

void Progress::cancel() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    // Never cleared, so a handler set after this is not called.
    cancelled_ = true;
    handler = cancellationHandler_;
  }
  if (handler) handler();
}

}  // namespace plat
