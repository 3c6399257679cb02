/*
 * Keeps the process's windows in one back-to-front list and turns a finger's path into calls on
 * gesture recognisers and views. touchDown picks the hit view and the recognisers; it, touchMove,
 * touchUp and touchCancel then go through deliver, which offers each event to the recognisers
 * first and the view last. settleGestures runs between those calls to cut off the losers and, if a
 * winner asks, the view. The list, the key window and the frame handler are globals shared by all
 * windows, used without locks.
 */
#include "ui/UIWindow.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "sys/HostTime.h"
#include "ui/UIApplication.h"
#include "ui/UIDevice.h"
#include "ui/UIGestureRecognizer.h"
#include "ui/WindowTurn.h"

namespace plat {

namespace {
// A touch this soon and this near after the last one counts the taps on.
constexpr double kMultiTapTime = 0.35;
constexpr double kMultiTapDistance = 10;
// Main thread.
UIWindow* gKeyWindow = nullptr;
// Not owned: a window enters in its constructor and leaves in its destructor. Kept sorted by
// level_, which orderFront's binary search depends on.
std::vector<UIWindow*> gWindows;  // back to front
uint64_t gLastSerial = 0;
std::function<void()> gScreenFrameHandler;

void screenChanged() {
  if (gScreenFrameHandler) gScreenFrameHandler();
}
}  // namespace

// level_ already has its default when the body runs, so orderFront can place the window. The first
// serial is 1.
UIWindow::UIWindow(const CGRect& frame) : UIView(frame), serial_(++gLastSerial) { orderFront(); }

UIWindow::~UIWindow() {
  if (gKeyWindow == this) gKeyWindow = nullptr;
  gWindows.erase(std::remove(gWindows.begin(), gWindows.end(), this), gWindows.end());
  screenChanged();
}

void UIWindow::orderFront() {
  // Taken out first, so a level_ just changed cannot upset the order the search needs.
  gWindows.erase(std::remove(gWindows.begin(), gWindows.end(), this), gWindows.end());
  // Finds the first window of a strictly higher level. With 0, 0, 1000 left in the list, a window
  // of level 0 goes in at index 2, in front of its equals.
  auto above = std::upper_bound(gWindows.begin(), gWindows.end(), level_,
                                [](double level, const UIWindow* w) { return level < w->level_; });
  gWindows.insert(above, this);
  screenChanged();
}

void UIWindow::makeKeyWindow() {
  if (gKeyWindow == this) return;
  if (UIWindow* old = gKeyWindow) old->resignKeyWindow();
  // Set before becomeKeyWindow, so that an override making another window key has the last word.
  gKeyWindow = this;
  becomeKeyWindow();
}

void UIWindow::makeKeyAndVisible() {
  makeKeyWindow();
  setHidden(false);
  orderFront();
}

UIWindow* UIWindow::keyWindow() { return gKeyWindow; }

void UIWindow::setWindowLevel(double level) {
  if (level == level_) return;
  level_ = level;
  orderFront();
}

const std::vector<UIWindow*>& UIWindow::windows() { return gWindows; }

UIWindow* UIWindow::windowTakingTouch(CGPoint screen, CGPoint* inWindow) {
  // Front to back; a window whose hit test gives null lets the touch fall to those behind.
  // inWindow is written only on success.
  for (auto it = gWindows.rbegin(); it != gWindows.rend(); ++it) {
    UIWindow* w = *it;
    const CGPoint p = w->transformToSuperview().inverted().apply(screen);
    if (w->hitTest(p) == nullptr) continue;
    if (inWindow) *inWindow = p;
    return w;
  }
  return nullptr;
}

void UIWindow::setScreenFrameHandler(std::function<void()> handler) { gScreenFrameHandler = std::move(handler); }

void UIWindow::frameNeeded() { screenChanged(); }

void UIWindow::setRootViewController(const std::shared_ptr<UIViewController>& vc) {
  if (root_ && root_->isViewLoaded()) root_->view()->removeFromSuperview();
  root_ = vc;
  if (!root_) return;
  const std::shared_ptr<UIView>& v = root_->view();
  v->setFrame(bounds());
  root_->viewWillAppear(false);
  addSubview(v);
  root_->viewDidAppear(false);
}

// The raw pointer may dangle, so the weak owner is asked first. The window itself skips that test:
// it is alive while its own method runs, and need not be held by a shared_ptr.
static UIView* asView(const std::weak_ptr<UIView>& owner, UIView* raw, UIWindow* window) {
  if (raw == window) return raw;
  return owner.expired() ? nullptr : raw;
}

void UIWindow::touchDown(CGPoint p) {
  // Cancelling the old touch also clears the tap history, so the new one counts as tap 1.
  if (touch_) touchCancel();
  double now = hostTimeSeconds();
  touch_ = std::make_shared<UITouch>();
  touch_->window_ = this;
  touch_->location_ = touch_->previous_ = p;
  touch_->timestamp_ = now;
  // Time runs from the last lift to this press. After a single tap lifted at 10.0 s, a press 5
  // points away at 10.3 s is tap 2; at 10.4 s it is tap 1 again.
  bool again = lastTapTime_ >= 0 && now - lastTapTime_ <= kMultiTapTime &&
               std::hypot(p.x - lastTapPoint_.x, p.y - lastTapPoint_.y) <= kMultiTapDistance;
  touch_->tapCount_ = again ? lastTapCount_ + 1 : 1;

  hit_ = hitTest(p);
  hitOwner_ = hit_ ? hit_->weak_from_this() : std::weak_ptr<UIView>();
  touch_->view_ = hit_;
  gestures_.clear();
  // Gathered from the hit view up to the root, so a child's recognisers get each event before its
  // ancestors'. One enabled later in the touch is not added.
  for (UIView* v = hit_; v; v = v->superview()) {
    for (auto& g : v->gestureRecognizers()) {
      if (g->isEnabled()) gestures_.push_back(g);
    }
  }
  viewCancelled_ = false;
  winners_.clear();
  touchCount_ = 1;
  deliver(TouchPhase::Began, p);
}

void UIWindow::touchMove(CGPoint p) {
  if (touch_) deliver(TouchPhase::Moved, p);
}

void UIWindow::touchUp(CGPoint p) {
  if (!touch_) return;
  deliver(TouchPhase::Ended, p);
  lastTapPoint_ = p;
  lastTapTime_ = touch_->timestamp_;
  lastTapCount_ = touch_->tapCount_;
  for (auto& g : gestures_) g->reset();
  gestures_.clear();
  touch_.reset();
  hit_ = nullptr;
}

void UIWindow::touchCancel() {
  if (!touch_) return;
  deliver(TouchPhase::Cancelled, touch_->location_);
  for (auto& g : gestures_) g->reset();
  gestures_.clear();
  touch_.reset();
  hit_ = nullptr;
  lastTapTime_ = -1;
}

void UIWindow::deliver(TouchPhase phase, CGPoint p) {
  std::shared_ptr<UITouch> touch = touch_;
  touch->previous_ = phase == TouchPhase::Began ? p : touch->location_;
  touch->location_ = p;
  touch->phase_ = phase;
  touch->timestamp_ = hostTimeSeconds();

  // A long press may have begun on its timer since the last event.
  settleGestures();
  // A copy, so the loop survives a callback that changes gestures_.
  auto gestures = gestures_;
  for (auto& g : gestures) {
    if (g->state() == GestureState::Failed || g->state() == GestureState::Cancelled) continue;
    if (g->state() == GestureState::Ended) continue;
    g->setNumberOfTouchesInEvent(touchCount_);
    switch (phase) {
      case TouchPhase::Began: g->touchesBegan(*touch); break;
      case TouchPhase::Moved:
      case TouchPhase::Stationary: g->touchesMoved(*touch); break;
      case TouchPhase::Ended: g->touchesEnded(*touch); break;
      case TouchPhase::Cancelled: g->touchesCancelled(*touch); break;
    }
    // Settled after each one, so a recogniser that wins on this event can stop those after it
    // before they see it.
    settleGestures();
  }

  // Looked up after the loop, since a recogniser may just have cancelled the view's touch; the
  // view then hears no more until the next touchDown.
  UIView* view = asView(hitOwner_, hit_, this);
  if (!view || viewCancelled_) return;
  auto keep = hitOwner_.lock();  // the view may leave the tree while it handles the touch
  UIEvent event({touch});
  switch (phase) {
    case TouchPhase::Began: view->touchesBegan({touch}, event); break;
    case TouchPhase::Moved:
    case TouchPhase::Stationary: view->touchesMoved({touch}, event); break;
    case TouchPhase::Ended: view->touchesEnded({touch}, event); break;
    case TouchPhase::Cancelled: view->touchesCancelled({touch}, event); break;
  }
}

// A recogniser that begins or recognises wins the touch: the others still
// possible fail unless a delegate lets them recognise with it, and the hit
// view's touch is cancelled if the winner says so.
void UIWindow::settleGestures() {
  for (auto& g : gestures_) {
    GestureState s = g->state();
    if (s != GestureState::Began && s != GestureState::Ended) continue;
    // Each winner is dealt with once per touch, though it may stay in Began or Ended over several
    // calls.
    if (std::find(winners_.begin(), winners_.end(), g.get()) != winners_.end()) continue;
    winners_.push_back(g.get());
    for (auto& other : gestures_) {
      if (other != g && other->state() == GestureState::Possible &&
          !UIGestureRecognizer::recognizeSimultaneously(*g, *other))
        other->touchesCancelled(*touch_);
    }
    UIView* view = asView(hitOwner_, hit_, this);
    if (g->cancelsTouchesInView() && view && !viewCancelled_) {
      viewCancelled_ = true;
      auto keep = hitOwner_.lock();
      view->touchesCancelled({touch_}, UIEvent({touch_}));
    }
  }
}

void UIWindow::secondTouchDown(CGPoint p) {
  if (!touch_ || touchCount_ > 1) return;
  touchCount_ = 2;
  UITouch second;
  second.window_ = this;
  second.view_ = touch_->view_;
  second.location_ = second.previous_ = p;
  second.phase_ = TouchPhase::Began;
  second.timestamp_ = hostTimeSeconds();
  settleGestures();
  auto gestures = gestures_;
  for (auto& g : gestures) {
    const GestureState s = g->state();
    if (s == GestureState::Failed || s == GestureState::Cancelled || s == GestureState::Ended) continue;
    g->setNumberOfTouchesInEvent(touchCount_);
    g->touchesBegan(second);
    settleGestures();
  }
}

void UIWindow::secondTouchUp() {
  // Recognisers are not called here; they are told the lower count with the first finger's next
  // event.
  if (touchCount_ > 1) touchCount_ = 1;
}

void UIWindow::setDeviceOrientation(InterfaceOrientation o) {
  // Posted before the tests below, so listeners hear of it even when the interface does not turn.
  NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification);
  if (!root_ || !root_->shouldAutorotate() || !(root_->supportedInterfaceOrientations() & orientationMask(o))) return;
  InterfaceOrientation from = root_->interfaceOrientation();
  if (from == o) return;
  UIApplication& application = UIApplication::sharedApplication();
  // The controllers presented over the root (a settings page, a form over
  // it) turn with it, each laid out anew over the turned window.
  std::vector<std::shared_ptr<UIViewController>> turning{root_};
  // Shared pointers keep each controller alive should a callback dismiss one midway.
  for (UIViewController* p = root_->presentedViewController(); p; p = p->presentedViewController()) {
    turning.push_back(p->shared_from_this());
  }
  const double duration = application.statusBarOrientationAnimationDuration();
  for (const auto& c : turning) c->willRotateToInterfaceOrientation(o, duration);
  CGSize s = bounds().size;
  // The sides swap only between portrait and landscape: 320 by 480 becomes 480 by 320. From one
  // landscape to the other the frame stays.
  if (isLandscape(from) != isLandscape(o)) {
    CGRect f = frame();
    setFrame({f.origin.x, f.origin.y, s.height, s.width});
    root_->view()->setFrame(bounds());
    for (size_t i = 1; i < turning.size(); ++i) turning[i]->placePresentedView();
  }
  // Comes after willRotate and the new layout, and before didRotate, which is given the old
  // orientation.
  for (const auto& c : turning) c->setInterfaceOrientation(o);
  // The status bar stands as the key window's interface does.
  if (keyWindow() == this) application.setStatusBarOrientation(o);
  for (const auto& c : turning) c->didRotateFromInterfaceOrientation(from);
  NotificationCenter::defaultCenter().post(kWindowDidTurnNotification, this);
}

}  // namespace plat
