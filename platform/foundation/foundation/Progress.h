#pragma once
// A progress: how many units of a piece of work are done out of how many,
// and handlers that pause or cancel the work itself.
//
// Every member is safe from any thread. The handlers run on the thread that
// calls pause() or cancel(), with no lock held; cancelling (or pausing) a
// second time does nothing. A total of -1 (or any negative count) means
// the size of the work is not known.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace plat {

class Progress {
 public:
  static std::shared_ptr<Progress> progressWithTotalUnitCount(int64_t total);
  explicit Progress(int64_t total = -1) : total_(total) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  int64_t totalUnitCount() const;
  void setTotalUnitCount(int64_t total);
  int64_t completedUnitCount() const;
  void setCompletedUnitCount(int64_t completed);
  // completed / total, 0 while the total is unknown or zero.
  double fractionCompleted() const;
  bool isIndeterminate() const { return totalUnitCount() < 0; }

  void setPausingHandler(std::function<void()> handler);
  void setCancellationHandler(std::function<void()> handler);
  bool isPaused() const;
  bool isCancelled() const;
  void pause();
  // Lets the work be paused again (the handler resumes nothing itself).
  void resume();
  void cancel();

 private:
  mutable std::mutex mutex_;
  int64_t total_;
  int64_t completed_ = 0;
  bool paused_ = false;
  bool cancelled_ = false;
  std::function<void()> pausingHandler_;
  std::function<void()> cancellationHandler_;
};

}  // namespace plat
