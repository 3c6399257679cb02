/*
 * Runs the application's life cycle and its status bar. State changes go through move, which
 * checks the starting state, stores the new one, calls the delegate and then posts. A return from
 * the background may first run a preparation on its own thread; its result comes back through the
 * main queue to finishForeground, which compares numbers to tell whether the return is still
 * wanted. Status bar setters meet in setStatusBar, which posts only when the computed frame
 * differs.
 */
#include "ui/UIApplication.h"

#include "foundation/ApplicationNotifications.h"
#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"
#include "ui/RectValue.h"
#include "ui/UIScreen.h"

#include <thread>
#include <utility>

namespace plat {

UIApplication& UIApplication::sharedApplication() {
  static UIApplication* const application = new UIApplication;  // lives until the process ends
  return *application;
}

void UIApplication::move(State from, State to, void (UIApplicationDelegate::*handler)(), const char* notification) {
  if (state_ != from) return;
  // Stored before the handler and the notification, so both already read the new state.
  state_ = to;
  if (delegate_) (delegate_->*handler)();
  NotificationCenter::defaultCenter().post(notification);
}

void UIApplication::becomeActive() {
  if (state_ == State::Background) enterForeground();
  // Without a preparation, enterForeground has already made the state inactive and activation
  // follows in this same call. With one pending, the wish is only noted, and finishForeground
  // carries it out.
  if (preparing_ != 0) {
    activeWanted_ = true;
    return;
  }
  move(State::Inactive, State::Active, &UIApplicationDelegate::applicationDidBecomeActive,
       UIApplicationDidBecomeActiveNotification);
}

void UIApplication::resignActive() {
  // Cleared even when the move below doesn't apply, so losing the focus during a preparation also
  // cancels the activation waiting for it.
  activeWanted_ = false;
  move(State::Active, State::Inactive, &UIApplicationDelegate::applicationWillResignActive,
       UIApplicationWillResignActiveNotification);
}

void UIApplication::enterBackground() {
  // A preparation still running is dropped when it ends, unless a return
  // to the foreground joins it first.
  preparing_ = 0;
  // Background is entered from inactive only, so an active application has to pass through this
  // step first.
  resignActive();
  move(State::Inactive, State::Background, &UIApplicationDelegate::applicationDidEnterBackground,
       UIApplicationDidEnterBackgroundNotification);
}

void UIApplication::enterForeground() {
  if (state_ != State::Background || preparing_ != 0) return;
  // A preparation still under way (one the background dropped) is joined:
  // it prepares for this return as well.
  if (underWay_ != 0) {
    // Say preparation 1 runs and the background has set preparing_ to 0 while underWay_ is still
    // 1: taking 1 back lets its end complete this return without a second thread.
    preparing_ = underWay_;
    return;
  }
  if (!prepare_ || (prepareNeeded_ && !prepareNeeded_())) {
    move(State::Background, State::Inactive, &UIApplicationDelegate::applicationWillEnterForeground,
         UIApplicationWillEnterForegroundNotification);
    return;
  }
  // The counter only grows, so a number is not given to two preparations, and 0 stays free to mean
  // none.
  const uint64_t preparation = preparing_ = underWay_ = ++preparations_;
  // The thread works on its own copy of the function, so replacing or clearing prepare_ meanwhile
  // doesn't touch the one being run.
  std::thread([this, preparation, prepare = prepare_] {
    std::shared_ptr<void> prepared = prepare();
    // The numbers and the state belong to the main thread, so the worker only passes its result on
    // and changes nothing itself.
    DispatchQueue::main().async([this, preparation, prepared] { finishForeground(preparation, prepared); });
  }).detach();
}

void UIApplication::finishForeground(uint64_t preparation, const std::shared_ptr<void>& prepared) {
  // An older preparation ending after a reset must not clear the number of a newer one still
  // running.
  if (preparation == underWay_) underWay_ = 0;
  // Gone to the background meanwhile, or ending.
  if (preparation != preparing_ || terminating_) return;
  // Cleared before the move, so that a handler calling becomeActive activates at once and isn't
  // put off again.
  preparing_ = 0;
  move(State::Background, State::Inactive, &UIApplicationDelegate::applicationWillEnterForeground,
       UIApplicationWillEnterForegroundNotification);
  // Read after the move, so a resignActive made by the handler still cancels the activation; the
  // exchange uses the wish up.
  if (std::exchange(activeWanted_, false)) becomeActive();
  (void)prepared;  // held until here
}

void UIApplication::willTerminate() {
  if (terminating_) return;
  // Set before the handler runs, so a nested call from it returns at once.
  terminating_ = true;
  if (delegate_) delegate_->applicationWillTerminate();
  NotificationCenter::defaultCenter().post(UIApplicationWillTerminateNotification);
}

void UIApplication::setNetworkActivityIndicatorVisible(bool visible) {
  // Setting the value it already has is dropped here, before it gets to the observers' list.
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

CGRect UIApplication::statusBarFrame() const {
  if (statusBarHidden_) return {};
  const CGRect screen = UIScreen::mainScreen().bounds();
  const double t = statusBarThickness_;
  switch (statusBarOrientation_) {
    case InterfaceOrientation::Portrait:
      return {0, 0, screen.size.width, t};
    case InterfaceOrientation::PortraitUpsideDown:
      return {0, screen.size.height - t, screen.size.width, t};
    // Turned with the home button on the right, the interface's top is the
    // screen's left edge.
    case InterfaceOrientation::LandscapeRight:
      return {0, 0, t, screen.size.height};
    case InterfaceOrientation::LandscapeLeft:
      // The interface's top is the screen's right edge here: on a 320 by 480 screen a 20 point bar
      // is at x 300, 20 wide and 480 high.
      return {screen.size.width - t, 0, t, screen.size.height};
  }
  return {};
}

CGRect UIApplication::statusBarFrameFromUserInfo(const Value& userInfo) {
  return rectFromValue(userInfo[UIApplicationStatusBarFrameUserInfoKey]);
}

void UIApplication::setStatusBar(bool hidden, InterfaceOrientation orientation, double thickness) {
  const CGRect before = statusBarFrame();
  const bool oldHidden = statusBarHidden_;
  const InterfaceOrientation oldOrientation = statusBarOrientation_;
  const double oldThickness = statusBarThickness_;
  // Put in place for a moment only so that statusBarFrame can work out the new frame.
  statusBarHidden_ = hidden, statusBarOrientation_ = orientation, statusBarThickness_ = thickness;
  const CGRect after = statusBarFrame();
  // A change that leaves the frame alone (a hidden bar turned) is kept
  // without a word.
  if (after == before) return;
  // Observers of the will- notice still read the old bar.
  statusBarHidden_ = oldHidden, statusBarOrientation_ = oldOrientation, statusBarThickness_ = oldThickness;
  Value info;
  info.set(UIApplicationStatusBarFrameUserInfoKey, rectValue(after));
  NotificationCenter::defaultCenter().post(UIApplicationWillChangeStatusBarFrameNotification, nullptr, info);
  // From here the getters give the new bar, so observers of the did- notice read the same frame as
  // the one in the user info.
  statusBarHidden_ = hidden, statusBarOrientation_ = orientation, statusBarThickness_ = thickness;
  NotificationCenter::defaultCenter().post(UIApplicationDidChangeStatusBarFrameNotification, nullptr, info);
}

void UIApplication::setStatusBarHidden(bool hidden) {
  setStatusBar(hidden, statusBarOrientation_, statusBarThickness_);
}

void UIApplication::setStatusBarOrientation(InterfaceOrientation orientation) {
  if (orientation == statusBarOrientation_) return;
  NotificationCenter::defaultCenter().post(UIApplicationWillChangeStatusBarOrientationNotification);
  // The frame notices fall between the two orientation notices. Turning a shown bar from portrait
  // to landscape right on a 320 by 480 screen takes its frame from 320 by 20 to 20 by 480; a
  // hidden bar posts only the orientation pair.
  setStatusBar(statusBarHidden_, orientation, statusBarThickness_);
  NotificationCenter::defaultCenter().post(UIApplicationDidChangeStatusBarOrientationNotification);
}

void UIApplication::setStatusBarThickness(double thickness) {
  setStatusBar(statusBarHidden_, statusBarOrientation_, thickness);
}

void UIApplication::reset() {
  setNetworkActivityIndicatorVisible(false);
  delegate_ = nullptr;
  prepare_ = nullptr;
  prepareNeeded_ = nullptr;
  // preparations_ is left counting, so a preparation begun before the reset matches no later
  // number when it ends, and moves nothing.
  preparing_ = underWay_ = 0;
  activeWanted_ = false;
  state_ = State::Inactive;
  idleTimerDisabled_ = false;
  terminating_ = false;
  statusBarHidden_ = false;
  statusBarOrientation_ = InterfaceOrientation::Portrait;
  statusBarThickness_ = kStatusBarHeight;
}

}  // namespace plat
