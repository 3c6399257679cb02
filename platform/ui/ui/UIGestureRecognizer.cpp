#include "ui/UIGestureRecognizer.h"

#include <algorithm>
#include <cmath>

#include "foundation/Timer.h"
#include "ui/UIView.h"

namespace plat {

namespace {

// How far a finger may wander and still tap or press, and how far and fast
// it must go to swipe.
constexpr double kSlop = 10;
constexpr double kSwipeDistance = 50;
constexpr double kSwipeTime = 0.5;

double distance(CGPoint a, CGPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

void UIGestureRecognizer::addTarget(const void* target, Action action) {
  targets_.push_back({target, std::move(action)});
}

void UIGestureRecognizer::removeTarget(const void* target) {
  std::erase_if(targets_, [&](const Target& t) { return t.target == target; });
}

CGPoint UIGestureRecognizer::locationInView(const UIView* view) const {
  return view ? view->convertPointFromView(location_, nullptr) : location_;
}

void UIGestureRecognizer::setState(GestureState state) {
  state_ = state;
  if (state == GestureState::Failed || state == GestureState::Possible) return;
  auto targets = targets_;  // an action may change the list
  for (auto& t : targets) t.action(*this);
}

bool UIGestureRecognizer::recognizeSimultaneously(UIGestureRecognizer& a, UIGestureRecognizer& b) {
  return (a.delegate_ && a.delegate_->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(a, b)) ||
         (b.delegate_ && b.delegate_->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(b, a));
}

void UIGestureRecognizer::touchesCancelled(const UITouch&) {
  if (state_ == GestureState::Began || state_ == GestureState::Changed) {
    setState(GestureState::Cancelled);
  } else {
    setState(GestureState::Failed);
  }
}

void UIGestureRecognizer::reset() { state_ = GestureState::Possible; }

// --- Tap

void UITapGestureRecognizer::touchesBegan(const UITouch& touch) {
  location_ = touch.locationInView(nullptr);
  start_ = location_;
}

void UITapGestureRecognizer::touchesMoved(const UITouch& touch) {
  location_ = touch.locationInView(nullptr);
  if (distance(location_, start_) > kSlop) setState(GestureState::Failed);
}

void UITapGestureRecognizer::touchesEnded(const UITouch& touch) {
  location_ = touch.locationInView(nullptr);
  if (state() != GestureState::Possible) return;
  if (distance(location_, start_) > kSlop) {
    setState(GestureState::Failed);
  } else if (touch.tapCount() == taps_) {
    setState(GestureState::Ended);
  }
}

// --- Pan

CGPoint UIPanGestureRecognizer::translationInView(const UIView* view) const {
  CGPoint a = view ? view->convertPointFromView(start_, nullptr) : start_;
  CGPoint b = locationInView(view);
  return {b.x - a.x, b.y - a.y};
}

void UIPanGestureRecognizer::touchesBegan(const UITouch& touch) {
  location_ = start_ = touch.locationInView(nullptr);
}

void UIPanGestureRecognizer::touchesMoved(const UITouch& touch) {
  location_ = touch.locationInView(nullptr);
  if (state() == GestureState::Possible) {
    if (distance(location_, start_) > kSlop) setState(GestureState::Began);
  } else if (state() == GestureState::Began || state() == GestureState::Changed) {
    setState(GestureState::Changed);
  }
}

void UIPanGestureRecognizer::touchesEnded(const UITouch& touch) {
  location_ = touch.locationInView(nullptr);
  if (state() == GestureState::Began || state() == GestureState::Changed) {
    setState(GestureState::Ended);
  } else {
    setState(GestureState::Failed);
  }
}

// --- Swipe

void UISwipeGestureRecognizer::touchesBegan(const UITouch& touch) {
  location_ = start_ = touch.locationInView(nullptr);
  startTime_ = touch.timestamp();
}

void UISwipeGestureRecognizer::touchesMoved(const UITouch& touch) {
  location_ = touch.locationInView(nullptr);
  if (state() != GestureState::Possible) return;
  if (touch.timestamp() - startTime_ > kSwipeTime) return setState(GestureState::Failed);
  double dx = location_.x - start_.x, dy = location_.y - start_.y;
  int moved = std::fabs(dx) >= std::fabs(dy) ? (dx > 0 ? Right : Left) : (dy > 0 ? Down : Up);
  double length = std::max(std::fabs(dx), std::fabs(dy));
  if (length < kSwipeDistance) return;
  setState((direction_ & moved) ? GestureState::Ended : GestureState::Failed);
}

void UISwipeGestureRecognizer::touchesEnded(const UITouch& touch) {
  touchesMoved(touch);
  if (state() == GestureState::Possible) setState(GestureState::Failed);
}

// --- Long press

UILongPressGestureRecognizer::~UILongPressGestureRecognizer() { stopTimer(); }

void UILongPressGestureRecognizer::stopTimer() {
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void UILongPressGestureRecognizer::touchesBegan(const UITouch& touch) {
  location_ = start_ = touch.locationInView(nullptr);
  stopTimer();
  timer_ = Timer::schedule(minimum_, false, [this](Timer&) {
    timer_.reset();
    if (state() == GestureState::Possible) setState(GestureState::Began);
  });
}

void UILongPressGestureRecognizer::touchesMoved(const UITouch& touch) {
  location_ = touch.locationInView(nullptr);
  if (state() == GestureState::Possible) {
    if (distance(location_, start_) > kSlop) {
      stopTimer();
      setState(GestureState::Failed);
    }
  } else if (state() == GestureState::Began || state() == GestureState::Changed) {
    setState(GestureState::Changed);
  }
}

void UILongPressGestureRecognizer::touchesEnded(const UITouch& touch) {
  location_ = touch.locationInView(nullptr);
  stopTimer();
  if (state() == GestureState::Began || state() == GestureState::Changed) {
    setState(GestureState::Ended);
  } else {
    setState(GestureState::Failed);
  }
}

void UILongPressGestureRecognizer::reset() {
  stopTimer();
  UIGestureRecognizer::reset();
}

}  // namespace plat
