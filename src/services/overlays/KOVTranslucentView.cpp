/*
 * Keeps a toolbar and a colour layer in a container at the bottom of the view's subviews and hides
 * that container from callers. `createUI` builds the layers, and `initComplete_` then switches the
 * replaced methods from plain UIView behaviour to their own. From there on, background colours go
 * to the layer above the bar while the glass is on, and to the view itself while it is off. Calls
 * that must reach the real list or the real background are qualified with UIView.
 */
#include "services/overlays/KOVTranslucentView.h"

#include <algorithm>

#include "ui/UIToolbar.h"

using plat::CGRect;
using plat::CGSize;
using plat::Color;

KOVTranslucentView::KOVTranslucentView(const CGRect& frame) : UIView(frame) { createUI(); }

KOVTranslucentView::~KOVTranslucentView() = default;

void KOVTranslucentView::createUI() {
  // Saved before the view's own background is cleared below; the colour layer starts with it.
  ilColorBG_ = backgroundColor();
  ilDefaultColorBG_.reset();
  translucent_ = true;
  translucentAlpha_ = 1.0;
  const CGRect b = bounds();

  // The outer container follows the view's bounds and clips to them. The inner one only grows, so
  // after a shrink the outer clip is what trims the glass.
  nonexistentSubview_ = std::make_shared<plat::UIView>(b);
  nonexistentSubview_->setClipsToBounds(true);
  toolbarContainerClipView_ = std::make_shared<plat::UIView>(b);
  toolbarContainerClipView_->setClipsToBounds(true);
  // The bar's top edge (its hairline) sits just outside the glass.
  toolBarBG_ = std::make_shared<plat::UIToolbar>(CGRect{b.minX(), b.minY() - 1, b.width(), b.height() + 1});
  toolBarBG_->setTranslucent(true);
  overlayBackgroundView_ = std::make_shared<plat::UIView>(b);
  overlayBackgroundView_->setBackgroundColor(ilColorBG_);
  toolbarContainerClipView_->addSubview(toolBarBG_);
  // Added after the bar, so the colour lies over the glass.
  toolbarContainerClipView_->addSubview(overlayBackgroundView_);
  nonexistentSubview_->addSubview(toolbarContainerClipView_);
  UIView::insertSubview(nonexistentSubview_, 0);

  UIView::setBackgroundColor(Color::clear());
  // Set last: from now on callers' indices are shifted by one, which is right only once the
  // container sits at index 0.
  initComplete_ = true;
}

void KOVTranslucentView::setBackgroundColor(const Color& color) {
  if (!initComplete_) return UIView::setBackgroundColor(color);
  ilColorBG_ = color;
  if (translucent_) {
    overlayBackgroundView_->setBackgroundColor(color);
    // The view's own background must stay clear, or it would show through the glass from behind.
    UIView::setBackgroundColor(Color::clear());
  } else {
    UIView::setBackgroundColor(color);
  }
}

void KOVTranslucentView::setTranslucent(bool on) {
  translucent_ = on;
  toolBarBG_->setTranslucent(on);
  if (on) {
    toolBarBG_->setHidden(false);
    // The bar has to take its tint before the next line, because that call stores the clear colour
    // in `ilColorBG_`.
    toolBarBG_->setBarTintColor(ilColorBG_);
    setBackgroundColor(Color::clear());
  } else {
    toolBarBG_->setHidden(true);
    setBackgroundColor(ilColorBG_);
  }
}

void KOVTranslucentView::setTranslucentAlpha(double alpha) {
  // 1.7 becomes 1 and -0.2 becomes 0. Only the bar fades; the colour layer above it keeps its own
  // opacity.
  translucentAlpha_ = std::clamp(alpha, 0.0, 1.0);
  toolBarBG_->setAlpha(translucentAlpha_);
}

int64_t KOVTranslucentView::translucentStyle() const { return toolBarBG_->barStyle(); }

void KOVTranslucentView::setTranslucentStyle(int64_t style) { toolBarBG_->setBarStyle(style); }

void KOVTranslucentView::setTranslucentTintColor(std::optional<Color> tint) {
  tint_ = tint;
  // `tint_` keeps the colour as given, even a clear one, while the bar gets the fallback in its
  // place.
  toolBarBG_->setBarTintColor(isItClearColor(tint) ? ilDefaultColorBG_ : tint);
}

bool KOVTranslucentView::isItClearColor(const std::optional<Color>& color) {
  // An exact test of the four components: white at alpha 0 is not clear here, since its red is 1.
  return !color || (color->r == 0 && color->g == 0 && color->b == 0 && color->a == 0);
}

void KOVTranslucentView::boundsSizeDidChange(CGSize) {
  if (!initComplete_) return;
  // The glass container only grows; the glass and the colour above it grow
  // with it.
  const CGRect b = bounds();
  const CGRect old = toolbarContainerClipView_->frame();
  // From 100 by 50 to 200 by 40 the container becomes 200 by 50, so `dw` is 100 and `dh` 0. Adding
  // the differences, not setting sizes, keeps the bar's extra point: it goes from 100 by 51 to 200
  // by 51.
  const double w = std::max(old.width(), b.width()), h = std::max(old.height(), b.height());
  const double dw = w - old.width(), dh = h - old.height();
  toolbarContainerClipView_->setFrame({0, 0, w, h});
  for (const auto& glass : {std::static_pointer_cast<plat::UIView>(toolBarBG_), overlayBackgroundView_}) {
    const CGRect f = glass->frame();
    glass->setFrame({f.minX(), f.minY(), f.width() + dw, f.height() + dh});
  }
  nonexistentSubview_->setFrame(b);
}

std::vector<std::shared_ptr<plat::UIView>> KOVTranslucentView::subviews() const {
  const auto& all = UIView::subviews();
  // The first entry is dropped only when it really is the container; otherwise the list is
  // returned whole.
  if (!initComplete_ || all.empty() || all.front() != nonexistentSubview_) return all;
  return {all.begin() + 1, all.end()};
}

void KOVTranslucentView::insertSubview(const std::shared_ptr<plat::UIView>& view, size_t index) {
  // A caller's index 0 is index 1 in the real list, just above the container.
  UIView::insertSubview(view, initComplete_ ? index + 1 : index);
}

void KOVTranslucentView::exchangeSubviewAtIndex(size_t a, size_t b) {
  if (!initComplete_) return UIView::exchangeSubviewAtIndex(a, b);
  UIView::exchangeSubviewAtIndex(a + 1, b + 1);
}

void KOVTranslucentView::sendSubviewToBack(const plat::UIView* view) {
  if (!initComplete_) return UIView::sendSubviewToBack(view);
  // Just above the hidden container, which stays at the bottom.
  const auto& all = UIView::subviews();
  auto it = std::find_if(all.begin(), all.end(), [&](const auto& v) { return v.get() == view; });
  // A view that is not a direct subview, or the container itself, is left where it is.
  if (it == all.end() || *it == nonexistentSubview_) return;
  // A copy, because `it` points into the list that the insertion is about to rearrange.
  std::shared_ptr<plat::UIView> keep = *it;
  // Index 1 of the real list; this class's own `insertSubview` would shift it to 2.
  UIView::insertSubview(keep, 1);
}
