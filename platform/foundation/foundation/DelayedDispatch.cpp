#include "foundation/DelayedDispatch.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "foundation/DispatchQueue.h"
#include "sys/HostTime.h"
#include "sys/Thread.h"

namespace plat {
namespace {

class DelayedDispatcher {
 public:
  static DelayedDispatcher& shared() {
    static auto* dispatcher = new DelayedDispatcher;  // its thread runs for the process
    return *dispatcher;
  }

  void add(uint64_t ticks, DispatchQueue& queue, std::function<void()> block) {
    {
      std::lock_guard lock(mutex_);
      pending_.emplace(ticks, std::make_pair(&queue, std::move(block)));
    }
    changed_.notify_one();
  }

 private:
  DelayedDispatcher() {
    // Taking the mutex before notifying means a move of virtual time is
    // either seen by the timer thread's next read of the clock (made under
    // the mutex) or wakes it from the wait that follows that read.
    Clock::addChangeListener([this] {
      { std::lock_guard lock(mutex_); }
      changed_.notify_one();
    });
    std::thread([this] { run(); }).detach();
  }

  void run() {
    setCurrentThreadName("plat.after");
    std::unique_lock lock(mutex_);
    for (;;) {
      if (pending_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const uint64_t now = hostTime();
      auto first = pending_.begin();
      if (first->first <= now) {
        auto [queue, block] = std::move(first->second);
        pending_.erase(first);
        lock.unlock();
        queue->async(std::move(block));
        lock.lock();
        continue;
      }
      if (Clock::isVirtual()) {
        changed_.wait(lock);
      } else {
        changed_.wait_for(lock, std::chrono::nanoseconds(first->first - now));
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  // By deadline; equal deadlines keep the order they were added in.
  std::multimap<uint64_t, std::pair<DispatchQueue*, std::function<void()>>> pending_;
};

}  // namespace

void dispatchAfter(uint64_t hostTicks, DispatchQueue& queue, std::function<void()> block) {
  DelayedDispatcher::shared().add(hostTicks, queue, std::move(block));
}

}  // namespace plat
