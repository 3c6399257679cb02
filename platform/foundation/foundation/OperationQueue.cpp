/*
 * Runs operations on a concurrent dispatch queue as their announced state changes make them
 * eligible. Adding an operation registers an observer on it and then records an entry in the
 * shared core. Later announcements of "isReady" or "isFinished" lead back into the core, which
 * drops finished entries and looks for more work to start. One mutex guards the entries, the limit
 * and the running count, and it is released before an operation's own methods are called.
 */
#include "foundation/OperationQueue.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "foundation/DispatchQueue.h"

namespace plat {

namespace {

class BlockOperation : public Operation {
 public:
  explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}
  void main() override { block_(); }

 private:
  std::function<void()> block_;
};

}  // namespace

struct OperationQueue::Core : std::enable_shared_from_this<Core> {
  struct Entry {
    std::shared_ptr<Operation> operation;
    // Id from addStateObserver, needed to unregister once the operation has finished.
    uint64_t observer = 0;
    bool started = false;
  };

  std::shared_ptr<DispatchQueue> workers;
  std::mutex mutex;
  std::condition_variable emptied;
  std::vector<Entry> entries;  // guarded by mutex, in the order added
  int maxConcurrent = 0;       // guarded by mutex
  // Counts entries from the moment they are handed to the workers, so one still waiting for a
  // thread already takes a slot.
  size_t running = 0;          // guarded by mutex

  void stateChanged(Operation& operation, std::string_view key) {
    if (key == "isFinished") {
      if (!operation.isFinished()) return;
      Entry removed;
      {
        std::lock_guard lock(mutex);
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const Entry& e) { return e.operation.get() == &operation; });
        // No entry means the finish was handled already, or came before addOperation recorded the
        // operation, which checks again afterwards.
        if (it == entries.end()) return;
        removed = std::move(*it);
        entries.erase(it);
        // An operation can finish without this queue having started it; it was never counted, and
        // decrementing for it could wrap the unsigned count below zero.
        if (removed.started) --running;
        if (entries.empty()) emptied.notify_all();
      }
      removed.operation->removeStateObserver(removed.observer);
    } else if (key != "isReady") {
      return;
    }
    startReadyOperations();
  }

  // Operations are asked about their state with our lock free: an operation
  // announces changes while it holds its own lock.
  void startReadyOperations() {
    std::vector<std::shared_ptr<Operation>> candidates;
    {
      std::lock_guard lock(mutex);
      for (auto& entry : entries) {
        if (!entry.started) candidates.push_back(entry.operation);
      }
    }
    for (auto& operation : candidates) {
      if (!operation->isReady()) continue;
      {
        std::lock_guard lock(mutex);
        // Checked again for each candidate, as several threads may be in this pass at once. With a
        // limit of 2 and 2 running the pass ends here; the next finish brings the count to 1 and
        // runs a new pass.
        if (maxConcurrent > 0 && running >= static_cast<size_t>(maxConcurrent)) return;
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const Entry& e) { return e.operation == operation; });
        if (it == entries.end() || it->started) continue;
        it->started = true;
        ++running;
      }
      // The captured pointer keeps the operation alive through start(), even though its entry is
      // erased when it announces its finish.
      workers->async([operation] { operation->start(); });
    }
  }
};

OperationQueue::OperationQueue(std::string name, size_t workers) : core_(std::make_shared<Core>()) {
  core_->workers = DispatchQueue::create(std::move(name), DispatchQueue::Kind::Concurrent, workers);
}

OperationQueue::~OperationQueue() { waitUntilAllOperationsAreFinished(); }

void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation) {
  if (!operation || operation->isFinished()) return;
  // The operation keeps the observer and the core keeps the operation, so a strong pointer here
  // would form a cycle.
  std::weak_ptr<Core> weakCore = core_;
  uint64_t observer = operation->addStateObserver([weakCore](Operation& op, std::string_view key, bool prior) {
    if (prior) return;
    if (auto core = weakCore.lock()) core->stateChanged(op, key);
  });
  {
    std::lock_guard lock(core_->mutex);
    core_->entries.push_back({operation, observer, false});
  }
  // It may have finished before the observer was in place.
  if (operation->isFinished()) core_->stateChanged(*operation, "isFinished");
  core_->startReadyOperations();
}

void OperationQueue::addOperationWithBlock(std::function<void()> block) {
  addOperation(std::make_shared<BlockOperation>(std::move(block)));
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
  {
    std::lock_guard lock(core_->mutex);
    core_->maxConcurrent = count;
  }
  // A raised limit frees slots without any operation changing state, so nothing else would trigger
  // a pass. A lowered one stops nothing already started.
  core_->startReadyOperations();
}

int OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(core_->mutex);
  return core_->maxConcurrent;
}

size_t OperationQueue::operationCount() const {
  std::lock_guard lock(core_->mutex);
  return core_->entries.size();
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
  std::lock_guard lock(core_->mutex);
  std::vector<std::shared_ptr<Operation>> result;
  for (auto& entry : core_->entries) result.push_back(entry.operation);
  return result;
}

void OperationQueue::cancelAllOperations() {
  // Iterates over a copy, because cancel() may announce a change that comes back into the core and
  // takes its mutex.
  for (auto& operation : operations()) operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  std::unique_lock lock(core_->mutex);
  core_->emptied.wait(lock, [this] { return core_->entries.empty(); });
}

bool OperationQueue::waitUntilAllOperationsAreFinished(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(core_->mutex);
  return core_->emptied.wait_until(lock, deadline, [this] { return core_->entries.empty(); });
}

}  // namespace plat
