/*
 * Counts running requests and shows the application's indicator while the count is above zero.
 * Notifications that name a request with a URL change the count under a lock, and each change
 * queues work on the main queue. There a positive count leads to showing the indicator through the
 * run loop, and any other count starts a one-shot hide timer. Both paths end in update(), which
 * reads the count afresh, so work queued for an older count still sets the present state.
 */
#include "networking/NKNetworkActivityIndicatorManager.h"

#include <any>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "net/URLSession.h"
#include "networking/NKURLConnectionOperation.h"
#include "networking/NKURLSessionManagerTaskDelegate.h"
#include "ui/UIApplication.h"

// The manager's state, held by the blocks it queues only weakly, so that a
// manager that goes away leaves nothing to run into it.
struct NKNetworkActivityIndicatorManager::Core : std::enable_shared_from_this<Core> {
  // Makes the read and the store of a count change one step. Without it two threads could both
  // read 3 and both store 4, losing a request.
  mutable std::mutex lock;
  // Changed under `lock`, read without it: atomic so that the unlocked
  // read is no data race. Relaxed: nothing else is published with it.
  std::atomic<int64_t> count{0};
  std::atomic<bool> enabled{false};
  std::shared_ptr<plat::Timer> timer;  // main thread only

  // Callers may be on any thread, but the timer belongs to the main one, so the decision is made
  // there.
  void queueUpdate() {
    plat::DispatchQueue::main().async([weak = weak_from_this()] {
      if (auto core = weak.lock()) core->updateDelayed();
    });
  }

  void updateDelayed() {
    if (!enabled.load(std::memory_order_relaxed)) return;
    if (count.load(std::memory_order_relaxed) > 0) {
      // Shows at once; a pending hide timer is left to find the count up.
      plat::RunLoop::main().post([weak = weak_from_this()] {
        if (auto core = weak.lock()) core->update();
      });
      return;
    }
    // Restarts the wait, so the delay runs from the latest update that found no activity. With
    // updates at 0 s and 0.10 s, the indicator hides at 0.27 s, not at 0.17 s.
    if (timer) timer->invalidate();
    timer = plat::Timer::create(kActivityIndicatorInvisibilityDelay, false, [weak = weak_from_this()](plat::Timer&) {
      if (auto core = weak.lock()) core->update();
    });
    plat::RunLoop::main().addTimer(timer);
  }

  // Uses the count at the time of the call, not one captured when the work was queued. A hide
  // timer that fires after a new request has started therefore keeps the indicator on. A negative
  // count hides it.
  void update() const {
    plat::UIApplication::sharedApplication().setNetworkActivityIndicatorVisible(count.load(std::memory_order_relaxed) >
                                                                                0);
  }
};

namespace {

// The request a notification names: an operation's, or a task's original
// request; none for anything else.
std::optional<plat::URLRequest> requestOf(const plat::Notification& notification) {
  const std::any& objects = notification.objects;
  // The pointer form of any_cast gives null on a mismatch instead of throwing, which lets the
  // types be tried in turn. The match is exact: a shared_ptr to a derived class would not be
  // recognised.
  if (const auto* operation = std::any_cast<std::shared_ptr<NKURLConnectionOperation>>(&objects)) {
    if (*operation) return (*operation)->request();
  } else if (const auto* task = std::any_cast<std::shared_ptr<plat::URLSessionTask>>(&objects)) {
    if (*task) return (*task)->originalRequest();
  } else if (const auto* completion = std::any_cast<NKSessionTaskCompletion>(&objects)) {
    if (completion->task) return completion->task->originalRequest();
  }
  return std::nullopt;
}

// Guards starts and finishes alike, so a request without a URL neither raises nor lowers the
// count.
bool namesRequestWithURL(const plat::Notification& notification) {
  std::optional<plat::URLRequest> request = requestOf(notification);
  return request && !request->url().empty();
}

}  // namespace

NKNetworkActivityIndicatorManager& NKNetworkActivityIndicatorManager::sharedManager() {
  // Allocated and not deleted, so no destructor runs at exit while notifications may still reach
  // the observers.
  static NKNetworkActivityIndicatorManager* const manager = new NKNetworkActivityIndicatorManager;
  return *manager;
}

NKNetworkActivityIndicatorManager::NKNetworkActivityIndicatorManager() : core_(std::make_shared<Core>()) {
  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  for (const char* name : {NKOperationStartedNotification, NKSessionTaskResumedNotification}) {
    // The observers capture a plain this, so they must not outlive the manager. Registering with
    // this as the observer lets the destructor remove all five with one call.
    center.addObserver(
        this, [this](const plat::Notification& n) { networkRequestDidStart(n); }, name);
  }
  for (const char* name :
       {NKOperationFinishedNotification, NKSessionTaskSuspendedNotification, NKSessionTaskCompletedNotification}) {
    center.addObserver(
        this, [this](const plat::Notification& n) { networkRequestDidFinish(n); }, name);
  }
}

NKNetworkActivityIndicatorManager::~NKNetworkActivityIndicatorManager() {
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  // The timer is main-thread state, so the manager has to be destroyed on that thread.
  if (core_->timer) core_->timer->invalidate();
}

bool NKNetworkActivityIndicatorManager::isEnabled() const { return core_->enabled.load(std::memory_order_relaxed); }

void NKNetworkActivityIndicatorManager::setEnabled(bool enabled) {
  // Stores the flag without queueing an update; the next update to run reads it.
  core_->enabled.store(enabled, std::memory_order_relaxed);
}

int64_t NKNetworkActivityIndicatorManager::activityCount() const {
  return core_->count.load(std::memory_order_relaxed);
}

// The lock is released before the update is queued, so it covers just the store.
void NKNetworkActivityIndicatorManager::setActivityCount(int64_t count) {
  {
    std::lock_guard guard(core_->lock);
    core_->count.store(count, std::memory_order_relaxed);
  }
  core_->queueUpdate();
}

void NKNetworkActivityIndicatorManager::incrementActivityCount() {
  {
    std::lock_guard guard(core_->lock);
    core_->count.store(core_->count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  core_->queueUpdate();
}

void NKNetworkActivityIndicatorManager::decrementActivityCount() {
  {
    std::lock_guard guard(core_->lock);
    const int64_t count = core_->count.load(std::memory_order_relaxed);
    // Stops at zero: 1 and 0 both give 0, and so does a negative count set by hand, such as -3. A
    // finish with no counted start thus cannot push the count below zero.
    core_->count.store(count - 1 > 0 ? count - 1 : 0, std::memory_order_relaxed);
  }
  core_->queueUpdate();
}

void NKNetworkActivityIndicatorManager::networkRequestDidStart(const plat::Notification& notification) {
  if (namesRequestWithURL(notification)) incrementActivityCount();
}

void NKNetworkActivityIndicatorManager::networkRequestDidFinish(const plat::Notification& notification) {
  if (namesRequestWithURL(notification)) decrementActivityCount();
}

std::shared_ptr<plat::Timer> NKNetworkActivityIndicatorManager::activityIndicatorVisibilityTimer() const {
  return core_->timer;
}
