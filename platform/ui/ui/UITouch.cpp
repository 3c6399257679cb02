/*
 * Converts a touch's window coordinates into a view's, and hands touch callbacks up the responder
 * chain until a responder overrides them or the chain ends, where they are dropped.
 */
#include "ui/UITouch.h"

#include "ui/UIView.h"

namespace plat {

CGPoint UITouch::locationInView(const UIView* view) const {
  // A null source view means root coordinates, so the view should be in the touch's own window.
  return view ? view->convertPointFromView(location_, nullptr) : location_;
}

CGPoint UITouch::previousLocationInView(const UIView* view) const {
  return view ? view->convertPointFromView(previous_, nullptr) : previous_;
}

void UIResponder::touchesBegan(const TouchSet& touches, const UIEvent& event) {
  if (UIResponder* next = nextResponder()) next->touchesBegan(touches, event);
}

void UIResponder::touchesMoved(const TouchSet& touches, const UIEvent& event) {
  if (UIResponder* next = nextResponder()) next->touchesMoved(touches, event);
}

void UIResponder::touchesEnded(const TouchSet& touches, const UIEvent& event) {
  if (UIResponder* next = nextResponder()) next->touchesEnded(touches, event);
}

void UIResponder::touchesCancelled(const TouchSet& touches, const UIEvent& event) {
  if (UIResponder* next = nextResponder()) next->touchesCancelled(touches, event);
}

}  // namespace plat
