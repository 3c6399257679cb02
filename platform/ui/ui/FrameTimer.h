#pragma once
// The frame timer: calls made at the next frame, a tick every 1/60 s on the
// main run loop.
//
// Work that must come back while something shows (a live picture polling
// for its next refresh) asks for the next frame instead of reposting itself
// at once: a loop that reposts at once never sleeps, and on the virtual
// clock it would never let time move. The ticks run only while calls wait,
// so an idle program's loop sleeps. Main thread only.

#include <functional>
#include <memory>
#include <vector>

namespace plat {

class Timer;

class FrameTimer {
 public:
  static constexpr double kFrameInterval = 1.0 / 60;

  // The main run loop's frame timer; it lives until the process ends.
  static FrameTimer& main();

  // Runs `call` at the next tick. Calls asked for during a tick wait for
  // the one after.
  void callOnNextFrame(std::function<void()> call);
  // Calls waiting for the next tick.
  size_t pendingCalls() const { return pending_.size(); }

 private:
  FrameTimer() = default;
  void tick();

  std::vector<std::function<void()>> pending_;
  std::shared_ptr<Timer> timer_;
};

}  // namespace plat
