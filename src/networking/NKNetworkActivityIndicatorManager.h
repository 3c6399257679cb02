#pragma once
// Drives the application's network activity indicator from the requests
// the networking layer runs: operations (started/finished notifications,
// a pause counting as a finish) and session tasks (resumed, suspended,
// completed). The indicator shows as soon as one request runs and hides
// 0.17 s after the last one ended, unless another started meanwhile, so
// back-to-back requests do not make it flicker. Nothing shows until the
// manager is enabled; it counts all the same.
//
// Threads: the notifications arrive on the main thread; the count may be
// changed from any thread (under the manager's lock, read atomically), and
// all indicator work is handed to the main queue. The hide timer lives on
// the main run loop.

#include <atomic>
#include <cstdint>
#include <memory>

namespace plat {
struct Notification;
class Timer;
}  // namespace plat

class NKNetworkActivityIndicatorManager {
 public:
  static constexpr double kActivityIndicatorInvisibilityDelay = 0.17;

  // The one manager, made on first use; it lives until the process ends.
  static NKNetworkActivityIndicatorManager& sharedManager();

  // Registers for the operations' and the session tasks' notifications.
  NKNetworkActivityIndicatorManager();
  // Unregisters and invalidates the pending timer; what it queued on the
  // main queue does nothing afterwards.
  ~NKNetworkActivityIndicatorManager();
  NKNetworkActivityIndicatorManager(const NKNetworkActivityIndicatorManager&) = delete;
  NKNetworkActivityIndicatorManager& operator=(const NKNetworkActivityIndicatorManager&) = delete;

  bool isEnabled() const;
  void setEnabled(bool enabled);
  bool isNetworkActivityIndicatorVisible() const { return activityCount() > 0; }
  int64_t activityCount() const;
  // Stores any value, negative too.
  void setActivityCount(int64_t count);
  void incrementActivityCount();
  // Never below 0.
  void decrementActivityCount();

  // Count a request that starts or ends when the notification names one
  // (an operation's request, or a task's original request) with a URL.
  void networkRequestDidStart(const plat::Notification& notification);
  void networkRequestDidFinish(const plat::Notification& notification);

  // The pending hide timer, or null (main thread).
  std::shared_ptr<plat::Timer> activityIndicatorVisibilityTimer() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};
