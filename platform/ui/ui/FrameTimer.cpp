#include "ui/FrameTimer.h"

#include <utility>

#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

namespace plat {

FrameTimer& FrameTimer::main() {
  static auto* timer = new FrameTimer;  // lives for the process, like the main run loop
  return *timer;
}

void FrameTimer::callOnNextFrame(std::function<void()> call) {
  pending_.push_back(std::move(call));
  if (timer_ && timer_->isValid()) return;
  timer_ = Timer::create(kFrameInterval, true, [this](Timer&) { tick(); });
  RunLoop::main().addTimer(timer_);
}

void FrameTimer::tick() {
  std::vector<std::function<void()>> due;
  due.swap(pending_);
  for (auto& call : due) call();
  // Nobody waits for another frame: the loop may sleep.
  if (pending_.empty() && timer_) {
    timer_->invalidate();
    timer_.reset();
  }
}

}  // namespace plat
