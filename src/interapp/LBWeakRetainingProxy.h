#pragma once
// A timer whose callback reaches its owner without keeping it alive.
//
// The owner keeps the proxy as a member and passes a callback that refers
// to it by plain pointer; the timer holds only the proxy's forwarding
// state, never the owner. Destroying the proxy (with its owner) or calling
// invalidate() cancels the timer, so the callback never runs for an owner
// that has gone. Main thread (the thread whose run loop fires the timer).

#include <functional>
#include <memory>

namespace plat {
class Timer;
}

class LBWeakRetainingProxy {
 public:
  // Schedules the timer on the calling thread's run loop.
  LBWeakRetainingProxy(double interval, bool repeats, std::function<void()> target);
  ~LBWeakRetainingProxy();
  LBWeakRetainingProxy(const LBWeakRetainingProxy&) = delete;
  LBWeakRetainingProxy& operator=(const LBWeakRetainingProxy&) = delete;

  void invalidate();
  bool isValid() const;

 private:
  std::shared_ptr<plat::Timer> timer_;
};
