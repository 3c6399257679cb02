#pragma once
// The run loop: one per thread that runs one, the main thread's above all.
//
// A run loop fires its timers and runs blocks posted to it from any thread.
// It takes its time from plat::hostTime(). On the real clock it sleeps until
// the next fire date, a posted block or a stop, never spinning. On the
// virtual clock (plat::Clock::useVirtualTime) it never sleeps: running for a
// span moves the clock from one fire date to the next, firing timers in the
// order of their dates (creation order among equal dates), and then to the
// end of the span. That keeps every timer-driven test exact and instant.
//
// Timers, delayed calls and posted blocks run on the thread that runs the
// loop. Adding timers, posting blocks and stopping are safe from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace plat {

class Timer;

class RunLoop {
 public:
  // The main thread's run loop; it lives until the process ends.
  static RunLoop& main();
  // The calling thread's run loop (the main one on the main thread), made on
  // first use and destroyed when its thread ends.
  static RunLoop& current();

  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Puts a timer on this loop. A timer belongs to one loop for its whole
  // life; adding an invalid timer or one that is on another loop does nothing.
  void addTimer(const std::shared_ptr<Timer>& timer);

  // Calls `call` on this loop after `delay` seconds, unless cancelled first.
  // The target (compared by identity), the action name and the argument only
  // identify the call for cancellation. The returned timer is the call's
  // token: invalidating it cancels this one call.
  std::shared_ptr<Timer> performAfterDelay(double delay, const void* target, std::function<void()> call,
                                           std::string action = {}, const void* argument = nullptr);
  // Cancels every pending delayed call on this loop for the target.
  void cancelPreviousPerformRequests(const void* target);
  // Cancels the pending delayed calls for the target with this action and argument.
  void cancelPreviousPerformRequests(const void* target, std::string_view action, const void* argument);

  // Queues a block to run on this loop's thread, in posting order, and wakes
  // the loop if it sleeps. Safe from any thread.
  void post(std::function<void()> block);

  // Runs until stop() is called from a timer, a block or another thread.
  void run();
  // Runs until the host date (seconds) or a stop; true when stopped.
  bool runUntil(double hostSeconds);
  // Runs for a span of seconds from now or until a stop; true when stopped.
  bool runFor(double seconds);
  // Handles one batch of posted blocks or one due timer, waiting at most
  // `timeout` seconds for one; true when something ran.
  bool runOnce(double timeout = 0);

  // Runs the blocks posted to this loop, and nothing else, until a stop or
  // until the machine's monotonic clock reaches `until`, on the virtual
  // clock as on the real one; true when stopped. Timers wait and time does
  // not move: this is for waiting on other threads' work whose answers
  // come as posted blocks (the network's), once the loop's timers are done
  // with, as at the end of a run. Past `until` it runs nothing.
  bool runPostedUntil(std::chrono::steady_clock::time_point until);

  // Ends the innermost run of this loop in progress; safe from any thread.
  // With no run in progress it does nothing.
  void stop();

 private:
  friend class Timer;
  struct Impl;
  enum class Exit { Stopped, TimedOut, Handled };

  Exit runCore(uint64_t deadlineTicks, bool once);
  void cancelPerforms(const void* target, const std::string_view* action, const void* argument);
  // Called by Timer when it is invalidated or its fire date moves.
  void removeTimer(const Timer& timer);
  void wake();

  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
