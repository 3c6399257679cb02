#pragma once
// The running uploads of the client (at most 9 at once) and the reaction to
// the network coming back. Linux has no background tasks: the tracking of
// one around the uploads does nothing.
//
// Threads: the running list is the client's serial queue's alone; the
// network notice arrives on the main thread and queues its work there.

#include <memory>
#include <vector>

namespace plat {
class DispatchQueue;
}
class ZephraHttpAsyncTask;

class ZephraDataSenderBase {
 public:
  static constexpr size_t kMaxRunningTasks = 9;

  explicit ZephraDataSenderBase(std::weak_ptr<plat::DispatchQueue> queue);
  virtual ~ZephraDataSenderBase();
  ZephraDataSenderBase(const ZephraDataSenderBase&) = delete;
  ZephraDataSenderBase& operator=(const ZephraDataSenderBase&) = delete;

  // Fewer than 9 uploads run.
  bool hasOngoingTasksWindow() const { return runningTasks_.size() < kMaxRunningTasks; }
  void registerNewTask(const std::shared_ptr<ZephraHttpAsyncTask>& task);
  // Takes the task off the list; after a success, sends what waits; once
  // none runs, didCompleteAllTasks.
  void unregisterTask(const ZephraHttpAsyncTask* task, bool completedSuccessfully);
  void cancelTasks();
  // Unless the application is in the background (a minimised window).
  void performRetransmitNotSentBlocks();
  void startBackgroundTaskTrackingIfNeeded() {}
  void stopBackgroundTasksTracking() {}

  virtual void retransmitNotSentBlocks() = 0;
  virtual void didCompleteAllTasks() = 0;
  // The network came back (main thread): queue a retransmission.
  virtual void networkBecameReachable() = 0;

  const std::vector<std::shared_ptr<ZephraHttpAsyncTask>>& runningTasks() const { return runningTasks_; }

 protected:
  std::weak_ptr<plat::DispatchQueue> queue_;
  // Stops the network observation; the subclass calls it first in its destructor.
  void stopObserving();

 private:
  std::vector<std::shared_ptr<ZephraHttpAsyncTask>> runningTasks_;
  bool observing_ = false;
};
