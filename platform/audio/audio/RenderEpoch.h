#pragma once
// Safe hand-over of render state from the configuring thread to the render
// thread, without locks on the render side.
//
// The render thread brackets every render cycle with enter()/exit(), which
// bump a sequence number (odd while a cycle runs). The configuring thread
// swaps in a new state with one atomic store and hands the old one to
// retire(); it is freed once the sequence shows that no cycle that could
// have loaded it is still running. Only one thread renders a graph at a
// time; any thread may configure (retire/collect take a mutex, never on the
// render side).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace plat {

class RenderEpoch {
 public:
  RenderEpoch() = default;
  RenderEpoch(const RenderEpoch&) = delete;
  RenderEpoch& operator=(const RenderEpoch&) = delete;

  // Render thread. Nested calls (a unit pulling another) count once.
  void enter() {
    // seq_cst: the bump must be ordered before this cycle's loads of render
    // state, against the configuring thread's store-then-read of seq_.
    if (depth_++ == 0) seq_.fetch_add(1, std::memory_order_seq_cst);
  }
  void exit() {
    // seq_cst (release part): every use of the state happens before the bump
    // that lets the configuring thread free it.
    if (--depth_ == 0) seq_.fetch_add(1, std::memory_order_seq_cst);
  }

  // Configuring thread: called after the atomic store that unpublished p.
  template <typename T>
  void retire(std::unique_ptr<T> p) {
    if (!p) return;
    std::shared_ptr<const void> holder(std::move(p));
    std::lock_guard lock(mutex_);
    retired_.emplace_back(seq_.load(std::memory_order_seq_cst), std::move(holder));
    collectLocked();
  }

  // Configuring thread, never from inside a cycle: returns once the cycle
  // running now, if any, has ended. Called after the atomic store that
  // unpublished something, it guarantees that no cycle still uses it.
  void waitForRunningCycle() const {
    // seq_cst: ordered after the caller's unpublishing store (see enter()).
    const uint64_t seen = seq_.load(std::memory_order_seq_cst);
    if (seen % 2 == 0) return;
    while (seq_.load(std::memory_order_seq_cst) == seen) std::this_thread::yield();
  }

  // Frees what no running cycle can still see.
  void collect() {
    std::lock_guard lock(mutex_);
    collectLocked();
  }

 private:
  void collectLocked() {
    const uint64_t now = seq_.load(std::memory_order_seq_cst);
    std::erase_if(retired_, [now](const auto& entry) {
      // Retired while no cycle ran (even), or the cycle then running has ended.
      return entry.first % 2 == 0 || now > entry.first;
    });
  }

  std::atomic<uint64_t> seq_{0};
  int depth_ = 0;  // render thread only
  std::mutex mutex_;
  std::vector<std::pair<uint64_t, std::shared_ptr<const void>>> retired_;
};

class RenderEpochScope {
 public:
  explicit RenderEpochScope(RenderEpoch& e) : epoch_(e) { epoch_.enter(); }
  ~RenderEpochScope() { epoch_.exit(); }
  RenderEpochScope(const RenderEpochScope&) = delete;
  RenderEpochScope& operator=(const RenderEpochScope&) = delete;

 private:
  RenderEpoch& epoch_;
};

}  // namespace plat
