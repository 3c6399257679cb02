/*
 * Runs the bar and the closing of a modal or pushed screen. Each setter ends in updateBar, which
 * does nothing until viewDidLoad has made the canvas, then lays out for whichever way the
 * controller is shown. A button press goes to the delegate first and then to finish, which
 * dismisses, logs and calls the handler, but only for a controller with autoDismiss on that is
 * being presented. The buttons are made in the constructor, so a subclass can replace or clear
 * them before the view loads.
 */
#include "plaza/dialogs/PZViewController.h"

#include <utility>

#include "ui/InterfaceOrientation.h"
#include "ui/UIApplication.h"

namespace {
bool statusBarShows() { return !plat::UIApplication::sharedApplication().isStatusBarHidden(); }
}  // namespace

PZViewController::PZViewController() {
  // A button kept past the controller does nothing.
  std::weak_ptr<bool> alive = alive_;
  // The lambda holds the raw pointer plus a weak token, since shared_from_this() can't be used yet
  // inside a constructor.
  cancelButton_ = std::make_shared<plat::UIBarButtonItem>(plat::BarButtonSystemItem::Cancel, [this, alive] {
    if (!alive.expired()) cancelButtonPressed();
  });
  doneButton_ = std::make_shared<plat::UIBarButtonItem>(plat::BarButtonSystemItem::Done, [this, alive] {
    if (!alive.expired()) doneButtonPressed();
  });
  // Made without a parent while the status bar shows: keep out from under it.
  if (!navigationController() && statusBarShows()) extendsUnderTop_ = false;
}

PZViewController::~PZViewController() = default;

void PZViewController::setCancelButton(std::shared_ptr<plat::UIBarButtonItem> button) {
  if (button == cancelButton_) return;
  cancelButton_ = std::move(button);
  updateBar();
}

void PZViewController::setDoneButton(std::shared_ptr<plat::UIBarButtonItem> button) {
  if (button == doneButton_) return;
  doneButton_ = std::move(button);
  updateBar();
}

void PZViewController::setTitle(std::string title) {
  title_ = std::move(title);
  updateBar();
}

void PZViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  // The canvas must exist before updateBar below, which returns early without it. Index 0 puts it
  // behind the view's other subviews.
  canvasView_ = std::make_shared<plat::UIView>(contentBounds());
  view()->insertSubview(canvasView_, 0);
  autoDismiss = false;
  updateBar();
}

void PZViewController::presentModallyFromViewController(plat::UIViewController& from, bool animated,
                                                        Handler handler) {
  handler_ = std::move(handler);
  dismissAnimated = animated;
  from.presentViewController(std::static_pointer_cast<plat::UIViewController>(shared_from_this()), animated);
  // Set after presenting, because viewDidLoad turns autoDismiss off and may run during the
  // presentation; set earlier, it could be lost and the buttons would no longer dismiss.
  autoDismiss = true;
  updateBar();
}

plat::CGRect PZViewController::contentBounds() {
  plat::CGRect bounds = view()->bounds();
  if (!navigationController() && statusBarShows() && !extendsUnderTop_) {
    plat::UIApplication& app = plat::UIApplication::sharedApplication();
    const plat::CGRect bar = app.statusBarFrame();
    // In landscape the status bar's thickness is read from its frame's width: a 20 by 480 frame
    // gives 20.
    const double thickness = plat::isLandscape(app.statusBarOrientation()) ? bar.width() : bar.height();
    bounds.origin.y += thickness;
    bounds.size.height -= thickness;
  }
  return bounds;
}

void PZViewController::updateBar() {
  if (!isViewLoaded() || !canvasView_) return;
  // Being presented wins over having a navigation controller when both hold.
  if (presentingViewController()) {
    updateBarForPresentedMode();
  } else if (navigationController()) {
    updateBarForNavigationMode();
  }
}

void PZViewController::updateBarForPresentedMode() {
  const plat::CGRect content = contentBounds();
  // With both buttons null there is no bar, even if a title is set, and the canvas takes the whole
  // content area.
  if (!doneButton_ && !cancelButton_) {
    if (navigationBar_) navigationBar_->removeFromSuperview();
    navigationBar_.reset();
    canvasView_->setFrame(content);
    canvasViewDidChangeFrame();
    return;
  }
  if (!navigationBar_) {
    navigationBar_ = std::make_shared<plat::UINavigationBar>();
    view()->addSubview(navigationBar_);
  }
  plat::UINavigationItem item;
  if (cancelButton_) item.setLeftBarButtonItem(cancelButton_);
  if (!title_.empty()) item.setTitle(title_);
  if (doneButton_) item.setRightBarButtonItem(doneButton_);
  const double barHeight = plat::UINavigationController::kBarHeight;  // the bar sized to fit
  // With content from y 20 to 480 and a bar height of 44, the bar covers 0 to 64 and the canvas
  // gets y 64 and height 416.
  navigationBar_->setFrame({0, 0, content.width(), content.minY() + barHeight});
  const double height = navigationBar_->frame().height();
  // The canvas runs from under the bar to the bottom of the content (the
  // bar's height already holds the status bar's).
  canvasView_->setFrame({content.minX(), height, content.width(), content.maxY() - height});
  canvasViewDidChangeFrame();
  navigationBar_->show(item, {}, nullptr);
}

void PZViewController::updateBarForNavigationMode() { navigationItem().setRightBarButtonItem(doneButton_); }

void PZViewController::cancelButtonPressed() {
  if (delegate) delegate->plazaViewControllerCancelWasPressed(*this);
  finish(false);
}

void PZViewController::doneButtonPressed() {
  if (delegate) delegate->plazaViewControllerDoneWasPressed(*this);
  finish(true);
}

void PZViewController::finish(bool done) {
  if (!autoDismiss || !presentingViewController()) return;
  // Holds the controller until the end of this function, as dismissing may drop the presenter's
  // reference while logAppEvents and the handler still need it.
  auto keep = shared_from_this();
  presentingViewController()->dismissViewController(dismissAnimated);
  logAppEvents(!done);
  // Moved out before the call, so a second press or a new presentation from inside the handler
  // doesn't meet the old one.
  if (Handler handler = std::move(handler_)) {
    handler_ = nullptr;
    handler(*this, done);
  }
}
