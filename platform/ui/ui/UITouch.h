#pragma once
// Touches and the events that carry them, as the window hands them out.

#include <memory>
#include <vector>

#include "graphics/Geometry.h"

namespace plat {

class UIView;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

class UITouch {
 public:
  // Where the touch is and was, in the coordinates of `view` (the window's
  // when null).
  CGPoint locationInView(const UIView* view) const;
  CGPoint previousLocationInView(const UIView* view) const;
  TouchPhase phase() const { return phase_; }
  // 1 for a first touch, 2 for a second within a short time and distance, …
  int tapCount() const { return tapCount_; }
  double timestamp() const { return timestamp_; }
  // The view the touch began in; it keeps receiving the touch.
  UIView* view() const { return view_; }

 private:
  friend class UIWindow;
  UIView* window_ = nullptr;
  UIView* view_ = nullptr;
  CGPoint location_, previous_;  // window coordinates
  TouchPhase phase_ = TouchPhase::Began;
  int tapCount_ = 1;
  double timestamp_ = 0;
};

using TouchSet = std::vector<std::shared_ptr<UITouch>>;

class UIEvent {
 public:
  explicit UIEvent(TouchSet all) : all_(std::move(all)) {}
  const TouchSet& allTouches() const { return all_; }
  double timestamp() const { return all_.empty() ? 0 : all_.front()->timestamp(); }

 private:
  TouchSet all_;
};

// What receives touches: views and view controllers. Each default passes
// the touches on to the next responder.
class UIResponder {
 public:
  virtual ~UIResponder() = default;
  virtual UIResponder* nextResponder() const { return nullptr; }
  virtual void touchesBegan(const TouchSet& touches, const UIEvent& event);
  virtual void touchesMoved(const TouchSet& touches, const UIEvent& event);
  virtual void touchesEnded(const TouchSet& touches, const UIEvent& event);
  virtual void touchesCancelled(const TouchSet& touches, const UIEvent& event);
};

}  // namespace plat
