#include "ui/UIScrollView.h"

#include <algorithm>

#include "ui/UIGestureRecognizer.h"

namespace plat {

UIScrollView::UIScrollView(const CGRect& frame) : UIView(frame), pan_(std::make_shared<UIPanGestureRecognizer>()) {
  setClipsToBounds(true);
  pan_->addTarget(this, [this](UIGestureRecognizer& g) {
    auto& pan = static_cast<UIPanGestureRecognizer&>(g);
    if (g.state() == GestureState::Began) dragStart_ = contentOffset(), dragging_ = true;
    CGPoint t = pan.translationInView(nullptr);
    setContentOffset({dragStart_.x - t.x, dragStart_.y - t.y});
    if (g.state() == GestureState::Ended || g.state() == GestureState::Cancelled) dragging_ = false;
  });
  addGestureRecognizer(pan_);
}

void UIScrollView::setContentSize(CGSize size) {
  contentSize_ = size;
  setContentOffset(contentOffset());
}

CGPoint UIScrollView::clamp(CGPoint p) const {
  CGSize b = bounds().size;
  return {std::clamp(p.x, 0.0, std::max(0.0, contentSize_.width - b.width)),
          std::clamp(p.y, 0.0, std::max(0.0, contentSize_.height - b.height))};
}

void UIScrollView::setContentOffset(CGPoint offset, bool animated) {
  offset = clamp(offset);
  if (offset == contentOffset()) return;
  CGRect b{offset, bounds().size};
  if (animated) {
    UIView::animateWithDuration(0.3, [&] { setBounds(b); });
  } else {
    setBounds(b);
  }
  didScroll();
}

void UIScrollView::setScrollEnabled(bool on) {
  scrollEnabled_ = on;
  pan_->setEnabled(on);
}

void UIScrollView::didScroll() {
  setNeedsLayout();
}

}  // namespace plat
