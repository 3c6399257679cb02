/*
 * Runs blocks on worker threads that are started only when work arrives. async() appends a block
 * to the shared State, then wakes a worker or adds one; workerLoop() takes blocks from the front
 * and runs them with the lock released. The main queue has no State and hands its blocks to
 * RunLoop::main(). sync() and DispatchGroup are built on async().
 */
#include "foundation/DispatchQueue.h"

#include <algorithm>
#include <chrono>

#include "foundation/RunLoop.h"
#include "sys/Thread.h"

namespace plat {

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, Kind kind, size_t width) {
  if (kind == Kind::Serial) {
    width = 1;
  } else if (width == 0) {
    // hardware_concurrency() may return 0 when the count is unknown; the minimum of two covers
    // that as well.
    width = std::max<size_t>(2, std::thread::hardware_concurrency());
  }
  return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), kind, width));
}

DispatchQueue& DispatchQueue::createLasting(std::string label, Kind kind, size_t width) {
  // Held from here for the whole process, and so never destroyed.
  static auto* const mutex = new std::mutex;
  static auto* const held = new std::vector<std::shared_ptr<DispatchQueue>>;
  std::lock_guard lock(*mutex);
  held->push_back(create(std::move(label), kind, width));
  // The reference is to the queue, not to the vector's element, so it stays valid when the vector
  // grows.
  return *held->back();
}

DispatchQueue& DispatchQueue::main() {
  static DispatchQueue* queue = new DispatchQueue(MainTag{});
  return *queue;
}

// Entries before pendingHead are already moved out; those from it on still wait. idle counts the
// workers inside the wait in workerLoop().
struct DispatchQueue::State {
  std::string label;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::function<void()>> pending;  // guarded by mutex; FIFO from pendingHead
  size_t pendingHead = 0;                      // guarded by mutex
  size_t idle = 0;                             // guarded by mutex
  bool stopping = false;                       // guarded by mutex
  std::vector<std::thread> workers;            // guarded by mutex
};

DispatchQueue::DispatchQueue(std::string label, Kind kind, size_t width)
    : label_(std::move(label)), kind_(kind), width_(width), state_(std::make_shared<State>()) {
  state_->label = label_.substr(0, 15);
}

DispatchQueue::DispatchQueue(MainTag) : label_("main"), kind_(Kind::Serial), isMain_(true) {}

DispatchQueue::~DispatchQueue() {
  if (!state_) return;
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    // The threads are taken out so that they can be joined without the lock, which they need to
    // finish the remaining blocks.
    workers.swap(state_->workers);
  }
  state_->wake.notify_all();
  for (auto& worker : workers) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();  // released from inside one of its blocks; it ends by itself
    } else {
      worker.join();
    }
  }
}

void DispatchQueue::async(std::function<void()> block) {
  if (isMain_) {
    RunLoop::main().post(std::move(block));
    return;
  }
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  state.pending.push_back(std::move(block));
  const size_t waiting = state.pending.size() - state.pendingHead;
  // waiting includes the new block. With one idle worker and room in the width, a first block
  // wakes it; a second, added before it wakes, makes waiting 2 against idle 1 and starts another
  // thread. At full width, busy workers find the block when they next look at the queue.
  if (state.idle >= waiting || state.workers.size() >= width_) {
    state.wake.notify_one();
    return;
  }
  state.workers.emplace_back([shared = state_] { workerLoop(shared); });
}

void DispatchQueue::sync(const std::function<void()>& block) {
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;
  async([&] {
    block();
    // Held through the notify, so the caller can't return and destroy these locals while they are
    // still in use.
    std::lock_guard lock(doneMutex);
    done = true;
    doneChanged.notify_one();
  });
  std::unique_lock lock(doneMutex);
  doneChanged.wait(lock, [&] { return done; });
}

void DispatchQueue::workerLoop(const std::shared_ptr<State>& shared) {
  State& state = *shared;
  setCurrentThreadName(state.label);
  std::unique_lock lock(state.mutex);
  for (;;) {
    if (state.pendingHead == state.pending.size()) {
      state.pending.clear();
      state.pendingHead = 0;
      // Checked only when nothing is pending, so a queue being destroyed still runs all it holds.
      if (state.stopping) return;
      ++state.idle;
      state.wake.wait(lock, [&state] { return state.stopping || state.pendingHead < state.pending.size(); });
      --state.idle;
      continue;
    }
    std::function<void()> block = std::move(state.pending[state.pendingHead++]);
    lock.unlock();
    block();
    block = nullptr;  // what the block captured goes before the lock is taken again
    lock.lock();
  }
}

void DispatchGroup::enter() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void DispatchGroup::leave() {
  std::vector<std::pair<DispatchQueue*, std::function<void()>>> due;
  {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return;
    if (--count_ != 0) return;
    due.swap(notifications_);
    // Under the lock: a waiter may destroy the group as soon as it wakes.
    empty_.notify_all();
  }
  // Only locals are used from here on, since the group may already be gone.
  for (auto& [queue, block] : due) queue->async(std::move(block));
}

void DispatchGroup::async(DispatchQueue& queue, std::function<void()> block) {
  // Entered before queueing, so a wait() or notify() that follows already counts the block. The
  // block holds a bare `this`: the group must outlive it.
  enter();
  queue.async([this, block = std::move(block)] {
    block();
    leave();
  });
}

void DispatchGroup::notify(DispatchQueue& queue, std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    // Checking and adding under one lock keeps the last leave() from slipping in between, which
    // would strand the notification.
    if (count_ != 0) {
      notifications_.emplace_back(&queue, std::move(block));
      return;
    }
  }
  queue.async(std::move(block));
}

bool DispatchGroup::wait(double timeoutSeconds) {
  std::unique_lock lock(mutex_);
  return empty_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [this] { return count_ == 0; });
}

DispatchQueue& DispatchQueue::global() {
  static DispatchQueue* queue = new DispatchQueue("plat.global", Kind::Concurrent,
                                                  std::max<size_t>(2, std::thread::hardware_concurrency()));
  return *queue;
}

}  // namespace plat
