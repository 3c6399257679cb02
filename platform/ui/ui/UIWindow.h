#pragma once
// The root of a view tree: it hands touches to the views and gesture
// recognisers, holds the root view controller and knows when it must be
// drawn again. The window layer (or a test) feeds it touches in window
// coordinates, one finger at a time as a mouse gives them.

#include <functional>
#include <memory>
#include <vector>

#include "ui/UIView.h"
#include "ui/UIViewController.h"

namespace plat {

class UIWindow : public UIView {
 public:
  explicit UIWindow(const CGRect& frame);
  ~UIWindow() override;

  void setRootViewController(const std::shared_ptr<UIViewController>& vc);
  UIViewController* rootViewController() const { return root_.get(); }

  // The program's key window: the one shown last with makeKeyAndVisible,
  // until it goes away; null before.
  void makeKeyAndVisible();
  static UIWindow* keyWindow();

  // One finger: down, moves, up (or cancelled).
  void touchDown(CGPoint p);
  void touchMove(CGPoint p);
  void touchUp(CGPoint p);
  void touchCancel();
  bool isTouching() const { return touch_ != nullptr; }

  // Turns the interface when the root controller allows it: the window's
  // bounds take the new shape and the controller hears of it.
  void setDeviceOrientation(InterfaceOrientation o);

  // Called whenever the tree gains damage, starts an animation or asks
  // for a layout: whatever draws the window schedules a frame.
  void setFrameHandler(std::function<void()> handler) { frameHandler_ = std::move(handler); }

 protected:
  void frameNeeded() override {
    if (frameHandler_) frameHandler_();
  }

 private:
  void deliver(TouchPhase phase, CGPoint p);
  void settleGestures();

  std::shared_ptr<UIViewController> root_;
  std::shared_ptr<UITouch> touch_;
  std::weak_ptr<UIView> hitOwner_;
  UIView* hit_ = nullptr;
  std::vector<std::shared_ptr<UIGestureRecognizer>> gestures_;
  bool viewCancelled_ = false;
  bool gestureWon_ = false;
  CGPoint lastTapPoint_;
  double lastTapTime_ = -1;
  int lastTapCount_ = 0;
  std::function<void()> frameHandler_;
};

}  // namespace plat
