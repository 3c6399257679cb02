#include "ui/UIApplication.h"

#include "foundation/ApplicationNotifications.h"
#include "foundation/NotificationCenter.h"

namespace plat {

UIApplication& UIApplication::sharedApplication() {
  static UIApplication* const application = new UIApplication;  // lives until the process ends
  return *application;
}

void UIApplication::becomeActive() {
  if (state_ == State::Background) enterForeground();
  if (state_ != State::Inactive) return;
  state_ = State::Active;
  if (delegate_) delegate_->applicationDidBecomeActive();
  NotificationCenter::defaultCenter().post(UIApplicationDidBecomeActiveNotification);
}

void UIApplication::resignActive() {
  if (state_ != State::Active) return;
  state_ = State::Inactive;
  if (delegate_) delegate_->applicationWillResignActive();
  NotificationCenter::defaultCenter().post(UIApplicationWillResignActiveNotification);
}

void UIApplication::enterBackground() {
  resignActive();
  if (state_ != State::Inactive) return;
  state_ = State::Background;
  if (delegate_) delegate_->applicationDidEnterBackground();
  NotificationCenter::defaultCenter().post(UIApplicationDidEnterBackgroundNotification);
}

void UIApplication::enterForeground() {
  if (state_ != State::Background) return;
  state_ = State::Inactive;
  if (delegate_) delegate_->applicationWillEnterForeground();
  NotificationCenter::defaultCenter().post(UIApplicationWillEnterForegroundNotification);
}

void UIApplication::reset() {
  delegate_ = nullptr;
  state_ = State::Inactive;
  idleTimerDisabled_ = false;
}

}  // namespace plat
