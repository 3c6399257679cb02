#include "foundation/RunLoop.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

#include "foundation/Timer.h"
#include "sys/HostTime.h"
#include "sys/Thread.h"

namespace plat {
namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

uint64_t deadlineAfter(double seconds) {
  const uint64_t now = hostTime();
  const uint64_t span = secondsToHostTicks(seconds);
  return span > kNever - now ? kNever : now + span;
}

}  // namespace

struct RunLoop::Impl {
  std::mutex mutex;
  std::condition_variable wakeup;
  // All guarded by mutex.
  std::vector<std::shared_ptr<Timer>> timers;
  std::vector<std::function<void()>> posted;
  bool changed = false;  // timers added or moved since the loop last looked
  bool stopRequested = false;
  int runDepth = 0;

  // The valid timer with the earliest fire date, creation order breaking ties.
  std::shared_ptr<Timer> nextTimer() const {
    const std::shared_ptr<Timer>* best = nullptr;
    uint64_t bestTicks = 0;
    for (const auto& timer : timers) {
      const uint64_t ticks = timer->fireTicks_.load(std::memory_order_relaxed);
      if (!best || ticks < bestTicks || (ticks == bestTicks && timer->order_ < (*best)->order_)) {
        best = &timer;
        bestTicks = ticks;
      }
    }
    return best ? *best : nullptr;
  }

  void erase(const Timer& timer) {
    auto it = std::find_if(timers.begin(), timers.end(), [&](const auto& t) { return t.get() == &timer; });
    if (it != timers.end()) timers.erase(it);
  }

  // Runs the blocks posted so far, outside the lock (`lock` holds mutex on
  // entry and again on return). Blocks posted while these run wait for the
  // next batch.
  void runPostedBatch(std::unique_lock<std::mutex>& lock) {
    std::vector<std::function<void()>> batch;
    batch.swap(posted);
    lock.unlock();
    for (auto& block : batch) block();
    batch.clear();  // what the blocks captured dies outside the lock
    lock.lock();
  }
};

RunLoop& RunLoop::main() {
  static RunLoop* const loop = new RunLoop;  // never destroyed: timers may outlive static destruction
  return *loop;
}

RunLoop& RunLoop::current() {
  if (isMainThread()) return main();
  thread_local std::unique_ptr<RunLoop> loop;
  if (!loop) loop = std::make_unique<RunLoop>();
  return *loop;
}

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) {}

RunLoop::~RunLoop() {
  std::vector<std::shared_ptr<Timer>> timers;
  std::vector<std::function<void()>> posted;
  {
    std::lock_guard lock(impl_->mutex);
    timers.swap(impl_->timers);
    posted.swap(impl_->posted);
  }
  for (auto& timer : timers) {
    timer->loop_.store(nullptr, std::memory_order_release);
    timer->invalidate();
  }
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer) {
  if (!timer || !timer->isValid()) return;
  RunLoop* expected = nullptr;
  if (!timer->loop_.compare_exchange_strong(expected, this, std::memory_order_acq_rel)) return;
  {
    std::lock_guard lock(impl_->mutex);
    // Invalidated between the check and the claim: removeTimer found nothing.
    if (!timer->isValid()) return;
    impl_->timers.push_back(timer);
    impl_->changed = true;
    impl_->wakeup.notify_one();
  }
}

void RunLoop::removeTimer(const Timer& timer) {
  std::lock_guard lock(impl_->mutex);
  impl_->erase(timer);
}

void RunLoop::wake() {
  std::lock_guard lock(impl_->mutex);
  impl_->changed = true;
  impl_->wakeup.notify_one();
}

std::shared_ptr<Timer> RunLoop::performAfterDelay(double delay, const void* target, std::function<void()> call,
                                                  std::string action, const void* argument) {
  auto timer = Timer::create(delay, false, [call = std::move(call)](Timer&) { call(); });
  timer->performTarget_ = target;
  timer->performAction_ = std::move(action);
  timer->performArgument_ = argument;
  addTimer(timer);
  return timer;
}

void RunLoop::cancelPreviousPerformRequests(const void* target) { cancelPerforms(target, nullptr, nullptr); }

void RunLoop::cancelPreviousPerformRequests(const void* target, std::string_view action, const void* argument) {
  cancelPerforms(target, &action, argument);
}

void RunLoop::cancelPerforms(const void* target, const std::string_view* action, const void* argument) {
  std::vector<std::shared_ptr<Timer>> cancelled;
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto& timer : impl_->timers) {
      if (timer->performTarget_ != target || !target) continue;
      if (action && (timer->performAction_ != *action || timer->performArgument_ != argument)) continue;
      cancelled.push_back(timer);
    }
  }
  for (auto& timer : cancelled) timer->invalidate();
}

void RunLoop::post(std::function<void()> block) {
  if (!block) return;
  // Notified under the lock: once the block is seen, it may stop the loop
  // and end its thread, destroying the loop and its condition variable.
  std::lock_guard lock(impl_->mutex);
  impl_->posted.push_back(std::move(block));
  impl_->wakeup.notify_one();
}

void RunLoop::run() { runCore(kNever, false); }

bool RunLoop::runUntil(double hostSeconds) { return runCore(secondsToHostTicks(hostSeconds), false) == Exit::Stopped; }

bool RunLoop::runFor(double seconds) { return runCore(deadlineAfter(seconds), false) == Exit::Stopped; }

bool RunLoop::runOnce(double timeout) { return runCore(deadlineAfter(timeout), true) == Exit::Handled; }

bool RunLoop::runPostedUntil(std::chrono::steady_clock::time_point until) {
  Impl& d = *impl_;
  std::unique_lock lock(d.mutex);
  ++d.runDepth;
  bool stopped = false;
  for (;;) {
    if (d.stopRequested) {
      d.stopRequested = false;
      stopped = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    if (d.posted.empty()) {
      // Timers added or moved meanwhile wake the wait; they are not this
      // run's to fire.
      d.wakeup.wait_until(lock, until, [&] { return d.stopRequested || !d.posted.empty(); });
      continue;
    }
    d.runPostedBatch(lock);
  }
  --d.runDepth;
  return stopped;
}

void RunLoop::stop() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->runDepth == 0) return;
  impl_->stopRequested = true;
  impl_->wakeup.notify_all();
}

RunLoop::Exit RunLoop::runCore(uint64_t deadline, bool once) {
  Impl& d = *impl_;
  std::unique_lock lock(d.mutex);
  ++d.runDepth;
  Exit exit = Exit::TimedOut;
  for (;;) {
    if (d.stopRequested) {
      d.stopRequested = false;
      exit = Exit::Stopped;
      break;
    }
    if (!d.posted.empty()) {
      // Timers get their turn between batches.
      d.runPostedBatch(lock);
      if (once) {
        exit = Exit::Handled;
        break;
      }
      continue;
    }

    d.changed = false;
    const uint64_t now = hostTime();
    std::shared_ptr<Timer> timer = d.nextTimer();
    const uint64_t fireTicks = timer ? timer->fireTicks_.load(std::memory_order_relaxed) : kNever;
    if (timer && fireTicks <= now) {
      if (timer->repeats_) {
        // The next date stays on the timer's grid and lies after now: a late
        // timer fires once and skips the ticks it missed.
        const uint64_t interval = timer->interval_;
        uint64_t next = fireTicks + interval;
        if (next <= now) next += ((now - next) / interval + 1) * interval;
        timer->fireTicks_.store(next, std::memory_order_relaxed);
      } else {
        timer->valid_.store(false, std::memory_order_release);
        d.erase(*timer);
      }
      lock.unlock();
      timer->invokeCallback();
      timer.reset();
      lock.lock();
      if (once) {
        exit = Exit::Handled;
        break;
      }
      continue;
    }

    if (now >= deadline) break;
    const uint64_t wakeAt = std::min(fireTicks, deadline);
    if (Clock::isVirtual() && wakeAt != kNever) {
      // Virtual time: jump straight to the next event instead of sleeping.
      Clock::advanceTo(wakeAt);
      continue;
    }
    auto ready = [&] { return d.stopRequested || d.changed || !d.posted.empty(); };
    if (wakeAt == kNever) {
      d.wakeup.wait(lock, ready);
    } else {
      d.wakeup.wait_for(lock, std::chrono::nanoseconds(wakeAt - now), ready);
    }
  }
  --d.runDepth;
  return exit;
}

}  // namespace plat
