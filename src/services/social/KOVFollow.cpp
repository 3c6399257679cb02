#include "services/social/KOVFollow.h"

#include <mutex>

#include "services/social/KOVFollowViewController.h"
#include "ui/UIView.h"

namespace {
constexpr double kDefaultDuration = 0.2;  // the platform's length for view animations
}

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
  std::weak_ptr<plat::UIView> shown = followView_;
  plat::UIView::animateWithDuration(
      kDefaultDuration,
      [this] {
        followView_->setTransform(plat::CGAffineTransform::makeScale(kFirstScale, kFirstScale));
        followView_->setAlpha(1);
      },
      [this, shown](bool) {
        if (shown.lock() == followView_) stepTwo();
      });
}

void KOVFollow::stepTwo() {
  std::weak_ptr<plat::UIView> shown = followView_;
  plat::UIView::animateWithDuration(
      kDefaultDuration,
      [this] {
        followView_->setTransform(plat::CGAffineTransform::makeScale(kSecondScale, kSecondScale));
        followView_->setAlpha(1);
      },
      [this, shown](bool) {
        if (shown.lock() == followView_) stepThree();
      });
}

void KOVFollow::stepThree() {
  plat::UIView::animateWithDuration(kDefaultDuration, [this] {
    followView_->setTransform(plat::CGAffineTransform::identity());
    followView_->setAlpha(1);
  });
  vc_->letEmailBeSelected();
}
