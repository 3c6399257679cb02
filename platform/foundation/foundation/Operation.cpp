/*
 * Moves an operation through its states and announces each change to state observers with a
 * will/did pair around it. An operation observes its dependencies and announces its own isReady
 * again when one finishes. The did call for isFinished also wakes waiters and queues the
 * completion block, once per operation. Nothing here waits for readiness: start() runs main() on
 * the calling thread without asking isReady().
 */
#include "foundation/Operation.h"

#include <algorithm>

#include "foundation/DispatchQueue.h"

namespace plat {

namespace {

// Shared by all operations; being concurrent, it lets one slow completion block run without
// holding up the rest.
DispatchQueue& completionQueue() {
  static std::shared_ptr<DispatchQueue> queue =
      DispatchQueue::create("plat.op-complete", DispatchQueue::Kind::Concurrent);
  return *queue;
}

}  // namespace

// Dependencies may outlive this operation, so its observers are taken off them.
Operation::~Operation() {
  for (auto& dependency : dependencies_) dependency.operation->removeStateObserver(dependency.observer);
}

void Operation::start() {
  if (isFinished() || isExecuting()) return;
  // A cancelled operation skips main() but still finishes below, so its waiters and dependents are
  // released.
  if (!isCancelled()) {
    willChangeValueForKey("isExecuting");
    executing_.store(true, std::memory_order_release);
    didChangeValueForKey("isExecuting");
    main();
  }
  // Both will calls come before the stores and both did calls after them, so an observer of either
  // key sees the two flags change together.
  willChangeValueForKey("isExecuting");
  willChangeValueForKey("isFinished");
  executing_.store(false, std::memory_order_release);
  finished_.store(true, std::memory_order_release);
  didChangeValueForKey("isExecuting");
  didChangeValueForKey("isFinished");
}

// Sets a flag and does not interrupt a running main(), which has to look at isCancelled() itself.
// isReady is announced too, because a cancelled operation counts as ready whatever its
// dependencies do.
void Operation::cancel() {
  if (isFinished() || isCancelled()) return;
  willChangeValueForKey("isCancelled");
  willChangeValueForKey("isReady");
  cancelled_.store(true, std::memory_order_release);
  didChangeValueForKey("isCancelled");
  didChangeValueForKey("isReady");
}

bool Operation::isReady() const {
  if (isCancelled()) return true;
  std::lock_guard lock(mutex_);
  return std::all_of(dependencies_.begin(), dependencies_.end(),
                     [](const Dependency& d) { return d.operation->isFinished(); });
}

// Null, the operation itself and a dependency it already has are ignored.
void Operation::addDependency(const std::shared_ptr<Operation>& operation) {
  if (!operation || operation.get() == this) return;
  {
    std::lock_guard lock(mutex_);
    for (auto& dependency : dependencies_) {
      if (dependency.operation == operation) return;
    }
  }
  willChangeValueForKey("isReady");
  // Held weakly: this operation owns the dependency, so a strong pointer in the dependency's
  // observer would form a cycle. The operation must be owned by a shared_ptr, or the observer
  // finds nothing to notify.
  std::weak_ptr<Operation> weakSelf = weak_from_this();
  uint64_t observer = operation->addStateObserver([weakSelf](Operation&, std::string_view key, bool prior) {
    if (prior || key != "isFinished") return;
    if (auto self = weakSelf.lock()) {
      // The change has already happened, so the pair encloses nothing. It tells observers to read
      // isReady() again, which may still be false while other dependencies run.
      self->willChangeValueForKey("isReady");
      self->didChangeValueForKey("isReady");
    }
  });
  {
    std::lock_guard lock(mutex_);
    dependencies_.push_back({operation, observer});
  }
  didChangeValueForKey("isReady");
}

void Operation::removeDependency(const std::shared_ptr<Operation>& operation) {
  Dependency removed;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(dependencies_.begin(), dependencies_.end(),
                           [&](const Dependency& d) { return d.operation == operation; });
    if (it == dependencies_.end()) return;
    // Copied out, so the call into the dependency, which takes that operation's mutex, is made
    // without holding this one.
    removed = *it;
    dependencies_.erase(it);
  }
  removed.operation->removeStateObserver(removed.observer);
  willChangeValueForKey("isReady");
  didChangeValueForKey("isReady");
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Operation>> result;
  for (auto& dependency : dependencies_) result.push_back(dependency.operation);
  return result;
}

// The block is picked up when the finish is announced, so it has to be set before then to run.
void Operation::setCompletionBlock(std::function<void()> block) {
  std::lock_guard lock(mutex_);
  completion_ = std::move(block);
}

std::function<void()> Operation::completionBlock() const {
  std::lock_guard lock(mutex_);
  return completion_;
}

uint64_t Operation::addStateObserver(StateObserver observer) {
  std::lock_guard lock(mutex_);
  uint64_t id = nextObserver_++;
  // Shared, so that an observer removed during a notification stays alive until its call returns.
  // A notification that has already copied the list may still call it.
  observers_.emplace_back(id, std::make_shared<StateObserver>(std::move(observer)));
  return id;
}

void Operation::removeStateObserver(uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

// Waits for the announcement of the finish, not for isFinished() itself: a subclass that keeps its
// own state must call didChangeValueForKey("isFinished"). Waiting from within the operation's own
// main() would not return.
void Operation::waitUntilFinished() {
  std::unique_lock lock(mutex_);
  finishedChanged_.wait(lock, [this] { return finishedSeen_; });
}

void Operation::willChangeValueForKey(std::string_view key) { notify(key, true); }

void Operation::didChangeValueForKey(std::string_view key) {
  // isFinished() may take a subclass's lock, so it is read before ours.
  const bool nowFinished = key == "isFinished" && isFinished();
  // Observers hear of the finish before waiters wake and before the completion block is queued.
  notify(key, false);
  if (!nowFinished) return;
  std::function<void()> completion;
  {
    std::lock_guard lock(mutex_);
    // A repeated announcement ends here, so the completion block is queued at most once.
    if (finishedSeen_) return;
    finishedSeen_ = true;
    completion = completion_;
  }
  finishedChanged_.notify_all();
  if (completion) completionQueue().async(std::move(completion));
}

// Observers are called from a copy without the mutex, as they may add or remove observers or call
// isReady(), which locks it.
void Operation::notify(std::string_view key, bool prior) {
  std::vector<std::shared_ptr<StateObserver>> observers;
  {
    std::lock_guard lock(mutex_);
    for (auto& entry : observers_) observers.push_back(entry.second);
  }
  for (auto& observer : observers) (*observer)(*this, key, prior);
}

}  // namespace plat
