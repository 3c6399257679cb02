#pragma once
// Refreshes the dynamic blur views in turn, one at a time.
//
// A refresh step looks from `viewIndex` on for a view due for a refresh
// (blur-enabled, dynamic, in a window, its interval passed, it and its
// superview of some size), takes its snapshot on the main thread, blurs it
// on the scheduler's background queue and applies the result on the main
// thread, then moves on to the next view at the next frame. With nothing
// due it polls again at the next frame of the main run loop's frame timer,
// so the loop still sleeps between frames and a virtual clock still moves.
// The chain stops when blurring is off, the enabling count is below 1 or no
// view is registered; adding a view, switching blurring on and enabling
// updates start it again. Main thread only, except the blur itself.

#include <cstdint>
#include <memory>
#include <vector>

namespace plat {
class DispatchQueue;
class UIView;
}
class KOVBlurView;

class KOVBlurScheduler {
 public:
  static KOVBlurScheduler& sharedInstance();

  bool blurEnabled() const { return blurEnabled_; }
  // Switching on marks every registered view for display and steps.
  void setBlurEnabled(bool on);
  // The enabling count: up by one (then a step), down by one (no floor;
  // calls pair up).
  void setUpdatesEnabled();
  void setUpdatesDisabled();
  int64_t updatesEnabled() const { return updatesEnabled_; }

  // Registers a view once and steps; removing one at or before the index
  // moves the index back by one.
  void addView(KOVBlurView& view);
  void removeView(const KOVBlurView& view);
  size_t viewCount() const { return views_.size(); }
  bool isRegistered(const KOVBlurView& view) const;
  int64_t viewIndex() const { return viewIndex_; }
  void setViewIndexForTesting(int64_t index) { viewIndex_ = index; }
  bool isUpdating() const { return updating_; }

  // One refresh step.
  void updateAsynchronously();

  // The serial queue blurs run on; a test waits for a blur with a sync call
  // on it, then runs the main run loop once to apply the result.
  plat::DispatchQueue& blurQueue() { return *blurQueue_; }

 private:
  KOVBlurScheduler();
  // The next step at the next frame; one at most waits.
  void pollNextFrame();
  bool due(const KOVBlurView& view, double now) const;

  struct Entry {
    const KOVBlurView* view;
    std::weak_ptr<plat::UIView> owner;
  };
  std::vector<Entry> views_;
  int64_t viewIndex_ = 0;
  int64_t updatesEnabled_ = 1;
  bool blurEnabled_ = true;
  bool updating_ = false;
  bool pollPending_ = false;
  std::shared_ptr<plat::DispatchQueue> blurQueue_;
};
