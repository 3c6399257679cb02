#pragma once
// Operations: units of work with states, dependencies and a completion block.
//
// A plain operation runs main() inside start() on the calling thread and is
// finished when start() returns. A concurrent operation (isConcurrent() true)
// overrides start(), isExecuting() and isFinished(), manages its own states
// and announces every change with willChangeValueForKey/didChangeValueForKey
// ("isReady", "isExecuting", "isFinished", …).
//
// State observers are told of every announced change, before (prior = true)
// and after, on the thread that made the change, with no lock of the
// operation held. The completion block runs once, on a shared worker queue,
// after "isFinished" turned true. An operation is ready once every dependency
// is finished, or once it is cancelled. Dependencies are held strongly.
// Every member is safe from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace plat {

class Operation : public std::enable_shared_from_this<Operation> {
 public:
  using StateObserver = std::function<void(Operation& operation, std::string_view key, bool prior)>;

  Operation() = default;
  virtual ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  virtual void start();
  virtual void main() {}
  virtual void cancel();

  bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
  virtual bool isReady() const;
  virtual bool isExecuting() const { return executing_.load(std::memory_order_acquire); }
  virtual bool isFinished() const { return finished_.load(std::memory_order_acquire); }
  virtual bool isConcurrent() const { return false; }

  // Adding a dependency on itself, or one already added, does nothing.
  void addDependency(const std::shared_ptr<Operation>& operation);
  void removeDependency(const std::shared_ptr<Operation>& operation);
  std::vector<std::shared_ptr<Operation>> dependencies() const;

  // Empty clears it. A block set after the operation finished never runs.
  virtual void setCompletionBlock(std::function<void()> block);
  std::function<void()> completionBlock() const;

  uint64_t addStateObserver(StateObserver observer);
  void removeStateObserver(uint64_t id);

  // Blocks the calling thread until the operation is finished.
  void waitUntilFinished();

 protected:
  void willChangeValueForKey(std::string_view key);
  void didChangeValueForKey(std::string_view key);

 private:
  struct Dependency {
    std::shared_ptr<Operation> operation;
    uint64_t observer;
  };
  void notify(std::string_view key, bool prior);

  std::atomic<bool> cancelled_{false};
  std::atomic<bool> executing_{false};
  std::atomic<bool> finished_{false};

  mutable std::mutex mutex_;
  std::condition_variable finishedChanged_;
  std::vector<Dependency> dependencies_;                         // guarded by mutex_
  std::vector<std::pair<uint64_t, std::shared_ptr<StateObserver>>> observers_;  // guarded by mutex_
  uint64_t nextObserver_ = 1;                                    // guarded by mutex_
  std::function<void()> completion_;                             // guarded by mutex_
  bool finishedSeen_ = false;  // guarded by mutex_; set once isFinished was announced true
};

}  // namespace plat
