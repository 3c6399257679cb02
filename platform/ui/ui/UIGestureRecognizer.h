#pragma once
// Gesture recognisers: tap, pan, swipe and long press.
//
// A recogniser attached to a view sees the touches of that view and its
// descendants before the view that was hit. When it recognises its gesture
// (or, for pan and long press, begins one) the others watching the same
// touch fail, and, with cancelsTouchesInView, the hit view is told the
// touch was cancelled and hears no more of it, unless a delegate of either
// lets the two recognise together. Actions run on the main thread as the
// state changes.

#include <functional>
#include <memory>
#include <vector>

#include "graphics/Geometry.h"
#include "ui/UITouch.h"

namespace plat {

class UIView;
class UIGestureRecognizer;

// Asked by the window when one of two recognisers watching a touch begins
// or recognises: true lets the other go on (both recognise). Either
// recogniser's delegate may allow it.
class UIGestureRecognizerDelegate {
 public:
  virtual ~UIGestureRecognizerDelegate() = default;
  virtual bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer& /*g*/,
                                                                                   UIGestureRecognizer& /*other*/) {
    return false;
  }
};

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };

class UIGestureRecognizer {
 public:
  using Action = std::function<void(UIGestureRecognizer&)>;

  virtual ~UIGestureRecognizer() = default;

  void addTarget(const void* target, Action action);
  void removeTarget(const void* target);

  GestureState state() const { return state_; }
  UIView* view() const { return view_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool cancelsTouchesInView() const { return cancelsTouches_; }
  void setCancelsTouchesInView(bool on) { cancelsTouches_ = on; }
  // Not owned; null for none.
  UIGestureRecognizerDelegate* delegate() const { return delegate_; }
  void setDelegate(UIGestureRecognizerDelegate* delegate) { delegate_ = delegate; }
  // Whether either delegate lets the two recognise together.
  static bool recognizeSimultaneously(UIGestureRecognizer& a, UIGestureRecognizer& b);
  // The number of fingers down in the event being delivered: 1, or 2
  // while a second finger is held (UIWindow::secondTouchDown).
  int numberOfTouchesInEvent() const { return eventTouches_; }
  void setNumberOfTouchesInEvent(int touches) { eventTouches_ = touches; }
  // The touch's position in the view (the window when null).
  CGPoint locationInView(const UIView* view) const;

  // Called by the window.
  virtual void touchesBegan(const UITouch& touch) = 0;
  virtual void touchesMoved(const UITouch& touch) = 0;
  virtual void touchesEnded(const UITouch& touch) = 0;
  virtual void touchesCancelled(const UITouch& touch);
  // Back to Possible once every touch has ended.
  virtual void reset();
  void attach(UIView* view) { view_ = view; }

 protected:
  void setState(GestureState state);
  CGPoint location_;  // window coordinates of the last touch seen

 private:
  struct Target {
    const void* target;
    Action action;
  };
  UIView* view_ = nullptr;
  GestureState state_ = GestureState::Possible;
  bool enabled_ = true, cancelsTouches_ = true;
  int eventTouches_ = 1;
  UIGestureRecognizerDelegate* delegate_ = nullptr;
  std::vector<Target> targets_;
};

class UITapGestureRecognizer : public UIGestureRecognizer {
 public:
  int numberOfTapsRequired() const { return taps_; }
  void setNumberOfTapsRequired(int taps) { taps_ = taps; }
  void touchesBegan(const UITouch& touch) override;
  void touchesMoved(const UITouch& touch) override;
  void touchesEnded(const UITouch& touch) override;

 private:
  int taps_ = 1;
  CGPoint start_;
};

class UIPanGestureRecognizer : public UIGestureRecognizer {
 public:
  // Movement since the gesture began, in the view's coordinates.
  CGPoint translationInView(const UIView* view) const;
  void touchesBegan(const UITouch& touch) override;
  void touchesMoved(const UITouch& touch) override;
  void touchesEnded(const UITouch& touch) override;

 private:
  CGPoint start_;
};

class UISwipeGestureRecognizer : public UIGestureRecognizer {
 public:
  enum Direction { Right = 1, Left = 2, Up = 4, Down = 8 };
  int direction() const { return direction_; }
  void setDirection(int mask) { direction_ = mask; }
  void touchesBegan(const UITouch& touch) override;
  void touchesMoved(const UITouch& touch) override;
  void touchesEnded(const UITouch& touch) override;

 private:
  int direction_ = Right;
  CGPoint start_;
  double startTime_ = 0;
};

class UILongPressGestureRecognizer : public UIGestureRecognizer {
 public:
  ~UILongPressGestureRecognizer() override;
  double minimumPressDuration() const { return minimum_; }
  void setMinimumPressDuration(double seconds) { minimum_ = seconds; }
  void touchesBegan(const UITouch& touch) override;
  void touchesMoved(const UITouch& touch) override;
  void touchesEnded(const UITouch& touch) override;
  void reset() override;

 private:
  void stopTimer();
  double minimum_ = 0.5;
  CGPoint start_;
  std::shared_ptr<class Timer> timer_;
};

}  // namespace plat
