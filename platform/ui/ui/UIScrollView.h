#pragma once
// A view whose content, larger than itself, moves under a dragging finger.
// The content offset is the bounds' origin, kept within the content size.
// Dragging is a pan recogniser of its own, so a drag that scrolls cancels
// the touch of whatever content view it began on.

#include <memory>

#include "ui/UIView.h"

namespace plat {

class UIPanGestureRecognizer;

class UIScrollView : public UIView {
 public:
  explicit UIScrollView(const CGRect& frame = {});

  CGSize contentSize() const { return contentSize_; }
  void setContentSize(CGSize size);
  CGPoint contentOffset() const { return bounds().origin; }
  void setContentOffset(CGPoint offset, bool animated = false);
  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool on);
  bool isDragging() const { return dragging_; }

 protected:
  virtual void didScroll();

 private:
  CGPoint clamp(CGPoint offset) const;
  CGSize contentSize_;
  bool scrollEnabled_ = true, dragging_ = false;
  CGPoint dragStart_;
  std::shared_ptr<UIPanGestureRecognizer> pan_;
};

}  // namespace plat
