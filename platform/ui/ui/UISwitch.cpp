/*
 * Flips its state when a touch ends inside it while enabled, then reports the change. The drawing
 * depends on that state alone, and setOn leaves its second argument unused.
 */
#include "ui/UISwitch.h"

#include "graphics/GraphicsContext.h"
#include "ui/UITouch.h"

namespace plat {

UISwitch::UISwitch(const CGRect& frame) : UIControl({frame.origin, kSize}) {}

void UISwitch::setOn(bool on, bool) {
  on_ = on;
  setNeedsDisplay();
}

void UISwitch::touchesEnded(const TouchSet& touches, const UIEvent& event) {
  const bool inside = !touches.empty() && pointInside(touches.front()->locationInView(this));
  UIControl::touchesEnded(touches, event);
  if (!inside || !isEnabled()) return;
  // The state changes before the action goes out, so a handler that reads isOn sees the new value.
  setOn(!on_);
  sendActionsForControlEvents(kControlEventValueChanged);
}

void UISwitch::drawRect(GraphicsContext& ctx, const CGRect&) {
  CGRect b = bounds().insetBy(1, 1);
  const double r = b.height() / 2;
  ctx.addRoundedRect(b, r);
  ctx.setFillColor(on_ ? Color::rgb255(76, 217, 100) : Color::white(0.9));
  ctx.fillPath();
  // At 51 x 31 the body is 49 x 29 and the knob 27 wide; its left edge is at 2 when off and at 50
  // - 27 - 1 = 22 when on.
  const double knob = b.height() - 2;
  CGRect k{on_ ? b.maxX() - knob - 1 : b.minX() + 1, b.minY() + 1, knob, knob};
  ctx.setFillColor(Color::white(1));
  ctx.fillEllipseInRect(k);
  ctx.setStrokeColor(Color::white(0.75));
  ctx.setLineWidth(0.5);
  ctx.addEllipseInRect(k);
  ctx.strokePath();
}

}  // namespace plat
