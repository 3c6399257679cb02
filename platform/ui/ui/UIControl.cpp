#include "ui/UIControl.h"

namespace plat {

UIControl::UIControl(const CGRect& frame) : UIView(frame) {}

void UIControl::addTarget(const void* target, Action action, uint32_t events) {
  actions_.push_back({target, std::move(action), events});
}

void UIControl::removeTarget(const void* target, uint32_t events) {
  for (auto& e : actions_) {
    if (!target || e.target == target) e.events &= ~events;
  }
  std::erase_if(actions_, [](const Entry& e) { return e.events == 0; });
}

void UIControl::sendActionsForControlEvents(uint32_t events) {
  auto entries = actions_;  // an action may add or remove others
  auto keep = weak_from_this().lock();
  for (auto& e : entries) {
    if (e.events & events) e.action(*this);
  }
}

void UIControl::setEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  stateChanged();
}

void UIControl::setSelected(bool on) {
  if (selected_ == on) return;
  selected_ = on;
  stateChanged();
}

void UIControl::setHighlighted(bool on) {
  if (highlighted_ == on) return;
  highlighted_ = on;
  stateChanged();
}

uint32_t UIControl::state() const {
  return (highlighted_ ? kControlStateHighlighted : 0) | (enabled_ ? 0 : kControlStateDisabled) |
         (selected_ ? kControlStateSelected : 0);
}

// A disabled control still takes the touch (nothing behind it gets it) but
// does nothing with it.
void UIControl::touchesBegan(const TouchSet& touches, const UIEvent&) {
  if (!enabled_) return;
  tracking_ = inside_ = true;
  setHighlighted(true);
  uint32_t events = kControlEventTouchDown;
  if (!touches.empty() && touches.front()->tapCount() > 1) events |= kControlEventTouchDownRepeat;
  sendActionsForControlEvents(events);
}

void UIControl::touchesMoved(const TouchSet& touches, const UIEvent&) {
  if (!tracking_ || touches.empty()) return;
  bool inside = pointInside(touches.front()->locationInView(this));
  uint32_t events = inside ? kControlEventTouchDragInside : kControlEventTouchDragOutside;
  if (inside != inside_) events |= inside ? kControlEventTouchDragEnter : kControlEventTouchDragExit;
  inside_ = inside;
  setHighlighted(inside);
  sendActionsForControlEvents(events);
}

void UIControl::touchesEnded(const TouchSet& touches, const UIEvent&) {
  if (!tracking_ || touches.empty()) return;
  tracking_ = false;
  setHighlighted(false);
  bool inside = pointInside(touches.front()->locationInView(this));
  sendActionsForControlEvents(inside ? kControlEventTouchUpInside : kControlEventTouchUpOutside);
}

void UIControl::touchesCancelled(const TouchSet&, const UIEvent&) {
  if (!tracking_) return;
  tracking_ = false;
  setHighlighted(false);
  sendActionsForControlEvents(kControlEventTouchCancel);
}

}  // namespace plat
