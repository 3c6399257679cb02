#include "ui/UIApplication.h"

#include "foundation/ApplicationNotifications.h"
#include "foundation/NotificationCenter.h"

namespace plat {

UIApplication& UIApplication::sharedApplication() {
  static UIApplication* const application = new UIApplication;  // lives until the process ends
  return *application;
}

void UIApplication::move(State from, State to, void (UIApplicationDelegate::*handler)(), const char* notification) {
  if (state_ != from) return;
  state_ = to;
  if (delegate_) (delegate_->*handler)();
  NotificationCenter::defaultCenter().post(notification);
}

void UIApplication::becomeActive() {
  if (state_ == State::Background) enterForeground();
  move(State::Inactive, State::Active, &UIApplicationDelegate::applicationDidBecomeActive,
       UIApplicationDidBecomeActiveNotification);
}

void UIApplication::resignActive() {
  move(State::Active, State::Inactive, &UIApplicationDelegate::applicationWillResignActive,
       UIApplicationWillResignActiveNotification);
}

void UIApplication::enterBackground() {
  resignActive();
  move(State::Inactive, State::Background, &UIApplicationDelegate::applicationDidEnterBackground,
       UIApplicationDidEnterBackgroundNotification);
}

void UIApplication::enterForeground() {
  move(State::Background, State::Inactive, &UIApplicationDelegate::applicationWillEnterForeground,
       UIApplicationWillEnterForegroundNotification);
}

void UIApplication::willTerminate() {
  if (terminating_) return;
  terminating_ = true;
  if (delegate_) delegate_->applicationWillTerminate();
  NotificationCenter::defaultCenter().post(UIApplicationWillTerminateNotification);
}

void UIApplication::setNetworkActivityIndicatorVisible(bool visible) {
  if (visible != networkActivity_.get()) networkActivity_.set(visible);
}

ObserverList::Token UIApplication::observeNetworkActivityIndicator(std::function<void(bool)> observer) {
  return networkActivity_.observe([observer = std::move(observer)](const bool&, const bool& now) { observer(now); });
}

void UIApplication::removeNetworkActivityIndicatorObserver(ObserverList::Token token) {
  networkActivity_.removeObserver(token);
}

void UIApplication::receiveMemoryWarning() {
  NotificationCenter::defaultCenter().post(UIApplicationDidReceiveMemoryWarningNotification);
}

void UIApplication::reset() {
  setNetworkActivityIndicatorVisible(false);
  delegate_ = nullptr;
  state_ = State::Inactive;
  idleTimerDisabled_ = false;
  terminating_ = false;
}

}  // namespace plat
