/*
 * Runs a self-renewing chain of refresh steps over the registered blur views. A step scans from
 * the saved index on the main thread, snapshots the first due view there, hands the blur to a
 * serial queue and gets the result back on the main thread, which puts it in the layer and books
 * the next frame's step. Two flags keep at most one blur and one poll outstanding, however often
 * callers trigger a step.
 */
#include "services/overlays/KOVBlurScheduler.h"

#include <algorithm>
#include <utility>

#include "foundation/DispatchQueue.h"
#include "services/overlays/KOVBlurView.h"
#include "sys/HostTime.h"
#include "ui/FrameTimer.h"

using plat::Image;
using plat::UIView;

KOVBlurScheduler& KOVBlurScheduler::sharedInstance() {
  static auto* scheduler = new KOVBlurScheduler;  // lives for the process
  return *scheduler;
}

KOVBlurScheduler::KOVBlurScheduler()
    : blurQueue_(plat::DispatchQueue::create("zelvo.blur", plat::DispatchQueue::Kind::Serial)) {}

void KOVBlurScheduler::setBlurEnabled(bool on) {
  blurEnabled_ = on;
  if (!on) return;
  for (const Entry& e : views_) {
    if (std::shared_ptr<UIView> view = e.owner.lock()) static_cast<KOVBlurView&>(*view).setNeedsDisplay();
  }
  updateAsynchronously();
}

void KOVBlurScheduler::setUpdatesEnabled() {
  ++updatesEnabled_;
  updateAsynchronously();
}

void KOVBlurScheduler::setUpdatesDisabled() { --updatesEnabled_; }

bool KOVBlurScheduler::isRegistered(const KOVBlurView& view) const {
  return std::any_of(views_.begin(), views_.end(), [&](const Entry& e) { return e.view == &view; });
}

void KOVBlurScheduler::addView(KOVBlurView& view) {
  if (isRegistered(view)) return;
  // The weak pointer keeps registration from prolonging the view's life; the raw one serves only
  // for comparing identity.
  views_.push_back({&view, view.weak_from_this()});
  updateAsynchronously();
}

void KOVBlurScheduler::removeView(const KOVBlurView& view) {
  auto it = std::find_if(views_.begin(), views_.end(), [&](const Entry& e) { return e.view == &view; });
  if (it == views_.end()) return;
  // Keeps the index on the same view when an earlier one goes: at index 2, removing entry 1 gives
  // 1.
  if (it - views_.begin() <= viewIndex_) --viewIndex_;
  views_.erase(it);
}

bool KOVBlurScheduler::due(const KOVBlurView& view, double now) const {
  const UIView* parent = view.superview();
  const std::optional<double> last = view.lastUpdate();
  return view.isBlurEnabled() && view.isDynamic() && view.window() && (!last || now - *last > view.updateInterval()) &&
         !view.bounds().isEmpty() && parent && !parent->bounds().isEmpty();
}

void KOVBlurScheduler::pollNextFrame() {
  if (pollPending_) return;
  pollPending_ = true;
  plat::FrameTimer::main().callOnNextFrame([this] {
    // Cleared before the step, or the step's own request for another frame would be dropped and
    // the chain would end.
    pollPending_ = false;
    updateAsynchronously();
  });
}

void KOVBlurScheduler::updateAsynchronously() {
  // The empty check must come before the modulo below, which would otherwise divide by zero.
  if (!blurEnabled_ || updating_ || updatesEnabled_ < 1 || views_.empty()) return;
  // A removal at index 0 leaves -1, which wraps as an unsigned index.
  viewIndex_ = static_cast<int64_t>(static_cast<uint64_t>(viewIndex_) % views_.size());
  const double now = plat::hostTimeSeconds();
  std::shared_ptr<UIView> owner;
  size_t j = static_cast<size_t>(viewIndex_);
  for (; j < views_.size(); ++j) {
    owner = views_[j].owner.lock();
    // The reset on a miss matters: after the loop, a non-null owner means a due view was found at
    // j.
    if (owner && due(static_cast<const KOVBlurView&>(*owner), now)) break;
    owner.reset();
  }
  // The scan does not wrap within a step. With three views and index 2, views 0 and 1 get their
  // turn at the next frame.
  if (!owner) {
    viewIndex_ = 0;
    pollNextFrame();
    return;
  }
  updating_ = true;
  auto& view = static_cast<KOVBlurView&>(*owner);
  Image snapshot = view.snapshotOfSuperview(view.viewSelfSuperView() ? *view.viewSelfSuperView() : *view.superview());
  // The blur's settings are read here, on the main thread, where they change.
  const double radius = view.blurRadius();
  const unsigned iterations = view.iterations();
  const std::optional<plat::Color> tint = view.tintColor();
  // The view travels with the work and comes back to the main thread with
  // the result, so it is never released on the blur queue.
  blurQueue_->async([this, owner = std::move(owner), snapshot = std::move(snapshot), radius, iterations, tint,
                     j]() mutable {
    Image blurred = KOVBlurredImage(snapshot, radius, iterations, tint);
    snapshot = Image();
    plat::DispatchQueue::main().async([this, owner = std::move(owner), blurred = std::move(blurred), j] {
      updating_ = false;
      auto& done = static_cast<KOVBlurView&>(*owner);
      // A view that went static meanwhile keeps its own last render.
      if (done.isDynamic()) {
        done.layer().setContents(blurred);
        done.layer().setContentsScale(blurred.scale());
      }
      // May equal the view count; the next step's modulo brings it round, as 3 % 3 gives 0.
      viewIndex_ = static_cast<int64_t>(j) + 1;
      pollNextFrame();
    });
  });
}
