/*
 * Keeps a strip for returning to the referring app above a navigation bar, and shifts the bar and
 * the content below it to match the strip's height. Showing a link fits the strip at once and
 * places the bar on a later main-queue turn; closing shrinks the strip to nothing and puts the bar
 * back under the status bar. Status bar and orientation notices repeat the same pair of steps.
 * Fitting has to come before placing, because the bar's position is read from the strip's frame.
 */
#include "plaza/app_links/FTAppLinkReturnToRefererController.h"

#include "plaza/app_links/FTAppLinkNavigation.h"
#include "plaza/app_links/FTURL.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Notification.h"
#include "ui/RectValue.h"
#include "ui/UIApplication.h"
#include "ui/UIDevice.h"
#include "ui/UINavigationController.h"

std::shared_ptr<FTAppLinkReturnToRefererController> FTAppLinkReturnToRefererController::create(
    std::shared_ptr<plat::UINavigationController> navController) {
  std::shared_ptr<FTAppLinkReturnToRefererController> controller(
      new FTAppLinkReturnToRefererController(std::move(navController)));
  // Kept out of the constructor because weak_from_this is empty until a shared_ptr owns the
  // object, and the handlers would then never reach it.
  controller->observe();
  return controller;
}

FTAppLinkReturnToRefererController::FTAppLinkReturnToRefererController(
    std::shared_ptr<plat::UINavigationController> navController)
    : navController_(std::move(navController)) {}

FTAppLinkReturnToRefererController::~FTAppLinkReturnToRefererController() {
  // The strip may outlive the controller as a subview of the navigation view, so it is told to
  // forget its delegate.
  if (view_) view_->setDelegate({});
  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  center.removeObserver(willChangeToken_);
  center.removeObserver(didChangeToken_);
  center.removeObserver(orientationToken_);
}

void FTAppLinkReturnToRefererController::observe() {
  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  // The handlers hold the controller weakly: it may go while a notice is
  // being delivered on this thread.
  auto handler = [weak = weak_from_this()](void (FTAppLinkReturnToRefererController::*handle)(const plat::Notification&)) {
    return [weak, handle](const plat::Notification& notification) {
      if (auto self = weak.lock()) ((*self).*handle)(notification);
    };
  };
  willChangeToken_ = center.addObserverForName(plat::UIApplicationWillChangeStatusBarFrameNotification, nullptr,
                                               handler(&FTAppLinkReturnToRefererController::statusBarFrameWillChange));
  didChangeToken_ = center.addObserverForName(plat::UIApplicationDidChangeStatusBarFrameNotification, nullptr,
                                              handler(&FTAppLinkReturnToRefererController::statusBarFrameDidChange));
  orientationToken_ = center.addObserverForName(plat::kDeviceOrientationDidChangeNotification, nullptr,
                                                handler(&FTAppLinkReturnToRefererController::orientationDidChange));
}

// Makes the strip on the first call. Code that must not create one reads view_ directly, as the
// notice handlers do.
const std::shared_ptr<FTAppLinkReturnToRefererView>& FTAppLinkReturnToRefererController::view() {
  if (!view_) {
    setView(std::make_shared<FTAppLinkReturnToRefererView>(plat::CGRect{}));
    if (navController_) navController_->view()->addSubview(view_);
  }
  return view_;
}

// A strip passed in from outside is not added to the navigation view here; view() does that only
// for the one it makes itself. Null drops the current strip.
void FTAppLinkReturnToRefererController::setView(std::shared_ptr<FTAppLinkReturnToRefererView> view) {
  if (view_ && view_ != view) view_->setDelegate({});
  view_ = std::move(view);
  if (!view_) return;
  view_->setDelegate(weak_from_this());
  if (navController_) view_->setIncludeStatusBarInSize(FTIncludeStatusBarInSize::Always);
}

// Needs view_ to be set. Inside a navigation controller the strip starts at x 0 and is measured
// against the full width; without one it keeps its own x and is measured against its own width.
// Its top edge stays in both cases.
void FTAppLinkReturnToRefererController::fitView() {
  const plat::CGRect frame = view_->frame();
  const double width = navController_ ? navController_->view()->bounds().width() : frame.width();
  const plat::CGSize size = view_->sizeThatFits({width, 0});
  view_->setFrame({navController_ ? 0 : frame.minX(), frame.minY(), size.width, size.height});
}

void FTAppLinkReturnToRefererController::showViewForRefererAppLink(std::optional<FTAppLink> link) {
  view()->setRefererAppLink(std::move(link));
  fitView();
  if (navController_ && !view_->closed()) {
    // The strip may be closed or replaced before that turn comes, so moveNavigationBar checks its
    // conditions again.
    onNextTurn([](FTAppLinkReturnToRefererController& self) { self.moveNavigationBar(); });
  }
}

void FTAppLinkReturnToRefererController::showViewForRefererURL(const std::string& url) {
  // When no referer comes back, the empty link is passed on and moveNavigationBar later leaves the
  // bar alone.
  showViewForRefererAppLink(FTURL::URLWithURL(url).appLinkReferer());
}

// Puts the bar's top at y and lets the content give up or regain the difference, its bottom edge
// staying put. Needs navController_ to be set.
void FTAppLinkReturnToRefererController::placeNavigationBar(double y) {
  plat::UINavigationBar& bar = navController_->navigationBar();
  const plat::CGRect old = bar.frame();
  bar.setFrame({0, y, old.width(), old.height()});
  // A bar 44 high moved from y 20 to 64 has its lower edge go from 64 to 108, so d is 44, and
  // content at y 64 with height 416 becomes y 108 with height 372. A repeat with the same y gives
  // 0, so calls do not add up.
  const double d = bar.frame().maxY() - old.maxY();
  // The controllers' views sit in the navigation controller's view beside
  // the bar, so the content moved is the visible controller's own view.
  plat::UIViewController* top = navController_->topViewController();
  // The bar has moved by now; only the content step is left out, without making a controller load
  // its view early.
  if (!top || !top->isViewLoaded()) return;
  const plat::CGRect content = top->view()->frame();
  top->view()->setFrame({content.minX(), content.minY() + d, content.width(), content.height() - d});
}

void FTAppLinkReturnToRefererController::moveNavigationBar() {
  if (!view_ || view_->closed() || !view_->refererAppLink() || !navController_) return;
  placeNavigationBar(view_->frame().height());
}

void FTAppLinkReturnToRefererController::closeViewAnimated(bool animated) {
  const std::shared_ptr<FTAppLinkReturnToRefererView> strip = view();
  auto close = [this, strip] {
    // The difference is negative when the bar goes up, so the same arithmetic hands the content
    // its height back: from 64 down to 20 it moves up by 44 and grows by 44.
    if (navController_) placeNavigationBar(strip->statusBarHeight());
    const plat::CGRect frame = strip->frame();
    strip->setFrame({frame.minX(), frame.minY(), frame.width(), 0});
  };
  if (!animated) {
    close();
    strip->setClosed(true);
    return;
  }
  // The completion holds the strip and not the controller, so the strip is marked closed even if
  // the controller has gone by then.
  plat::UIView::animateWithDuration(kAnimationDuration, 0, plat::AnimationCurve::EaseInOut, close,
                                    [strip](bool) { strip->setClosed(true); });
}

void FTAppLinkReturnToRefererController::openRefererAppLink(const std::optional<FTAppLink>& link) {
  if (!link) return;
  // Held for the calls: the delegate may let go of itself meanwhile.
  const std::shared_ptr<FTAppLinkReturnToRefererControllerDelegate> before = delegate_.lock();
  if (before) before->returnToRefererControllerWillNavigateToAppLink(*this, *link);
  // No error is asked for, since the delegate is told only the navigation type.
  const FTAppLinkNavigationType type = FTAppLinkNavigation::navigateToAppLink(*link, nullptr);
  // Looked up again, so a delegate put in place during the first call gets this one.
  if (const auto after = delegate_.lock()) after->returnToRefererControllerDidNavigateToAppLink(*this, *link, type);
}

void FTAppLinkReturnToRefererController::returnToRefererViewDidTapInsideCloseButton(FTAppLinkReturnToRefererView&) {
  closeViewAnimated(true);
}

void FTAppLinkReturnToRefererController::returnToRefererViewDidTapInsideLink(FTAppLinkReturnToRefererView&,
                                                                             const std::optional<FTAppLink>& link) {
  const std::shared_ptr<FTAppLinkReturnToRefererController> alive = shared_from_this();  // through the delegate's calls
  openRefererAppLink(link);
  // Runs after the navigation whatever its outcome, and also when there was no link to open.
  closeViewAnimated(false);
}

void FTAppLinkReturnToRefererController::statusBarFrameWillChange(const plat::Notification& notification) {
  if (!navController_ || !view_ || view_->closed()) return;
  // Only a change to the in-call height is acted on, here and in the handler for the finished
  // change.
  if (plat::UIApplication::statusBarFrameFromUserInfo(notification.userInfo).height() !=
      plat::UIApplication::kInCallStatusBarHeight) {
    return;
  }
  const std::shared_ptr<FTAppLinkReturnToRefererView> strip = view_;
  plat::UIView::animateWithDuration(kAnimationDuration, [strip] {
    // Folds the strip away for the length of the change; statusBarFrameDidChange measures it anew
    // and gives its height back.
    strip->setFrame({0, 0, strip->frame().width(), 0});
  });
}

void FTAppLinkReturnToRefererController::statusBarFrameDidChange(const plat::Notification& notification) {
  if (!navController_ || !view_ || view_->closed()) return;
  if (plat::UIApplication::statusBarFrameFromUserInfo(notification.userInfo).height() !=
      plat::UIApplication::kInCallStatusBarHeight) {
    return;
  }
  plat::UIView::animateWithDuration(kAnimationDuration, [this] {
    fitView();
    moveNavigationBar();
  });
}

void FTAppLinkReturnToRefererController::orientationDidChange(const plat::Notification&) {
  // A strip folded to zero height is left out, since fitting it would make it visible again.
  if (!navController_ || !view_ || view_->closed() || view_->frame().height() <= 0) return;
  // The navigation view takes its turned shape first; the strip spans it,
  // then the bar goes under the strip.
  onNextTurn([](FTAppLinkReturnToRefererController& self) {
    // Checked again because removeFromNavController or setView may have run since the step was
    // queued.
    if (!self.navController_ || !self.view_) return;
    self.navController_->view()->layoutIfNeeded();
    self.fitView();
    self.moveNavigationBar();
  });
}

// Dropping the pointer also switches off the notice handlers and the bar moves, which do nothing
// without it. The strip itself stays in view_.
void FTAppLinkReturnToRefererController::removeFromNavController() {
  if (!navController_) return;
  if (view_) view_->removeFromSuperview();
  navController_.reset();
}

// A plain function pointer admits only lambdas without captures, so a queued step cannot keep the
// controller alive; if the controller is gone by its turn, the step is dropped.
void FTAppLinkReturnToRefererController::onNextTurn(void (*step)(FTAppLinkReturnToRefererController&)) {
  plat::DispatchQueue::main().async([weak = weak_from_this(), step] {
    if (auto self = weak.lock()) step(*self);
  });
}
