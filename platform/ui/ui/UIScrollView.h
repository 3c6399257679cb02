#pragma once
// A view whose content, larger than itself, moves under a dragging finger.
// The content offset is the bounds' origin, kept within the content size,
// also when the view's size or the content's size changes.
// Dragging is a pan recogniser of its own, so a drag that scrolls cancels
// the touch of whatever content view it began on.
//
// A paging scroll view comes to rest on a multiple of its size: letting go
// of a drag glides (decelerates) to the nearest page, or to the next one in
// the direction of a flick, one step of the frame timer at a time, each
// step a scroll. A drag let go exactly on a page does not decelerate. A
// scroll view without paging stops where the finger leaves it.

#include <cstdint>
#include <memory>

#include "ui/UIView.h"

namespace plat {

class UIPanGestureRecognizer;
class UIScrollView;

// What a scroll view tells its delegate, on the main thread.
class UIScrollViewDelegate {
 public:
  virtual ~UIScrollViewDelegate() = default;
  // The content offset changed (by a drag, a deceleration step or a call).
  virtual void scrollViewDidScroll(UIScrollView&) {}
  virtual void scrollViewWillBeginDragging(UIScrollView&) {}
  // The finger left; `willDecelerate` says whether a glide follows.
  virtual void scrollViewDidEndDragging(UIScrollView&, bool /*willDecelerate*/) {}
  virtual void scrollViewWillBeginDecelerating(UIScrollView&) {}
  // The glide came to rest (not called when a new drag stops it).
  virtual void scrollViewDidEndDecelerating(UIScrollView&) {}
};

class UIScrollView : public UIView {
 public:
  // How long a paging glide takes, and the finger speed (points a second)
  // above which letting go turns to the next page in its direction.
  static constexpr double kPagingGlide = 0.3, kFlickSpeed = 300;

  explicit UIScrollView(const CGRect& frame = {});
  ~UIScrollView() override;

  CGSize contentSize() const { return contentSize_; }
  void setContentSize(CGSize size);
  CGPoint contentOffset() const { return bounds().origin; }
  void setContentOffset(CGPoint offset, bool animated = false);
  // Scrolls as little as needed to bring `rect` (content coordinates) into
  // sight; a rect taller or wider than the view shows its top or left part.
  void scrollRectToVisible(const CGRect& rect, bool animated);
  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool on);
  bool isPagingEnabled() const { return paging_; }
  void setPagingEnabled(bool on) { paging_ = on; }
  // Shows the scroll indicators for a moment: a thin dark bar along the
  // right side when the content is taller than the view, along the bottom
  // when it is wider, each as long as the share of the content in view;
  // they fade out after 0.5 s.
  void flashScrollIndicators();
  // How often the indicators were flashed.
  uint64_t scrollIndicatorFlashes() const { return indicatorFlashes_; }
  bool isDragging() const { return dragging_; }
  bool isDecelerating() const { return decelerating_; }
  // Not owned; it must outlive the scroll view or be cleared.
  UIScrollViewDelegate* delegate() const { return delegate_; }
  void setDelegate(UIScrollViewDelegate* delegate) { delegate_ = delegate; }

 protected:
  virtual void didScroll();
  void boundsSizeDidChange(CGSize old) override;

 private:
  CGPoint clamp(CGPoint offset) const;
  void dragged(UIPanGestureRecognizer& pan);
  // The page to rest on after a drag let go with `velocity`.
  CGPoint restingOffset(CGPoint velocity) const;
  void glideTo(CGPoint target);
  void glideStep(uint64_t glide);

  CGSize contentSize_;
  bool scrollEnabled_ = true, dragging_ = false, paging_ = false, decelerating_ = false;
  CGPoint dragStart_;
  // The last two offsets a drag moved to, with their host times: the
  // finger's speed when it lets go.
  CGPoint lastOffset_, previousOffset_;
  double lastMove_ = 0, previousMove_ = 0;
  // The glide under way: from, to, its start, and a count that ends a
  // glide's steps once another begins or a drag stops it.
  CGPoint glideFrom_, glideTo_;
  double glideStart_ = 0;
  uint64_t glide_ = 0;
  UIScrollViewDelegate* delegate_ = nullptr;
  uint64_t indicatorFlashes_ = 0;
  std::shared_ptr<UIPanGestureRecognizer> pan_;
};

}  // namespace plat
