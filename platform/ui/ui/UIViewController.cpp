/*
 * Loads a controller's view on first use and runs modal presentation on top of the view tree.
 * Presenting adds the new view to the root of the presenter's tree, and dismissing removes it; the
 * appearance calls run before and after each move. Two links tie a pair together: the presenter
 * owns the presented controller, which points back without owning. Both are set or cleared before
 * any appearance call, so those calls see the new state.
 */
#include "ui/UIViewController.h"

#include <algorithm>

#include "ui/UINavigationController.h"
#include "ui/UIScreen.h"
#include "ui/UIWindow.h"

namespace plat {

UIViewController::UIViewController(std::string nibName) : nibName_(std::move(nibName)) {}

UIViewController::~UIViewController() {
  // The view is shared and may outlive the controller, so its plain pointer back has to be
  // cleared.
  if (view_) view_->setViewController(nullptr);
}

UINavigationItem& UIViewController::navigationItem() {
  if (!navigationItem_) navigationItem_ = std::make_unique<UINavigationItem>();
  return *navigationItem_;
}

// A loadView override hands its view over through setView; calling view() there would enter
// loadView again. If it sets none, a plain view stands in, so viewDidLoad can use view().
const std::shared_ptr<UIView>& UIViewController::view() {
  if (!view_) {
    loadView();
    if (!view_) setView(std::make_shared<UIView>(UIScreen::mainScreen().bounds()));
    viewDidLoad();
  }
  return view_;
}

void UIViewController::setView(std::shared_ptr<UIView> view) {
  if (view_) view_->setViewController(nullptr);
  view_ = std::move(view);
  if (view_) view_->setViewController(this);
}

void UIViewController::loadView() { setView(std::make_shared<UIView>(UIScreen::mainScreen().bounds())); }

// Touches and actions pass from the view to its controller, then on to the view's superview.
// Asking does not load the view.
UIResponder* UIViewController::nextResponder() const {
  return view_ ? view_->superview() : nullptr;
}

void UIViewController::presentViewController(const std::shared_ptr<UIViewController>& vc, bool animated,
                                             std::function<void()> completion) {
  // A refused call returns without running the completion.
  if (!vc || presented_ || vc->presenting_) return;
  presented_ = vc;
  vc->presenting_ = this;
  UIView* host = presentationHost();
  const std::shared_ptr<UIView>& v = vc->view();
  const CGRect area = vc->presentationArea(host->bounds());
  v->setFrame(area);
  viewWillDisappear(animated);
  vc->viewWillAppear(animated);
  host->addSubview(v);
  // An animated presentation may outlive a presenting controller that is
  // shared and dropped meanwhile; it then hears nothing more.
  auto finish = [this, alive = weak_from_this(), shared = !weak_from_this().expired(), vc, animated,
                 completion = std::move(completion)](bool) {
    vc->viewDidAppear(animated);
    // A controller no shared pointer owns has an expired weak pointer from the start; `shared` is
    // false then and the call is made regardless.
    if (!shared || !alive.expired()) viewDidDisappear(animated);
    if (completion) completion();
  };
  if (!animated) return finish(true);
  // Full screen over 320 x 480, the center starts at y 720, just below the host, and slides to
  // 240.
  v->setCenter({area.midX(), area.midY() + area.height()});
  UIView::animateWithDuration(0.3, [&] { v->setCenter({area.midX(), area.midY()}); }, finish);
}

UIView* UIViewController::presentationHost() {
  // The presented view covers the root of the presenting view's tree.
  UIView* host = view().get();
  while (host->superview()) host = host->superview();
  return host;
}

CGRect UIViewController::presentationArea(const CGRect& host) const {
  if (presentationStyle_ == ModalPresentationStyle::FullScreen ||
      UIScreen::userInterfaceIdiom() != UserInterfaceIdiom::Pad) {
    return host;
  }
  const bool form = presentationStyle_ == ModalPresentationStyle::FormSheet;
  // On a 1024 x 768 host a form sheet lies at (242, 74), a page sheet at (128, 0).
  const CGSize sheet{std::min(form ? 540.0 : 768.0, host.width()), form ? std::min(620.0, host.height()) : host.height()};
  return {host.midX() - sheet.width / 2, host.midY() - sheet.height / 2, sheet.width, sheet.height};
}

void UIViewController::placePresentedView() {
  if (!presenting_ || !view_) return;
  view_->setFrame(presentationArea(presenting_->presentationHost()->bounds()));
}

void UIViewController::dismissViewController(bool animated, std::function<void()> completion) {
  // A controller that presents another dismisses that one; otherwise its own presenter dismisses
  // it.
  UIViewController* owner = presented_ ? this : presenting_;
  if (!owner || !owner->presented_) return;
  // Keeps the controller alive through the slide once its owner lets go.
  std::shared_ptr<UIViewController> gone = owner->presented_;
  owner->presented_.reset();
  gone->presenting_ = nullptr;
  gone->viewWillDisappear(animated);
  owner->viewWillAppear(animated);
  auto finish = [owner, alive = owner->weak_from_this(), shared = !owner->weak_from_this().expired(), gone,
                 animated, completion = std::move(completion)](bool) {
    // The view stays in the tree until the slide ends.
    gone->view()->removeFromSuperview();
    gone->viewDidDisappear(animated);
    if (!shared || !alive.expired()) owner->viewDidAppear(animated);
    if (completion) completion();
  };
  if (!animated) return finish(true);
  const std::shared_ptr<UIView>& v = gone->view();
  UIView::animateWithDuration(0.3, [&] { v->setCenter({v->center().x, v->center().y + v->bounds().size.height}); },
                              finish);
}

}  // namespace plat
