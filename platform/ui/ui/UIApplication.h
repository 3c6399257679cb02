#pragma once
// The application object: one per process. It keeps the application's state
// (inactive, active, in the background), moves it as the window system says
// (focus, minimise) or as a run without a window decides, calls the
// delegate's handler of each move and then posts the move's notification on
// the default centre (ApplicationNotifications.h). Moves that do not apply
// in the current state do nothing, so a second activation calls nothing.
// Main thread only.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "foundation/Observable.h"
#include "graphics/Geometry.h"
#include "ui/InterfaceOrientation.h"

namespace plat {

class Value;

// Posted around every change of the status bar's frame (shown, hidden,
// turned, made thicker), object nil; the user info holds the new frame
// under UIApplicationStatusBarFrameUserInfoKey (read it with
// UIApplication::statusBarFrameFromUserInfo).
inline constexpr const char* UIApplicationWillChangeStatusBarFrameNotification =
    "UIApplicationWillChangeStatusBarFrameNotification";
inline constexpr const char* UIApplicationDidChangeStatusBarFrameNotification =
    "UIApplicationDidChangeStatusBarFrameNotification";
inline constexpr const char* UIApplicationStatusBarFrameUserInfoKey = "UIApplicationStatusBarFrameUserInfoKey";
// Posted around every change of the status bar's orientation (the
// interface turning), object nil, no user info; observers of the will-
// notice still read the old orientation.
inline constexpr const char* UIApplicationWillChangeStatusBarOrientationNotification =
    "UIApplicationWillChangeStatusBarOrientationNotification";
inline constexpr const char* UIApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";

class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;
  virtual void applicationWillResignActive() {}
  virtual void applicationDidEnterBackground() {}
  virtual void applicationWillEnterForeground() {}
  virtual void applicationDidBecomeActive() {}
  virtual void applicationWillTerminate() {}
  // The program was handed a URL (a file dropped on the window is a
  // "file://" URL); answers whether it took it.
  virtual bool applicationOpenURL(const std::string&) { return false; }
};

class UIApplication {
 public:
  enum class State { Inactive, Active, Background };

  static UIApplication& sharedApplication();

  // Not owned; null for none.
  UIApplicationDelegate* delegate() const { return delegate_; }
  void setDelegate(UIApplicationDelegate* delegate) { delegate_ = delegate; }
  // Safe from any thread (the analytics client's queue asks it).
  State applicationState() const { return state_.load(std::memory_order_relaxed); }

  // Inactive to active (from the background, the return to the foreground
  // comes first).
  void becomeActive();
  // Active to inactive.
  void resignActive();
  // To the background, resigning first when active.
  void enterBackground();
  // Background to inactive. With a foreground preparation set, the
  // preparation runs on a thread of its own first and the move (and an
  // activation asked for meanwhile) follows on the main queue once it is
  // done; the main thread goes on serving meanwhile. Going to the
  // background again before then drops the pending move. One preparation
  // runs at a time: a return that finds one still under way (the
  // background dropped its move) joins it, and its move follows that
  // preparation's end.
  void enterForeground();
  // Work that a return to the foreground needs and that may wait long (a
  // sound server that answers slowly): run off the main thread; what it
  // returns is held until the delegate's handler and the notification have
  // run. Null for none; `needed`, when given, says at each return whether
  // there is anything to prepare (when it says no, the move is made at
  // once; without it, the preparation always runs).
  using ForegroundPreparation = std::function<std::shared_ptr<void>()>;
  void setForegroundPreparation(ForegroundPreparation prepare, std::function<bool()> needed = {}) {
    prepare_ = std::move(prepare);
    prepareNeeded_ = std::move(needed);
  }
  // Whether a return to the foreground waits for its preparation.
  bool isPreparingForeground() const { return preparing_ != 0; }
  // The program is about to end (its window closed, its input done, or it
  // was asked to stop): the delegate's handler, then the notification. Once
  // per process; the state does not change.
  void willTerminate();
  bool isTerminating() const { return terminating_; }

  // True keeps the screen from blanking while the program runs.
  bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
  void setIdleTimerDisabled(bool disabled) { idleTimerDisabled_ = disabled; }

  // Whether the program shows that it uses the network (the window says so
  // in its title). Observers hear each real change.
  bool isNetworkActivityIndicatorVisible() const { return networkActivity_.get(); }
  void setNetworkActivityIndicatorVisible(bool visible);
  ObserverList::Token observeNetworkActivityIndicator(std::function<void(bool visible)> observer);
  void removeNetworkActivityIndicatorObserver(ObserverList::Token token);

  // The status bar: a strip along the top edge of the interface, 20 points
  // thick (40 while a call is held), shown unless hidden. It stands as the
  // key window's interface does (the window turns it). Its frame is in the
  // screen's fixed upright coordinates (UIScreen bounds), so that a bar of
  // a turned interface has its thickness as its frame's width; a hidden
  // bar's frame is empty. Each change that moves the frame posts the will-
  // and did- notices above; one that does not posts nothing.
  static constexpr double kStatusBarHeight = 20;
  static constexpr double kInCallStatusBarHeight = 40;
  bool isStatusBarHidden() const { return statusBarHidden_; }
  void setStatusBarHidden(bool hidden);
  InterfaceOrientation statusBarOrientation() const { return statusBarOrientation_; }
  void setStatusBarOrientation(InterfaceOrientation orientation);
  // How long the bar takes to turn with the interface.
  double statusBarOrientationAnimationDuration() const { return 0.3; }
  double statusBarThickness() const { return statusBarThickness_; }
  void setStatusBarThickness(double thickness);
  CGRect statusBarFrame() const;
  // The frame a will- or did- notice carries (empty when absent).
  static CGRect statusBarFrameFromUserInfo(const Value& userInfo);

  // Posts UIApplicationDidReceiveMemoryWarningNotification. Nothing on
  // Linux asks for it by itself: callers (and tests) do.
  void receiveMemoryWarning();

  // Hands a URL to the delegate; false without one.
  bool openURL(const std::string& url) { return delegate_ != nullptr && delegate_->applicationOpenURL(url); }

  // Back to a new process's state, without delegate and with the status
  // bar upright and shown (tests); posts nothing.
  void reset();

 private:
  UIApplication() = default;
  // From `from` to `to`, then the delegate's `handler`, then `notification`;
  // nothing in any other state.
  void move(State from, State to, void (UIApplicationDelegate::*handler)(), const char* notification);
  // Takes the new state, between the two notices when the frame moves.
  void setStatusBar(bool hidden, InterfaceOrientation orientation, double thickness);
  // The prepared return to the foreground, on the main thread.
  void finishForeground(uint64_t preparation, const std::shared_ptr<void>& prepared);
  UIApplicationDelegate* delegate_ = nullptr;
  ForegroundPreparation prepare_;
  std::function<bool()> prepareNeeded_;
  // The pending preparation's number (0: none), the one whose thread still
  // runs (0: none), and whether an activation waits for it; the main
  // thread's.
  uint64_t preparing_ = 0, underWay_ = 0, preparations_ = 0;
  bool activeWanted_ = false;
  // Written on the main thread only; relaxed, since a reader on another
  // thread needs the state alone, nothing published with it.
  std::atomic<State> state_{State::Inactive};
  bool idleTimerDisabled_ = false;
  bool terminating_ = false;
  Observable<bool> networkActivity_{false};
  bool statusBarHidden_ = false;
  InterfaceOrientation statusBarOrientation_ = InterfaceOrientation::Portrait;
  double statusBarThickness_ = kStatusBarHeight;
};

}  // namespace plat
