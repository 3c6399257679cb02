#pragma once
// The one owner of a view's timer.

#include <memory>

#include "foundation/Timer.h"

// Holds a timer and invalidates it when it is replaced, reset or destroyed,
// so that no callback outlives the view it calls.
class KOVTimerHolder {
 public:
  KOVTimerHolder() = default;
  KOVTimerHolder(const KOVTimerHolder&) = delete;
  KOVTimerHolder& operator=(const KOVTimerHolder&) = delete;
  ~KOVTimerHolder() { reset(); }

  KOVTimerHolder& operator=(std::shared_ptr<plat::Timer> timer) {
    reset();
    timer_ = std::move(timer);
    return *this;
  }
  void reset() {
    if (timer_) timer_->invalidate();
    timer_.reset();
  }
  explicit operator bool() const { return timer_ != nullptr; }

 private:
  std::shared_ptr<plat::Timer> timer_;
};
