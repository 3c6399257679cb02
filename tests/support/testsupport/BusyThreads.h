#pragma once
// Threads that keep every core busy while they live, as a loaded desktop
// does: a thread that was woken then waits its turn for a processor, which
// is what makes the races of a busy machine likely in a test.

#include <atomic>
#include <thread>
#include <vector>

namespace testsupport {

class BusyThreads {
 public:
  // One per core by default.
  explicit BusyThreads(unsigned count = std::thread::hardware_concurrency()) {
    for (unsigned i = 0; i < (count ? count : 2); ++i) {
      threads_.emplace_back([this] {
        volatile unsigned long spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
      });
    }
  }
  ~BusyThreads() {
    stop_.store(true, std::memory_order_relaxed);
    for (std::thread& t : threads_) t.join();
  }
  BusyThreads(const BusyThreads&) = delete;
  BusyThreads& operator=(const BusyThreads&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace testsupport
