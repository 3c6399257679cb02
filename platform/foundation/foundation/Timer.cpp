#include "foundation/Timer.h"

#include <algorithm>

#include "foundation/RunLoop.h"
#include "sys/HostTime.h"

namespace plat {
namespace {

std::atomic<uint64_t> gNextTimerOrder{0};

// A repeating timer with a zero interval would fire at one instant forever.
constexpr uint64_t kMinimumRepeatTicks = 100'000;  // 0.1 ms

}  // namespace

Timer::Timer(uint64_t interval, bool repeats, Callback callback)
    : interval_(interval),
      repeats_(repeats),
      order_(gNextTimerOrder.fetch_add(1, std::memory_order_relaxed)),
      fireTicks_(hostTime() + interval),
      callback_(std::move(callback)) {}

Timer::~Timer() = default;

std::shared_ptr<Timer> Timer::create(double interval, bool repeats, Callback callback) {
  uint64_t ticks = secondsToHostTicks(interval);
  if (repeats) ticks = std::max(ticks, kMinimumRepeatTicks);
  return std::shared_ptr<Timer>(new Timer(ticks, repeats, std::move(callback)));
}

std::shared_ptr<Timer> Timer::schedule(double interval, bool repeats, Callback callback) {
  auto timer = create(interval, repeats, std::move(callback));
  RunLoop::current().addTimer(timer);
  return timer;
}

double Timer::timeInterval() const { return hostTicksToSeconds(interval_); }

double Timer::fireDate() const { return hostTicksToSeconds(fireTicks_.load(std::memory_order_relaxed)); }

void Timer::setFireDate(double hostSeconds) {
  fireTicks_.store(secondsToHostTicks(hostSeconds), std::memory_order_relaxed);
  // The loop may be asleep until the old date; the wake takes the loop's
  // lock, which orders this store before its next look at the timers.
  if (RunLoop* loop = loop_.load(std::memory_order_acquire)) loop->wake();
}

void Timer::fire() {
  if (!isValid()) return;
  auto self = shared_from_this();  // the callback may drop the last outside reference
  invokeCallback();
  if (!repeats_) invalidate();
}

void Timer::invalidate() {
  if (!valid_.exchange(false, std::memory_order_acq_rel)) return;
  if (RunLoop* loop = loop_.load(std::memory_order_acquire)) loop->removeTimer(*this);
  Callback dropped;
  {
    std::lock_guard lock(callbackMutex_);
    dropped = std::move(callback_);
    callback_ = nullptr;
  }
  // `dropped` is destroyed here, outside every lock: what it captured may
  // itself touch timers or the loop.
}

void Timer::invokeCallback() {
  Callback callback;
  {
    std::lock_guard lock(callbackMutex_);
    callback = std::move(callback_);
    callback_ = nullptr;
  }
  if (!callback) return;  // already running further up the stack, or invalidated
  callback(*this);
  std::lock_guard lock(callbackMutex_);
  if (isValid() && !callback_) callback_ = std::move(callback);
  // Otherwise the callback dies with this frame, after the lock is released
  // (locals are destroyed in reverse order: lock first).
}

}  // namespace plat
