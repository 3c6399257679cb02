/*
 * Keeps the panel in a window of its own along one edge of the screen and slides its view in and
 * out. The controller's notifications make it appear or go; a change of orientation slides it
 * away, turns the window and brings it back. show() frames the window before placing the view, and
 * a finished hide drops the view, so that the next show builds a new one. Flags for visible,
 * animating and turning keep these paths apart. Callbacks that may come late are cancelled, or
 * check a token that goes with the panel.
 */
#include "interapp/panel/LBLinkbusConnectionPanel.h"

#include <cmath>
#include <numbers>

#include "foundation/ApplicationNotifications.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "interapp/LBPeer.h"
#include "interapp/LBTrigger.h"
#include "interapp/databus/DBMessage.h"
#include "interapp/panel/LBButton.h"
#include "interapp/panel/LBConnectionPanelController.h"
#include "interapp/panel/LBDrag.h"
#include "interapp/panel/LBLinkbusConnectionPanelWindow.h"
#include "ui/UIApplication.h"
#include "ui/UIScreen.h"
#include "ui/UIScrollView.h"

namespace {

// The controller's notifications the panel follows.
constexpr const char* kConnectionsChanged = "LBConnectionsChangedNotification";
constexpr const char* kPeerAttributesChanged = "LBPeerAttributesChangedNotification";

double roundHalfAway(double v) { return std::round(v); }

// Whole numbers where turning left a rounding error (the cosine of π/2).
double snap(double v) { return std::fabs(v - std::round(v)) < 1e-9 ? std::round(v) : v; }

// A width of 319.9999999999 becomes 320, while a real fraction such as 87.5 stays.
plat::CGRect snapped(const plat::CGRect& r) { return {snap(r.minX()), snap(r.minY()), snap(r.width()), snap(r.height())}; }

}  // namespace

LBLinkbusConnectionPanel::LBLinkbusConnectionPanel(LBConnectionPanelController& controller)
    : controller_(&controller) {
  iconCache_.setCountLimit(kIconCacheEntries);
  iconCache_.setTotalCostLimit(kIconCacheBytes);
  auto& center = plat::NotificationCenter::defaultCenter();
  const void* object = controller.notificationObject();
  tokens_.push_back(
      center.addObserverForName(kConnectionsChanged, object, [this](const plat::Notification&) { connectionsChanged(); }));
  tokens_.push_back(center.addObserverForName(kPeerAttributesChanged, object,
                                              [this](const plat::Notification&) { peerAttributesChanged(); }));
  tokens_.push_back(center.addObserverForName(plat::UIApplicationWillChangeStatusBarOrientationNotification, nullptr,
                                              [this](const plat::Notification&) { orientationWillChange(); }));
  tokens_.push_back(center.addObserverForName(plat::UIApplicationDidChangeStatusBarOrientationNotification, nullptr,
                                              [this](const plat::Notification&) { orientationChanged(); }));
  tokens_.push_back(center.addObserverForName(plat::UIApplicationDidReceiveMemoryWarningNotification, nullptr,
                                              [this](const plat::Notification&) { memoryWarning(); }));
}

LBLinkbusConnectionPanel::~LBLinkbusConnectionPanel() {
  iconCache_.removeAllObjects();
  delegate_ = nullptr;
  invalidateAutohide();
  // The observers' callbacks hold a bare pointer to the panel, as do the delayed calls cancelled
  // next, so both have to go before it does.
  for (const auto& token : tokens_) plat::NotificationCenter::defaultCenter().removeObserver(token);
  plat::RunLoop::main().cancelPreviousPerformRequests(this);
  invalidateHandleTimeout();
  peerButtons_.clear();
  peerInsets_.clear();
  removeTopRecognizer();
  // From here on the callbacks made by whileAlive() do nothing: a slide still running may end
  // after the panel is gone.
  alive_.reset();
  if (view_) view_->removeFromSuperview();
  if (handleTabView_) handleTabView_->removeFromSuperview();
}

std::function<void(bool)> LBLinkbusConnectionPanel::whileAlive(std::function<void()> work) {
  return [alive = std::weak_ptr<int>(alive_), work = std::move(work)](bool) {
    if (!alive.expired()) work();
  };
}

int32_t LBLinkbusConnectionPanel::edge() const {
  return position_ == LBPanelEdgeLeft || position_ == LBPanelEdgeBottom ? position_ : LBPanelEdgeRight;
}

void LBLinkbusConnectionPanel::post(const char* name) {
  plat::NotificationCenter::defaultCenter().post(name, controller_->notificationObject());
}

// --- Geometry

plat::CGAffineTransform LBLinkbusConnectionPanel::screenTransformForOrientation(plat::InterfaceOrientation o) {
  double angle = 0;
  switch (o) {
    case plat::InterfaceOrientation::PortraitUpsideDown: angle = std::numbers::pi; break;
    case plat::InterfaceOrientation::LandscapeLeft: angle = std::numbers::pi / 2; break;
    case plat::InterfaceOrientation::LandscapeRight: angle = -std::numbers::pi / 2; break;
    default: break;
  }
  const plat::CGRect screen = plat::UIScreen::mainScreen().bounds();
  const plat::CGPoint c{screen.midX(), screen.midY()};
  // Turns the screen about its centre, then moves the result's corner to the origin. A 320 x 480
  // screen turned a quarter about (160, 240) covers (-80, 80, 480, 320), so the shift is (80, -80)
  // and the interface becomes (0, 0, 480, 320).
  const plat::CGAffineTransform turn = plat::CGAffineTransform::makeTranslation(-c.x, -c.y)
                                           .concat(plat::CGAffineTransform::makeRotation(angle))
                                           .concat(plat::CGAffineTransform::makeTranslation(c.x, c.y));
  const plat::CGRect turned = turn.applyToRect(screen);
  plat::CGAffineTransform t = turn.concat(plat::CGAffineTransform::makeTranslation(-turned.minX(), -turned.minY()));
  for (double* v : {&t.a, &t.b, &t.c, &t.d, &t.tx, &t.ty}) *v = snap(*v);
  return t;
}

plat::CGAffineTransform LBLinkbusConnectionPanel::screenToInterface(bool* upright) const {
  const plat::InterfaceOrientation o = plat::UIApplication::sharedApplication().statusBarOrientation();
  const plat::UIWindow* top = topApplicationWindow();
  const plat::CGRect screen = plat::UIScreen::mainScreen().bounds();
  // In landscape an unturned window may already be wider than high while the screen's bounds are
  // still upright, as 480 x 320 against 320 x 480. Its coordinates are then the interface's own,
  // and a shift to its corner is all that is needed.
  const bool reshaped = top && top->transform() == plat::CGAffineTransform{} && plat::isLandscape(o) &&
                        (top->frame().width() > top->frame().height()) != (screen.width() > screen.height());
  if (upright) *upright = reshaped;
  if (!reshaped) return screenTransformForOrientation(o);
  return plat::CGAffineTransform::makeTranslation(-top->frame().minX(), -top->frame().minY());
}

plat::CGRect LBLinkbusConnectionPanel::interfaceArea() const {
  bool upright = false;
  const plat::CGAffineTransform t = screenToInterface(&upright);
  if (!upright) return t.applyToRect(plat::UIScreen::mainScreen().bounds());
  // The upright flag is set only when there is such a window, so the pointer isn't null here.
  return t.applyToRect(topApplicationWindow()->frame());
}

plat::CGRect LBLinkbusConnectionPanel::frameForWindow() const {
  const plat::CGAffineTransform t = screenToInterface();
  const plat::CGRect r = interfaceArea();
  plat::CGRect strip;
  switch (edge()) {
    case LBPanelEdgeLeft: strip = {r.minX(), r.minY(), kWindowDepth, r.height()}; break;
    case LBPanelEdgeBottom: strip = {r.minX(), r.maxY() - kWindowDepth, r.width(), kWindowDepth}; break;
    default: strip = {r.maxX() - kWindowDepth, r.minY(), kWindowDepth, r.height()}; break;
  }
  // The strip was laid out in interface coordinates, but a window's frame is in the screen's. On a
  // quarter turn a strip along the right edge of a 480 x 320 interface becomes a 320-point wide
  // frame.
  return snapped(t.inverted().applyToRect(strip));
}

plat::CGRect LBLinkbusConnectionPanel::frameForViewWithSize(plat::CGSize size) const {
  const plat::CGRect b = window_ ? window_->bounds() : plat::CGRect{};
  switch (edge()) {
    case LBPanelEdgeLeft:
      // Centred along the edge on a whole point: a height of 301 in 480 gives 89.5, rounded to 90.
      return {b.minX(), b.minY() + roundHalfAway((b.height() - size.height) / 2), size.width, size.height};
    case LBPanelEdgeBottom:
      return {b.minX() + roundHalfAway((b.width() - size.width) / 2), b.minY() + b.height() - size.height, size.width,
              size.height};
    default:
      return {b.minX() + b.width() - size.width, b.minY() + roundHalfAway((b.height() - size.height) / 2), size.width,
              size.height};
  }
}

plat::CGRect LBLinkbusConnectionPanel::offScreenFrame(const plat::CGRect& frame) const {
  return offScreenFrame(frame, edge());
}

plat::CGRect LBLinkbusConnectionPanel::offScreenFrame(const plat::CGRect& frame, int32_t edge) {
  switch (edge) {
    case LBPanelEdgeLeft: return frame.offsetBy(-frame.width(), 0);
    case LBPanelEdgeBottom: return frame.offsetBy(0, frame.height());
    default: return frame.offsetBy(frame.width(), 0);
  }
}

void LBLinkbusConnectionPanel::rotateAndFrameWindow() {
  bool upright = false;
  screenToInterface(&upright);
  // The angles are the opposites of those in screenTransformForOrientation(), as the window is
  // turned from the interface to the screen. An upright interface needs no turn, whatever the
  // orientation says.
  double angle;
  switch (upright ? plat::InterfaceOrientation::Portrait
                  : plat::UIApplication::sharedApplication().statusBarOrientation()) {
    case plat::InterfaceOrientation::Portrait: angle = 0; break;
    case plat::InterfaceOrientation::PortraitUpsideDown: angle = std::numbers::pi; break;
    case plat::InterfaceOrientation::LandscapeLeft: angle = -std::numbers::pi / 2; break;
    default: angle = std::numbers::pi / 2; break;
  }
  plat::CGAffineTransform turn = plat::CGAffineTransform::makeRotation(angle);
  for (double* v : {&turn.a, &turn.b, &turn.c, &turn.d}) *v = snap(*v);
  window_->setTransform(turn);
  // The frame is the turned window's bounding box: the bounds take the
  // strip's size in the interface, the centre the frame's.
  const plat::CGRect frame = frameForWindow();
  // The sine's size is 0 or 1 up to rounding, so 0.5 tells quarter turns from the rest. On a
  // quarter turn a 320 x 50 frame needs bounds of 50 x 320.
  const bool sideways = std::fabs(std::sin(angle)) > 0.5;
  window_->setBounds({0, 0, sideways ? frame.height() : frame.width(), sideways ? frame.width() : frame.height()});
  window_->setCenter({frame.midX(), frame.midY()});
}

plat::UIWindow* LBLinkbusConnectionPanel::topApplicationWindow() const {
  for (plat::UIWindow* w : plat::UIWindow::windows())
    if (w != window_.get()) return w;
  return nullptr;
}

// --- The panel view

const std::shared_ptr<LBLinkbusConnectionPanelView>& LBLinkbusConnectionPanel::view() {
  if (view_) return view_;
  view_ = std::make_shared<LBLinkbusConnectionPanelView>(plat::CGRect{});
  view_->setPosition(position_);
  containerView_ = std::make_shared<plat::UIScrollView>(plat::CGRect{});
  view_->addSubview(containerView_);
  auto drag = std::make_shared<LBDrag>(this, [this](plat::UIGestureRecognizer& g) { dragGesture(static_cast<LBDrag&>(g)); });
  drag->setMinimumDistance(kDragMinimumDistance);
  // On the handle only, so that a finger moving in the scroll view isn't taken for a drag of the
  // panel.
  view_->handleView()->addGestureRecognizer(drag);
  return view_;
}

// --- Showing and hiding

void LBLinkbusConnectionPanel::show() {
  // Asked before anything changes, so a refusal leaves the panel as it was.
  if (delegate_ && !delegate_->connectionPanelShouldAppear(*this)) return;
  visible_.set(true);
  // applyPositionDelayed() only stores a new edge while a slide runs. The completion below
  // compares with this value and, if it differs, hides the panel and shows it again at the new
  // edge.
  const int32_t remembered = position_;
  removeTopRecognizer();
  if (!window_) {
    window_ = std::make_shared<LBLinkbusConnectionPanelWindow>(plat::CGRect{});
    window_->setWindowLevel(plat::kWindowLevelStatusBar);
  }
  // Must come before frameForViewWithSize(), which reads the window's bounds.
  rotateAndFrameWindow();
  const auto panel = view();
  window_->addSubview(panel);
  panel->setPosition(position_);
  panel->setNeedsDisplay();
  layout();
  const plat::CGRect rest = frameForViewWithSize(panel->bounds().size);
  panel->setFrame(offScreenFrame(rest));
  window_->setHidden(false);
  animating_ = true;
  plat::UIView::animateWithDuration(
      kSlideDuration, [&] { panel->setFrame(rest); }, whileAlive([this, remembered] {
        animating_ = false;
        if (position_ != remembered) hideWithFinishBlock([this] { show(); });
      }));
  post(LBConnectionPanelShownNotification);
}

void LBLinkbusConnectionPanel::hideWithFinishBlock(std::function<void()> finish) {
  animating_ = true;
  visible_.set(false);
  invalidateAutohide();
  const std::shared_ptr<LBLinkbusConnectionPanelView> panel = view_;
  if (panel) {
    // Out across the edge it came in from, should the edge have changed
    // since.
    const plat::CGRect out = offScreenFrame(panel->frame(), panel->position());
    plat::UIView::animateWithDuration(
        kSlideDuration, [&] { panel->setFrame(out); }, whileAlive([this, panel, finish] {
          // A show that came in the meantime keeps the view on the screen.
          if (!visible_.get() && view_ == panel) {
            panel->removeFromSuperview();
            view_.reset();
            containerView_.reset();
          }
          animating_ = false;
          // Runs last, once view_ has been cleared, so a finish that calls show() gets a new view
          // made for the current edge.
          if (finish) finish();
        }));
  }
  // Doesn't wait for the slide: without a connection the window goes at once, otherwise the
  // application's window gets the edge recogniser, unless one is attached already.
  if (!controller_->connected()) {
    removeTopRecognizer();
    if (window_) window_->setHidden(true);
  } else if (!topGestureRecognizer_) {
    attachTopRecognizer();
  }
  post(LBConnectionPanelHiddenNotification);
  // With no view there is no animation whose end would call it.
  if (!panel && finish) finish();
}

void LBLinkbusConnectionPanel::setVisible(bool visible) {
  if (visible == visible_.get()) return;
  visible_.set(visible);
  if (visible && !view_ && controller_->connected()) {
    show();
  } else if (!visible_.get() && view_) {
    hide();
  }
}

void LBLinkbusConnectionPanel::attachTopRecognizer() {
  plat::UIWindow* top = topApplicationWindow();
  if (!top) return;
  topGestureRecognizer_ =
      std::make_shared<LBDrag>(this, [this](plat::UIGestureRecognizer& g) { topDrag(static_cast<LBDrag&>(g)); });
  topGestureRecognizer_->setCancelsTouchesInView(false);
  topGestureRecognizer_->setDelegate(this);
  topGestureRecognizer_->setMinimumDistance(kDragMinimumDistance);
  top->addGestureRecognizer(topGestureRecognizer_);
  topGestureView_ = top;
  topGestureViewAlive_ = top->weak_from_this();
}

void LBLinkbusConnectionPanel::removeTopRecognizer() {
  if (!topGestureRecognizer_) return;
  // The window may have gone before the panel.
  bool stillThere = false;
  // The stored pointer is only compared here, and used once the list of windows has shown that its
  // window still exists.
  for (plat::UIWindow* w : plat::UIWindow::windows()) stillThere = stillThere || w == topGestureView_;
  if (stillThere) topGestureView_->removeGestureRecognizer(topGestureRecognizer_.get());
  topGestureRecognizer_.reset();
  topGestureView_ = nullptr;
  topGestureViewAlive_.reset();
}

void LBLinkbusConnectionPanel::invalidateAutohide() {
  if (autohideTimeout_) autohideTimeout_->invalidate();
  autohideTimeout_.reset();
}

void LBLinkbusConnectionPanel::invalidateHandleTimeout() {
  if (handleTimeout_) handleTimeout_->invalidate();
  handleTimeout_.reset();
}

// --- Edge changes

void LBLinkbusConnectionPanel::setPosition(int32_t position) {
  if (position == position_) return;
  // Even with no delay the change comes from the run loop later, not within this call; until then
  // position_ holds the old edge.
  plat::RunLoop::main().performAfterDelay(
      0, this, [this, position] { applyPositionDelayed(position); }, "applyPositionDelayed");
}

void LBLinkbusConnectionPanel::applyPositionDelayed(int32_t position) {
  // The hide starts with the old edge, and its finish, which runs after the slide, shows the panel
  // at the new one. During a slide or a turn of the screen the value is only stored; with no view
  // the next show picks it up.
  if (!animating_ && !orientationChanging_ && view_) hideWithFinishBlock([this] { show(); });
  position_ = position;
}

// --- Notifications

void LBLinkbusConnectionPanel::connectionsChanged() {
  if (!controller_->connected()) {
    if (visible_.get()) {
      hide();
    } else {
      // Stowed: the edge recogniser, a waiting tab and the window go too,
      // so that nothing of the panel is left on the screen.
      invalidateHandleTimeout();
      removeHandleTab();
      removeTopRecognizer();
      if (window_) window_->setHidden(true);
    }
    // Forgets that the user put the panel away, so the next connection shows it without the time
    // limit below.
    userHidden_ = false;
    return;
  }
  if (visible_.get()) {
    plat::UIView::animateWithDuration(kSlideDuration, [this] { layout(); });
    return;
  }
  // Comes up even if the user had hidden it, but then only for kPeekDuration; a timer from an
  // earlier peek is replaced, so the time counts from the latest change.
  show();
  if (!userHidden_) return;
  invalidateAutohide();
  autohideTimeout_ = plat::Timer::schedule(kPeekDuration, false, [this, alive = std::weak_ptr<int>(alive_)](plat::Timer&) {
    if (alive.expired()) return;
    autohideTimeout_.reset();
    hide();
  });
}

void LBLinkbusConnectionPanel::peerAttributesChanged() {
  if (visible_.get()) plat::UIView::animateWithDuration(kSlideDuration, [this] { layout(); });
}

void LBLinkbusConnectionPanel::memoryWarning() { iconCache_.removeAllObjects(); }

void LBLinkbusConnectionPanel::orientationWillChange() {
  if (animating_ || !view_) return;
  orientationChanging_ = true;
  const auto panel = view_;
  const plat::CGRect out = offScreenFrame(panel->frame());
  plat::UIView::animateWithDuration(kSlideDuration, [&] { panel->setFrame(out); });
}

void LBLinkbusConnectionPanel::orientationChanged() {
  orientationChanging_ = true;
  // Waits out the slide, so that the window isn't turned while the panel is still leaving.
  plat::RunLoop::main().performAfterDelay(
      kSlideDuration, this, [this] { postOrientationChanged(); }, "postOrientationChanged");
}

void LBLinkbusConnectionPanel::postOrientationChanged() {
  orientationChanging_ = false;
  // A stowed panel can have a window but no view; its window is turned here, as show() isn't
  // called for it.
  if (window_) rotateAndFrameWindow();
  if (view_) {
    show();
    layout();
  }
}

// --- Buttons

void LBLinkbusConnectionPanel::togglePeer(LBButton& button) {
  auto* peer = button.contextAs<LBPeer>();
  if (!peer) return;
  const std::string key = peerKey(*peer);
  std::shared_ptr<LBLinkbusConnectionPanelInsetView> closing;
  if (auto open = peerInsets_.find(key); open != peerInsets_.end()) {
    // Copied before the entry is erased, as the completion still needs the container to remove it.
    closing = open->second.container;
    peerInsets_.erase(open);
    button.setSelected(false);
  } else {
    peerInsets_[key] = Inset{};
    button.setSelected(true);
  }
  const bool side = edge() != LBPanelEdgeBottom;
  plat::UIView::animateWithDuration(
      kToggleDuration,
      [&] {
        layout();
        if (!closing) return;
        const plat::CGRect f = closing->frame();
        // Closes along the panel's length: at a side edge 48 x 100 goes to 48 x 0, at the bottom
        // the width goes to 0 instead.
        closing->setFrame({f.minX(), f.minY(), side ? f.width() : 0, side ? 0 : f.height()});
      },
      [closing](bool) {
        if (closing) closing->removeFromSuperview();
      });
}

void LBLinkbusConnectionPanel::showPeer(LBButton& button) {
  if (auto* peer = button.contextAs<LBPeer>()) controller_->activatePeer(*peer);
}

void LBLinkbusConnectionPanel::activateTrigger(LBButton& button) {
  // contextAs() casts without checking, so this action is only for buttons whose context is a
  // remote trigger; togglePeer() and showPeer() need a peer in the same way.
  auto* trigger = button.contextAs<LBRemoteTrigger>();
  if (!trigger || trigger->state() == LBTriggerStateDisabled) return;
  const uint32_t id = trigger->numericIdentifier();
  // The identifier follows lowest byte first: 0x01020304 is sent as 4, 3, 2, 1.
  const uint8_t message[8] = {1, 3, LBMessageTypeTriggerActivation, 5, uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16),
                              uint8_t(id >> 24)};
  LBPeerSendMessage(trigger->peer(), message, sizeof message);
}
