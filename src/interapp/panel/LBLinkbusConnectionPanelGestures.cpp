// The connection panel's drags: pushing the panel off the screen by its
// handle, pulling a small tab out of the screen's edge while the panel is
// stowed, and pulling the panel out by that tab. "Outward" is toward the
// panel's edge: +x at the right, -x at the left, +y at the bottom.

#include <algorithm>

#include "foundation/Timer.h"
#include "interapp/panel/LBDrag.h"
#include "interapp/panel/LBLinkbusConnectionPanel.h"
#include "interapp/panel/LBLinkbusConnectionPanelWindow.h"
#include "ui/UIApplication.h"
#include "ui/UIScreen.h"

namespace {

using plat::GestureState;

}  // namespace

// Moves the panel with the finger from the frame stored at Began, then decides at Ended whether it
// goes away or springs back. A bottom panel can't be pushed off by its handle: that edge returns
// at once, as does a call with no panel view.
void LBLinkbusConnectionPanel::dragGesture(LBDrag& drag) {
  const int32_t at = edge();
  if (at == LBPanelEdgeBottom || !view_) return;
  // A reference of its own keeps the view alive through this call, since hide() leads to view_
  // being dropped.
  const auto panel = view_;
  if (drag.state() == GestureState::Began) {
    invalidateAutohide();
    initialDragFrame_ = panel->frame();
  }
  if (drag.state() == GestureState::Ended) {
    const plat::CGSize v = drag.velocityInView(panel.get());
    const plat::CGSize o = drag.offsetInView(panel.get());
    const double width = panel->frame().width();
    // Any outward speed at release is enough, however short the drag; a finger at rest must have
    // gone more than half the width. For a panel 60 wide at the right, an offset of 31 with no
    // speed hides it, while 20 with no speed sends it back.
    const bool away = at == LBPanelEdgeLeft ? (v.width < 0 || o.width < -width / 2) : (v.width > 0 || o.width > width / 2);
    if (away) {
      userHidden_ = true;
      hide();
    } else {
      userHidden_ = false;
      visible_.set(true);
      const plat::CGRect rest = frameForViewWithSize(panel->bounds().size);
      plat::UIView::animateWithDuration(kSlideDuration, [&] { panel->setFrame(rest); });
    }
    return;
  }
  const plat::CGSize o = drag.offsetInView(panel.get());
  // Inward movement is clamped to zero, so the panel can't leave its edge: at the right an offset
  // of -15 gives 0 and +15 gives 15.
  const double dx = at == LBPanelEdgeLeft ? std::min(o.width, 0.0) : std::max(o.width, 0.0);
  panel->setFrame(initialDragFrame_.offsetBy(dx, 0));
}

// Takes the tab away at once, without a slide, and does nothing when there is none. A slide still
// running holds its own reference to the old tab.
void LBLinkbusConnectionPanel::removeHandleTab() {
  if (handleTabView_) handleTabView_->removeFromSuperview();
  handleTabView_.reset();
}

// Follows a drag on the app's window. Touches are read in screen coordinates and mapped to the
// interface's, so the edge tests hold however the interface is turned.
void LBLinkbusConnectionPanel::topDrag(LBDrag& drag) {
  const int32_t at = edge();
  const plat::CGAffineTransform toInterface = screenToInterface();
  const plat::CGPoint first = toInterface.apply(drag.firstTouchLocationInView(nullptr));
  if (drag.state() == GestureState::Began) {
    const plat::CGSize s = interfaceArea().size;
    // Decided once, at Began, from where the finger first came down and not from where the drag
    // was recognised. In an interface 1024 wide with the panel at the right, the touch must start
    // at x 994 or beyond; otherwise the rest of the drag is ignored.
    draggingOut_ = at == LBPanelEdgeLeft     ? first.x <= kEdgeDragZone
                   : at == LBPanelEdgeBottom ? first.y >= s.height - kEdgeDragZone
                                             : first.x >= s.width - kEdgeDragZone;
    if (draggingOut_ && window_) {
      removeHandleTab();
      const bool side = at != LBPanelEdgeBottom;
      handleTabView_ = std::make_shared<LBLinkbusConnectionPanelView>(side ? plat::CGRect{0, 0, 20, 40}
                                                                            : plat::CGRect{0, 0, 40, 20});
      handleTabView_->setPosition(position_);
      handleTabView_->setHandleTabMode(true);
      auto tabDrag = std::make_shared<LBDrag>(
          this, [this](plat::UIGestureRecognizer& g) { tabDragGesture(static_cast<LBDrag&>(g)); });
      tabDrag->setMinimumDistance(kDragMinimumDistance);
      handleTabView_->addGestureRecognizer(tabDrag);
      // The tab starts just beyond the edge, and this frame is the base for every later move of
      // the same drag.
      const plat::CGRect out = offScreenFrame(frameForViewWithSize(handleTabView_->bounds().size));
      handleTabView_->setFrame(out);
      initialHandleDragFrame_ = out;
      window_->addSubview(handleTabView_);
    }
  }
  if (!draggingOut_ || !handleTabView_) return;
  const plat::CGPoint now = toInterface.apply(drag.locationInView(nullptr));
  const plat::CGPoint d{now.x - first.x, now.y - first.y};
  const auto tab = handleTabView_;
  const plat::CGSize size = tab->bounds().size;
  if (drag.state() == GestureState::Ended || drag.state() == GestureState::Cancelled) {
    // Only the direction from the first touch counts here, not speed or distance. No movement
    // across the edge counts as inward, so the tab stays out.
    const bool outward = at == LBPanelEdgeLeft ? d.x < 0 : at == LBPanelEdgeBottom ? d.y > 0 : d.x > 0;
    if (outward) {
      const plat::CGRect out = offScreenFrame(frameForViewWithSize(size));
      plat::UIView::animateWithDuration(kSlideDuration, [&] { tab->setFrame(out); }, whileAlive([this, tab] {
                                          tab->removeFromSuperview();
                                          // A new edge drag may have put another tab in place
                                          // during the slide, so the member is cleared only if it
                                          // still holds this one.
                                          if (handleTabView_ == tab) handleTabView_.reset();
                                        }));
    } else {
      const plat::CGRect rest = frameForViewWithSize(size);
      plat::UIView::animateWithDuration(kHandleTabRevealDuration, [&] { tab->setFrame(rest); });
      // With the tab resting on screen, the edge recogniser goes, so another edge drag can't
      // replace the tab; handleTimeout() puts it back if the tab is left unused.
      removeTopRecognizer();
      invalidateHandleTimeout();
      handleTimeout_ = plat::Timer::schedule(kHandleTabTimeout, false,
                                             [this, alive = std::weak_ptr<int>(alive_)](plat::Timer&) {
                                               if (!alive.expired()) handleTimeout();
                                             });
    }
    draggingOut_ = false;
    return;
  }
  plat::CGRect f = initialHandleDragFrame_;
  switch (at) {
    // Inward travel stops at the tab's own depth, where it lies flush with the edge. At the right,
    // a tab 20 wide pulled by -50 moves only -20.
    case LBPanelEdgeLeft: f = f.offsetBy(std::min(d.x, size.width), 0); break;
    case LBPanelEdgeBottom: f = f.offsetBy(0, std::max(d.y, -size.height)); break;
    default: f = f.offsetBy(std::max(d.x, -size.width), 0); break;
  }
  tab->setFrame(f);
}

void LBLinkbusConnectionPanel::handleTimeout() {
  handleTimeout_.reset();
  const auto tab = handleTabView_;
  if (!tab) return;
  const plat::CGRect out = offScreenFrame(tab->frame());
  plat::UIView::animateWithDuration(kSlideDuration, [&] { tab->setFrame(out); }, whileAlive([this, tab] {
                                      tab->removeFromSuperview();
                                      if (handleTabView_ == tab) handleTabView_.reset();
                                      // The edge recogniser returns only after the tab has gone,
                                      // and only if the panel wasn't shown in the meantime;
                                      // without it a stowed panel couldn't be pulled out again.
                                      if (!topGestureRecognizer_ && !visible_.get()) attachTopRecognizer();
                                    }));
}

// Pulls the panel out behind the tab. Began builds the panel off screen, later moves shift both
// views by the same amount, and Ended either stows or opens it.
void LBLinkbusConnectionPanel::tabDragGesture(LBDrag& drag) {
  const int32_t at = edge();
  const auto tab = handleTabView_;
  if (!tab || !window_) return;
  if (drag.state() == GestureState::Began) {
    // Stops the time-out first, or the tab could slide away under the finger.
    invalidateHandleTimeout();
    const auto panel = view();
    window_->addSubview(panel);
    window_->bringSubviewToFront(tab.get());
    panel->setPosition(position_);
    // Layout sizes the panel for its edge, so it must come after setPosition() and before the
    // off-screen frame is worked out from the bounds.
    layout();
    panel->setFrame(offScreenFrame(frameForViewWithSize(panel->bounds().size)));
    initialHandleDragFrame_ = tab->frame();
    initialDragFrame_ = panel->frame();
  }
  // Reads the member instead of calling view(), which would make a new, empty panel if the old one
  // was dropped during the drag.
  const auto panel = view_;
  if (!panel) return;
  const plat::CGSize panelSize = panel->bounds().size, tabSize = tab->bounds().size;
  if (drag.state() == GestureState::Ended) {
    const plat::CGSize v = drag.velocityInView(tab.get());
    // Speed alone decides, so a finger at rest opens the panel however little it was pulled.
    const bool outward = at == LBPanelEdgeLeft ? v.width < 0 : at == LBPanelEdgeBottom ? v.height > 0 : v.width > 0;
    auto dropTab = whileAlive([this, tab] {
      tab->removeFromSuperview();
      if (handleTabView_ == tab) handleTabView_.reset();
    });
    if (outward) {
      userHidden_ = true;
      hide();
      const plat::CGRect out = offScreenFrame(frameForViewWithSize(tabSize));
      plat::UIView::animateWithDuration(kSlideDuration, [&] { tab->setFrame(out); }, dropTab);
      return;
    }
    userHidden_ = false;
    visible_.set(true);
    const plat::CGRect rest = frameForViewWithSize(panelSize);
    plat::CGRect tabRest = frameForViewWithSize(tabSize);
    // Lines up the inner edges of tab and panel at the end of the slide. At the right, with a
    // panel 60 wide and a tab 20 wide, the tab moves -40 from its resting place, so both begin 60
    // points in from the edge.
    switch (at) {
      case LBPanelEdgeLeft: tabRest = tabRest.offsetBy(panelSize.width - tabSize.width, 0); break;
      case LBPanelEdgeBottom: tabRest = tabRest.offsetBy(0, tabSize.height - panelSize.height); break;
      default: tabRest = tabRest.offsetBy(tabSize.width - panelSize.width, 0); break;
    }
    plat::UIView::animateWithDuration(
        kSlideDuration,
        [&] {
          panel->setFrame(rest);
          tab->setFrame(tabRest);
        },
        dropTab);
    // Sent as the slide starts, not when it ends; this path opens the panel without show(), so it
    // must post the notification itself.
    post(LBConnectionPanelShownNotification);
    return;
  }
  const plat::CGSize o = drag.offsetInView(tab.get());
  double dx = 0, dy = 0;
  switch (at) {
    // The panel's full depth limits the pull, so it stops flush with the edge: at the right, a
    // panel 60 wide pulled by -90 moves -60. Outward movement isn't limited.
    case LBPanelEdgeLeft: dx = std::min(o.width, panelSize.width); break;
    case LBPanelEdgeBottom: dy = std::max(o.height, -panelSize.height); break;
    default: dx = std::max(o.width, -panelSize.width); break;
  }
  tab->setFrame(initialHandleDragFrame_.offsetBy(dx, dy));
  panel->setFrame(initialDragFrame_.offsetBy(dx, dy));
}
