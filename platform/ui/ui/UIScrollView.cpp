/*
 * Scrolls by moving the bounds' origin: drags, glides and calls all pass through setContentOffset,
 * which clamps, changes the bounds and reports through didScroll. A drag records its last two
 * moves so that its end can work out a speed; with paging on, that speed picks a page and a glide
 * runs there frame by frame. The count in glide_ ties each queued frame to its glide, so raising
 * it makes older frames do nothing.
 */
#include "ui/UIScrollView.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "sys/HostTime.h"
#include "ui/FrameTimer.h"
#include "ui/UIGestureRecognizer.h"

namespace plat {

namespace {

// A finger held still this long before letting go has no speed left.
constexpr double kStillAfter = 0.1;

}  // namespace

UIScrollView::UIScrollView(const CGRect& frame) : UIView(frame), pan_(std::make_shared<UIPanGestureRecognizer>()) {
  setClipsToBounds(true);
  pan_->addTarget(this, [this](UIGestureRecognizer& g) { dragged(static_cast<UIPanGestureRecognizer&>(g)); });
  addGestureRecognizer(pan_);
}

UIScrollView::~UIScrollView() = default;

void UIScrollView::dragged(UIPanGestureRecognizer& pan) {
  const GestureState state = pan.state();
  const double now = hostTimeSeconds();
  if (state == GestureState::Began) {
    ++glide_;  // a drag stops a glide where it stands
    decelerating_ = false;
    dragStart_ = contentOffset(), dragging_ = true;
    // Equal samples mean no speed: a drag that never moves the content leaves both times the same,
    // and the division at its end is skipped.
    lastOffset_ = previousOffset_ = dragStart_;
    lastMove_ = previousMove_ = now;
    if (delegate_) delegate_->scrollViewWillBeginDragging(*this);
  }
  CGPoint t = pan.translationInView(nullptr);
  // Measured from where the drag began, not added up step by step. A finger 30 points up gives t.y
  // = -30, so a start of 100 becomes 130.
  setContentOffset({dragStart_.x - t.x, dragStart_.y - t.y});
  // Only real movement is sampled. While the clamp holds the content at its end, lastMove_ grows
  // old and the speed is lost.
  if (contentOffset() != lastOffset_) {
    previousOffset_ = lastOffset_, previousMove_ = lastMove_;
    lastOffset_ = contentOffset(), lastMove_ = now;
  }
  if (state != GestureState::Ended && state != GestureState::Cancelled) return;
  dragging_ = false;
  CGPoint velocity;
  // The second test keeps dt above zero. A last step of 10 points in 0.02 s gives 500 points a
  // second, enough for a flick.
  if (now - lastMove_ < kStillAfter && lastMove_ > previousMove_) {
    const double dt = lastMove_ - previousMove_;
    velocity = {(lastOffset_.x - previousOffset_.x) / dt, (lastOffset_.y - previousOffset_.y) / dt};
  }
  const CGPoint target = paging_ ? restingOffset(velocity) : contentOffset();
  const bool glides = target != contentOffset();
  if (delegate_) delegate_->scrollViewDidEndDragging(*this, glides);
  if (glides) glideTo(target);
}

CGPoint UIScrollView::restingOffset(CGPoint velocity) const {
  const CGSize page = bounds().size;
  auto along = [](double offset, double speed, double size) {
    if (size <= 0) return offset;
    const double at = offset / size;
    // With pages of 320 and an offset of 400, at is 1.25: a forward flick rests at 640, a backward
    // flick or a slow release at 320.
    const double p = speed > kFlickSpeed ? std::ceil(at) : speed < -kFlickSpeed ? std::floor(at) : std::round(at);
    return p * size;
  };
  const CGPoint offset = contentOffset();
  return clamp({along(offset.x, velocity.x, page.width), along(offset.y, velocity.y, page.height)});
}

void UIScrollView::glideTo(CGPoint target) {
  glideFrom_ = contentOffset();
  glideTo_ = target;
  glideStart_ = hostTimeSeconds();
  decelerating_ = true;
  const uint64_t glide = ++glide_;
  if (delegate_) delegate_->scrollViewWillBeginDecelerating(*this);
  if (glide != glide_) return;  // the delegate began something else
  glideStep(glide);
}

void UIScrollView::glideStep(uint64_t glide) {
  std::weak_ptr<UIView> weak = weak_from_this();
  if (weak.expired()) {
    // Not held by a shared pointer, so no later frame may reach it: rest now.
    setContentOffset(glideTo_);
    decelerating_ = false;
    if (delegate_) delegate_->scrollViewDidEndDecelerating(*this);
    return;
  }
  // The queued frame holds the view weakly, so a glide does not keep it alive; once locked, the
  // view lasts until the step and its callbacks are done.
  FrameTimer::main().callOnNextFrame([weak, glide] {
    auto view = std::static_pointer_cast<UIScrollView>(weak.lock());
    if (!view || view->glide_ != glide) return;
    // Progress follows the clock, not a count of frames, so a late frame jumps ahead. Halfway
    // through the time, k is 1 - 0.125 = 0.875 of the way.
    const double t = std::min(1.0, (hostTimeSeconds() - view->glideStart_) / kPagingGlide);
    const double k = 1 - std::pow(1 - t, 3);  // eases out
    const CGPoint from = view->glideFrom_, to = view->glideTo_;
    // The last step uses the target itself, so rounding cannot leave the view just off its page.
    view->setContentOffset(t >= 1 ? to : CGPoint{from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k});
    if (view->glide_ != glide) return;  // a scroll callback began something else
    if (t < 1) {
      view->glideStep(glide);
      return;
    }
    view->decelerating_ = false;
    if (view->delegate_) view->delegate_->scrollViewDidEndDecelerating(*view);
  });
}

void UIScrollView::flashScrollIndicators() {
  ++indicatorFlashes_;
  constexpr double kThickness = 3, kInset = 2;
  const CGRect b = bounds();
  std::vector<CGRect> bars;
  if (contentSize_.height > b.height() && b.height() > 0) {
    // A view 480 high over content of 960 gets a bar of 480 * 480 / 960 - 4 = 236. The free track
    // is then 240, and an offset of 240, half of the range, puts the bar 120 down it.
    const double length = std::max(kThickness, b.height() * b.height() / contentSize_.height - 2 * kInset);
    const double along = (b.height() - 2 * kInset - length) * (b.minY() / (contentSize_.height - b.height()));
    bars.push_back({b.maxX() - kThickness - kInset, b.minY() + kInset + along, kThickness, length});
  }
  if (contentSize_.width > b.width() && b.width() > 0) {
    const double length = std::max(kThickness, b.width() * b.width() / contentSize_.width - 2 * kInset);
    const double along = (b.width() - 2 * kInset - length) * (b.minX() / (contentSize_.width - b.width()));
    bars.push_back({b.minX() + kInset + along, b.maxY() - kThickness - kInset, length, kThickness});
  }
  for (const CGRect& frame : bars) {
    auto bar = std::make_shared<UIView>(frame);
    bar->setUserInteractionEnabled(false);
    bar->setBackgroundColor(Color::white(0, 0.5));
    bar->layer().setCornerRadius(kThickness / 2);
    addSubview(bar);
    UIView::animateWithDuration(
        0.3, 0.5, AnimationCurve::EaseOut, [&bar] { bar->setAlpha(0); },
        [bar](bool) { bar->removeFromSuperview(); });
  }
}

void UIScrollView::setContentSize(CGSize size) {
  contentSize_ = size;
  // Setting the same offset again runs it through the clamp, which pulls the view back when the
  // content has shrunk.
  setContentOffset(contentOffset());
}

CGPoint UIScrollView::clamp(CGPoint p) const {
  CGSize b = bounds().size;
  // The inner max keeps the upper limit from falling below zero, which std::clamp does not allow;
  // content smaller than the view stays at 0.
  return {std::clamp(p.x, 0.0, std::max(0.0, contentSize_.width - b.width)),
          std::clamp(p.y, 0.0, std::max(0.0, contentSize_.height - b.height))};
}

void UIScrollView::setContentOffset(CGPoint offset, bool animated) {
  offset = clamp(offset);
  // Compared after clamping, so pushing past an end reports no scroll.
  if (offset == contentOffset()) return;
  CGRect b{offset, bounds().size};
  if (animated) {
    UIView::animateWithDuration(0.3, [&] { setBounds(b); });
  } else {
    setBounds(b);
  }
  didScroll();
}

void UIScrollView::scrollRectToVisible(const CGRect& rect, bool animated) {
  const CGRect b = bounds();
  auto along = [](double offset, double size, double from, double length) {
    if (length > size || from < offset) return from;
    // Past the far end, the rect's end is lined up with the view's: size 480, offset 100 and a
    // rect from 500 to 700 give 220.
    if (from + length > offset + size) return from + length - size;
    return offset;
  };
  setContentOffset({along(b.minX(), b.width(), rect.minX(), rect.width()),
                    along(b.minY(), b.height(), rect.minY(), rect.height())},
                   animated);
}

void UIScrollView::boundsSizeDidChange(CGSize) {
  // A view grown past the end of its content shows the content's end, not
  // blank space.
  setContentOffset(contentOffset());
}

void UIScrollView::setScrollEnabled(bool on) {
  scrollEnabled_ = on;
  pan_->setEnabled(on);
}

void UIScrollView::didScroll() {
  // Each scroll asks for a layout; subclasses that place their content by the visible area depend
  // on it.
  setNeedsLayout();
  if (delegate_) delegate_->scrollViewDidScroll(*this);
}

}  // namespace plat
