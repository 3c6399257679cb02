/*
 * Chains three zoom animations through member pointers: the end of each starts the next, and a
 * null pointer ends the chain. The steps share followView_ and vc_, so showFollowViewIn must set
 * both before the first zoom.
 */
#include "services/social/KOVFollow.h"

#include <mutex>

#include "services/social/KOVFollowViewController.h"
#include "ui/UIView.h"

namespace {
constexpr double kDefaultDuration = 0.2;  // the platform's length for view animations
}

// Never deleted, so the bare this in the animation blocks stays valid.
KOVFollow& KOVFollow::current() {
  static std::mutex lock;
  static KOVFollow* shared = nullptr;  // lives until the process ends
  std::lock_guard guard(lock);
  if (!shared) shared = new KOVFollow();
  return *shared;
}

void KOVFollow::showFollowViewIn(plat::UIView& view) {
  vc_ = KOVFollowViewController::kovFollowViewController();
  followView_ = vc_->view();
  view.addSubview(followView_);
  const plat::CGRect bounds = view.bounds();
  followView_->setCenter({bounds.width() / 2, bounds.height() / 2});
  followView_->setTransform(plat::CGAffineTransform::makeScale(kStartScale, kStartScale));
  followView_->setAlpha(0);
  zoomTo(kFirstScale, &KOVFollow::stepTwo);
}

void KOVFollow::stepTwo() { zoomTo(kSecondScale, &KOVFollow::stepThree); }

void KOVFollow::stepThree() {
  zoomTo(1.0, nullptr);
  vc_->letEmailBeSelected();
}

void KOVFollow::zoomTo(double scale, void (KOVFollow::*next)()) {
  // Remembers which view this zoom began with. If another show replaces it midway, the old
  // completion stops here instead of driving the new screen's steps a second time.
  std::weak_ptr<plat::UIView> shown = followView_;
  plat::UIView::animateWithDuration(
      kDefaultDuration,
      [this, scale] {
        followView_->setTransform(plat::CGAffineTransform::makeScale(scale, scale));
        followView_->setAlpha(1);
      },
      [this, shown, next](bool) {
        // Only the screen shown now goes on to its next step.
        if (next && shown.lock() == followView_) (this->*next)();
      });
}
