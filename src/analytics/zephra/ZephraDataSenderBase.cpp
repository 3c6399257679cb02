/*
 * Holds the list of running uploads and turns two events into new sending: a network notice that
 * finds the network reachable calls networkBecameReachable, and a successful upload leads to
 * performRetransmitNotSentBlocks, which does nothing in the background. A task stays owned by the
 * list from registerNewTask until unregisterTask or cancelTasks drops it.
 */
#include "analytics/zephra/ZephraDataSenderBase.h"

#include <algorithm>

#include "analytics/zephra/ZephraHttpAsyncTask.h"
#include "analytics/zephra/ZephraNetworkUtil.h"
#include "analytics/zephra/ZephraUtil.h"
#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"
#include "ui/UIApplication.h"

ZephraDataSenderBase::ZephraDataSenderBase(std::weak_ptr<plat::DispatchQueue> queue) : queue_(std::move(queue)) {
  observing_ = true;
  plat::NotificationCenter::defaultCenter().addObserver(
      this,
      [this](const plat::Notification&) {
        const bool reachable = ZephraNetworkUtil::isNetworkReachable();
        ZephraUtil::log(2, std::string("ZephraSession: networkStatusChanged to ") + (reachable ? "" : "not") +
                               " reachable");
        if (reachable) networkBecameReachable();
      },
      kZephraNetworkStatusChangedNotification);
}

ZephraDataSenderBase::~ZephraDataSenderBase() {
  // The observer block captures this, so it is removed before the object goes; if a subclass has
  // already called stopObserving, observing_ makes this call a no-op.
  stopObserving();
  cancelTasks();
}

void ZephraDataSenderBase::stopObserving() {
  if (!observing_) return;
  observing_ = false;
  plat::NotificationCenter::defaultCenter().removeObserver(this);
}

void ZephraDataSenderBase::registerNewTask(const std::shared_ptr<ZephraHttpAsyncTask>& task) {
  if (!task) return;
  startBackgroundTaskTrackingIfNeeded();
  runningTasks_.push_back(task);
}

void ZephraDataSenderBase::unregisterTask(const ZephraHttpAsyncTask* task, bool completedSuccessfully) {
  if (task == nullptr) return;
  auto found = std::find_if(runningTasks_.begin(), runningTasks_.end(),
                            [&](const auto& running) { return running.get() == task; });
  // The finished task leaves before anything is resent, so its slot counts as free: with 9
  // running, 8 remain and hasOngoingTasksWindow is true again.
  if (found != runningTasks_.end()) runningTasks_.erase(found);
  if (completedSuccessfully) performRetransmitNotSentBlocks();
  // Tested after the retransmission, so a task registered during it keeps the list non-empty and
  // puts off didCompleteAllTasks.
  if (runningTasks_.empty()) {
    didCompleteAllTasks();
    stopBackgroundTasksTracking();
  }
}

void ZephraDataSenderBase::cancelTasks() {
  for (const auto& task : runningTasks_) task->cancelTask();
  runningTasks_.clear();
}

void ZephraDataSenderBase::performRetransmitNotSentBlocks() {
  if (plat::UIApplication::sharedApplication().applicationState() == plat::UIApplication::State::Background) {
    ZephraUtil::log(2, "Zephra: application is in background, skipping sending data.");
    return;
  }
  retransmitNotSentBlocks();
}
