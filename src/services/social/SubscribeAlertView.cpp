/*
 * Joins a one-field alert to a mailing-list client. A tap comes through the alert's block to
 * alertViewClickedButtonAtIndex, which sends the typed address; the client later answers through
 * mkRequestSucceeded or mkRequestFailed, and a bad answer opens a second, independent alert. The
 * alert's block and this object share only the self_ holder.
 */
#include "services/social/SubscribeAlertView.h"

#include "services/ui/BABlockAlertView.h"
#include "ui/Alert.h"

SubscribeAlertView::SubscribeAlertView(std::string title, std::string message, std::string apiKey,
                                       std::string listId, std::string cancelButtonTitle,
                                       std::string subscribeButtonTitle, bool doubleOptIn)
    : maildrumKit_(std::make_unique<MaildrumKit>(this, std::move(apiKey))),
      listId_(std::move(listId)),
      doubleOptIn_(doubleOptIn),
      self_(std::make_shared<SubscribeAlertView*>(this)) {
  // The cancel title must not be empty: it takes button 0 and so puts the subscribe button at
  // kSubscribeButton.
  alert_ = BABlockAlertView::create(std::move(title), std::move(message), {}, std::move(cancelButtonTitle),
                                    {std::move(subscribeButtonTitle)});
  alert_->setAlertViewStyle(static_cast<int>(plat::Alert::InputStyle::PlainText));
  alert_->alert().setTextFieldPlaceholder(0, kPlaceholder);
  // A shown alert keeps itself alive and can outlast this object, so its block holds no owning or
  // raw pointer, only the holder that dies with us.
  std::weak_ptr<SubscribeAlertView*> weak = self_;
  alert_->setClickedButtonAtIndexBlock([weak](BABlockAlertView&, int index) {
    if (auto holder = weak.lock(); holder && *holder) (*holder)->alertViewClickedButtonAtIndex(index);
  });
}

SubscribeAlertView::~SubscribeAlertView() {
  *self_ = nullptr;
  maildrumKit_->setDelegate(nullptr);
}

plat::Value SubscribeAlertView::subscribeParams(const std::string& listId, const std::string& email,
                                                bool doubleOptIn) {
  // The opt-in choice travels as the text "true" or "false", not as a boolean value.
  return plat::Value(plat::Value::Dictionary{
      {"id", listId},
      {"email_address", email},
      {"double_optin", doubleOptIn ? "true" : "false"},
  });
}

std::string SubscribeAlertView::textField() const { return alert_->alert().textFieldText(0); }

void SubscribeAlertView::show() { alert_->show(); }

void SubscribeAlertView::alertViewClickedButtonAtIndex(int buttonIndex) {
  if (buttonIndex != kSubscribeButton) return;
  // List, address and opt-in are read at the tap, so setters called after construction still
  // count.
  maildrumKit_->callApiMethod("listSubscribe", subscribeParams(listId_, textField(), doubleOptIn_));
}

void SubscribeAlertView::mkRequestSucceeded(MaildrumKit& kit) {
  if (kit.responseString() != "true") showSubscribeError();
}

void SubscribeAlertView::mkRequestFailed(const plat::Error&) { showSubscribeError(); }

void SubscribeAlertView::showSubscribeError() { BABlockAlertView::showWithTitle(kErrorTitle, kErrorMessage); }
