#pragma once
// The root of a view tree: it hands touches to the views and gesture
// recognisers, holds the root view controller and knows when it must be
// drawn again. The window layer (or a test) feeds it touches in window
// coordinates, one finger at a time as a mouse gives them; a test may hold
// a second finger down beside the first.
//
// Several windows may show at once, on one screen: each is placed by its
// frame (center, bounds and transform) in the screen's coordinates, and
// windows of a higher level show above those of a lower one (an alert
// above a panel above the main window). A window shows from its making
// until it is hidden. One window at most is the key window.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/UIView.h"
#include "ui/UIViewController.h"

namespace plat {

// Window levels.
inline constexpr double kWindowLevelNormal = 0;
inline constexpr double kWindowLevelStatusBar = 1000;
inline constexpr double kWindowLevelAlert = 2000;

class UIWindow : public UIView {
 public:
  explicit UIWindow(const CGRect& frame);
  ~UIWindow() override;

  void setRootViewController(const std::shared_ptr<UIViewController>& vc);
  UIViewController* rootViewController() const { return root_.get(); }

  // The program's key window: the one made key last, until it goes away;
  // null before. makeKeyWindow calls the new key window's becomeKeyWindow
  // (after the old one's resignKeyWindow), which may hand the key on.
  void makeKeyWindow();
  // Makes it key, shows it and brings it in front of its level's windows.
  void makeKeyAndVisible();
  static UIWindow* keyWindow();
  virtual void becomeKeyWindow() {}
  virtual void resignKeyWindow() {}

  // kWindowLevelNormal unless set; a new level brings the window in front
  // of that level's windows.
  double windowLevel() const { return level_; }
  void setWindowLevel(double level);
  // Every window there is, shown or hidden, back to front: by level, and
  // within a level the one made or shown last in front.
  static const std::vector<UIWindow*>& windows();
  // The topmost shown window whose hit test takes a touch at `screen` (a
  // point in the windows' frames' coordinates), with the point in its own
  // coordinates in `inWindow`; null when none takes it.
  static UIWindow* windowTakingTouch(CGPoint screen, CGPoint* inWindow);
  // A number no other window of the process had, to tell a window from a
  // later one made at the same address.
  uint64_t serial() const { return serial_; }

  // One finger: down, moves, up (or cancelled).
  void touchDown(CGPoint p);
  void touchMove(CGPoint p);
  void touchUp(CGPoint p);
  void touchCancel();
  // A second finger down while the first is held: the recognisers watching
  // the first touch see a touch begin in an event of two touches (and the
  // first one's moves in such events until it is lifted); views hear
  // nothing of it. Nothing without a first touch.
  void secondTouchDown(CGPoint p);
  void secondTouchUp();
  bool isTouching() const { return touch_ != nullptr; }

  // Turns the interface when the root controller allows it: the window's
  // bounds take the new shape and the controller hears of it.
  void setDeviceOrientation(InterfaceOrientation o);

  // Called whenever a window's tree gains damage, starts an animation or
  // asks for a layout, and whenever windows come, go or change level:
  // whatever draws the screen schedules a frame. One for the process.
  static void setScreenFrameHandler(std::function<void()> handler);

 protected:
  void frameNeeded() override;

 private:
  void deliver(TouchPhase phase, CGPoint p);
  void settleGestures();
  // Moves the window in front of the windows of its level.
  void orderFront();

  std::shared_ptr<UIViewController> root_;
  std::shared_ptr<UITouch> touch_;
  std::weak_ptr<UIView> hitOwner_;
  UIView* hit_ = nullptr;
  std::vector<std::shared_ptr<UIGestureRecognizer>> gestures_;
  bool viewCancelled_ = false;
  // The recognisers that began or recognised on this touch.
  std::vector<const UIGestureRecognizer*> winners_;
  int touchCount_ = 0;
  CGPoint lastTapPoint_;
  double lastTapTime_ = -1;
  int lastTapCount_ = 0;
  double level_ = kWindowLevelNormal;
  uint64_t serial_ = 0;
};

}  // namespace plat
