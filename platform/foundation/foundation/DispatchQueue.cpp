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
    width = std::max<size_t>(2, std::thread::hardware_concurrency());
  }
  return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), kind, width));
}

DispatchQueue& DispatchQueue::main() {
  static DispatchQueue* queue = new DispatchQueue(MainTag{});
  return *queue;
}

DispatchQueue::DispatchQueue(std::string label, Kind kind, size_t width)
    : label_(std::move(label)), kind_(kind), width_(width) {}

DispatchQueue::DispatchQueue(MainTag) : label_("main"), kind_(Kind::Serial), isMain_(true) {}

DispatchQueue::~DispatchQueue() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (auto& worker : workers) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();  // the last owner let go from inside a block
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
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(block));
  const size_t waiting = pending_.size() - pendingHead_;
  if (idle_ >= waiting || workers_.size() >= width_) {
    wake_.notify_one();
    return;
  }
  workers_.emplace_back([this] { workerLoop(); });
}

void DispatchQueue::sync(const std::function<void()>& block) {
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;
  async([&] {
    block();
    std::lock_guard lock(doneMutex);
    done = true;
    doneChanged.notify_one();
  });
  std::unique_lock lock(doneMutex);
  doneChanged.wait(lock, [&] { return done; });
}

void DispatchQueue::workerLoop() {
  setCurrentThreadName(label_.substr(0, 15));
  std::unique_lock lock(mutex_);
  for (;;) {
    if (pendingHead_ == pending_.size()) {
      pending_.clear();
      pendingHead_ = 0;
      if (stopping_) return;
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || pendingHead_ < pending_.size(); });
      --idle_;
      continue;
    }
    std::function<void()> block = std::move(pending_[pendingHead_++]);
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
  }
  empty_.notify_all();
  for (auto& [queue, block] : due) queue->async(std::move(block));
}

void DispatchGroup::async(DispatchQueue& queue, std::function<void()> block) {
  enter();
  queue.async([this, block = std::move(block)] {
    block();
    leave();
  });
}

void DispatchGroup::notify(DispatchQueue& queue, std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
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

}  // namespace plat
