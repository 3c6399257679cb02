#pragma once
// A control: tracks a touch and sends actions for control events.

#include <cstdint>
#include <functional>
#include <vector>

#include "ui/UIView.h"

namespace plat {

// Control events, combinable as a mask.
inline constexpr uint32_t kControlEventTouchDown = 1u << 0;
inline constexpr uint32_t kControlEventTouchDownRepeat = 1u << 1;
inline constexpr uint32_t kControlEventTouchDragInside = 1u << 2;
inline constexpr uint32_t kControlEventTouchDragOutside = 1u << 3;
inline constexpr uint32_t kControlEventTouchDragEnter = 1u << 4;
inline constexpr uint32_t kControlEventTouchDragExit = 1u << 5;
inline constexpr uint32_t kControlEventTouchUpInside = 1u << 6;
inline constexpr uint32_t kControlEventTouchUpOutside = 1u << 7;
inline constexpr uint32_t kControlEventTouchCancel = 1u << 8;
inline constexpr uint32_t kControlEventValueChanged = 1u << 12;

// Control states, combinable; Normal is none of the others.
inline constexpr uint32_t kControlStateNormal = 0;
inline constexpr uint32_t kControlStateHighlighted = 1u << 0;
inline constexpr uint32_t kControlStateDisabled = 1u << 1;
inline constexpr uint32_t kControlStateSelected = 1u << 2;

class UIControl : public UIView {
 public:
  using Action = std::function<void(UIControl& sender)>;
  explicit UIControl(const CGRect& frame = {});

  // The target only identifies the action for removal (compared by identity).
  void addTarget(const void* target, Action action, uint32_t events);
  // Removes the target's actions for the events (a null target: everyone's).
  void removeTarget(const void* target, uint32_t events);
  void sendActionsForControlEvents(uint32_t events);

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool on);
  bool isSelected() const { return selected_; }
  void setSelected(bool on);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool on);
  uint32_t state() const;
  bool isTracking() const { return tracking_; }

  void touchesBegan(const TouchSet& touches, const UIEvent& event) override;
  void touchesMoved(const TouchSet& touches, const UIEvent& event) override;
  void touchesEnded(const TouchSet& touches, const UIEvent& event) override;
  void touchesCancelled(const TouchSet& touches, const UIEvent& event) override;

 protected:
  virtual void stateChanged() { setNeedsDisplay(); }

 private:
  struct Entry {
    const void* target;
    Action action;
    uint32_t events;
  };
  std::vector<Entry> actions_;
  bool enabled_ = true, selected_ = false, highlighted_ = false, tracking_ = false, inside_ = false;
};

}  // namespace plat
