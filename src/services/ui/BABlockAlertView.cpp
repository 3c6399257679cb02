/*
 * Wraps a plat::Alert and forwards its callbacks to replaceable blocks. The view owns the alert,
 * and the alert's did-dismiss and cancelled callbacks own a holder that show() fills with the
 * view. That deliberate cycle keeps a shown alert alive without its caller, and emptying the
 * holder on dismissal or cancellation breaks it.
 */
#include "services/ui/BABlockAlertView.h"


std::shared_ptr<BABlockAlertView> BABlockAlertView::create(std::string title, std::string message, Block completion,
                                                           std::string cancelButtonTitle,
                                                           std::vector<std::string> otherButtonTitles) {
  // The constructor is private, out of reach of make_shared, so the object is made with new.
  std::shared_ptr<BABlockAlertView> view(new BABlockAlertView);
  auto showing = std::make_shared<std::shared_ptr<BABlockAlertView>>();
  view->showing_ = showing;
  view->didDismiss_ = std::move(completion);
  std::weak_ptr<BABlockAlertView> weak = view;
  // The alert's calls reach the blocks through the view while it shows; the
  // did-dismiss call releases the alert's hold on it.
  view->alert_ = plat::Alert::create(plat::Alert::Style::Alert, std::move(title), std::move(message),
                                     std::move(cancelButtonTitle), {},
                                     [showing](plat::Alert&, int index) {
                                       // Moving out empties the holder and leaves self as the
                                       // view's keeper until the block returns. If the view was
                                       // never shown, self is null and no block runs.
                                       std::shared_ptr<BABlockAlertView> self = std::move(*showing);
                                       if (self && self->didDismiss_) self->didDismiss_(*self, index);
                                     });
  for (std::string& other : otherButtonTitles) view->alert_->addButtonWithTitle(std::move(other));
  // A strong capture here would be a lasting cycle, as the view owns the alert that stores this
  // callback.
  view->alert_->setClicked([weak](plat::Alert&, int index) {
    if (auto self = weak.lock(); self && self->clicked_) self->clicked_(*self, index);
  });
  view->alert_->setWillDismiss([weak](plat::Alert&, int index) {
    if (auto self = weak.lock(); self && self->willDismiss_) self->willDismiss_(*self, index);
  });
  // Shares the holder with the did-dismiss callback. Whichever runs first takes the view out; the
  // other then finds null and calls no block.
  view->alert_->setCancelled([showing = std::move(showing)](plat::Alert&) {
    std::shared_ptr<BABlockAlertView> self = std::move(*showing);
    if (self && self->cancel_) self->cancel_(*self);
  });
  return view;
}

std::shared_ptr<BABlockAlertView> BABlockAlertView::showWithTitle(std::string title, std::string message,
                                                                  std::string cancelButtonTitle,
                                                                  std::string otherButtonTitle, int alertViewStyle,
                                                                  Block completion) {
  std::vector<std::string> others;
  // An empty title adds no button, leaving just the cancel button.
  if (!otherButtonTitle.empty()) others.push_back(std::move(otherButtonTitle));
  auto view = create(std::move(title), std::move(message), std::move(completion), std::move(cancelButtonTitle),
                     std::move(others));
  view->setAlertViewStyle(alertViewStyle);
  view->show();
  return view;
}

std::shared_ptr<BABlockAlertView> BABlockAlertView::showWithTitle(std::string title, std::string message,
                                                                  std::function<void(BABlockAlertView&)> completion) {
  auto view = create(
      std::move(title), std::move(message),
      [completion = std::move(completion)](BABlockAlertView& v, int) {
        if (completion) completion(v);
      },
      "OK", {});
  view->show();
  return view;
}

std::shared_ptr<BABlockAlertView> BABlockAlertView::showWithTitle(std::string title, std::string message) {
  // The explicit function type selects the overload taking a completion, which accepts an empty
  // one.
  return showWithTitle(std::move(title), std::move(message), std::function<void(BABlockAlertView&)>());
}

void BABlockAlertView::setAlertViewStyle(int style) {
  // A number outside 0 to 3 leaves the current style as it was.
  if (style >= 0 && style <= 3) alert_->setInputStyle(static_cast<plat::Alert::InputStyle>(style));
}

void BABlockAlertView::show() {
  if (!logged_) {
    logged_ = true;
    plat::logAlert(*alert_);
  }
  // Filled before the alert shows, so that a dismissal finds the view. shared_from_this works
  // because create hands out the view in a shared_ptr.
  if (const auto showing = showing_.lock()) *showing = shared_from_this();
  alert_->show();
}
