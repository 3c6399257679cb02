#pragma once
// Timers fired by a run loop.
//
// A timer calls its callback at its fire date, once or every `interval`
// seconds, on the thread of the run loop it was added to. Dates are host
// time in seconds (plat::hostTimeSeconds()), so the virtual clock of the
// tests drives timers exactly like the real one.
//
// A repeating timer that fires late fires once and moves its next date past
// the present on its own grid (start + k x interval); missed ticks are not
// delivered in a burst. A timer stays alive while its run loop holds it; a
// one-shot timer is invalidated as it fires, and invalidation drops the
// callback and whatever it captured.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace plat {

class RunLoop;

class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Callback = std::function<void(Timer&)>;

  // A timer whose first fire date is now + interval, not yet on a run loop.
  // A repeating timer's interval is at least 0.1 ms, so that it cannot hold
  // its run loop in one place; a one-shot timer with no delay fires on the
  // next turn of the loop.
  static std::shared_ptr<Timer> create(double interval, bool repeats, Callback callback);
  // The same timer, added at once to the calling thread's run loop.
  static std::shared_ptr<Timer> schedule(double interval, bool repeats, Callback callback);

  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  double timeInterval() const;
  bool repeats() const { return repeats_; }
  bool isValid() const { return valid_.load(std::memory_order_acquire); }

  // The next fire date in host seconds.
  double fireDate() const;
  // Moves the next fire date; a date in the past fires on the next turn.
  void setFireDate(double hostSeconds);

  // Calls the callback now on the calling thread without moving the schedule;
  // a one-shot timer is invalidated by it.
  void fire();

  // Takes the timer off its run loop for good and releases its callback.
  // Safe from any thread and from inside the callback.
  void invalidate();

 private:
  friend class RunLoop;
  Timer(uint64_t interval, bool repeats, Callback callback);
  // Runs the callback with the callback lock free, so that the callback may
  // invalidate or fire its own timer; puts it back unless invalidated.
  void invokeCallback();

  const uint64_t interval_;  // host ticks
  const bool repeats_;
  const uint64_t order_;  // creation order, breaks ties between equal fire dates
  std::atomic<bool> valid_{true};
  std::atomic<RunLoop*> loop_{nullptr};

  // Host ticks; written by the loop and by setFireDate.
  std::atomic<uint64_t> fireTicks_;
  std::mutex callbackMutex_;
  Callback callback_;  // guarded by callbackMutex_; empty while it runs

  // A delayed call carries what identifies it for cancellation.
  const void* performTarget_ = nullptr;
  std::string performAction_;
  const void* performArgument_ = nullptr;
};

}  // namespace plat
