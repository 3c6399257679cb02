#pragma once
// An alert with one e-mail field and a subscribe button: the subscribe
// button (index 1) subscribes the typed address to the list through the
// alert's own mailing-list client; cancel (index 0) does nothing more. The
// reply "true" is success and shows nothing; any other reply, or no
// connection, shows "Subscription Failed". The field is the widget base's
// plain-text input alert, drawn in the window. The opener keeps the alert
// until its client has reported, since the alert is the client's delegate.
// Nothing in the program opens it. Main thread only.

#include <memory>
#include <string>

#include "services/social/MaildrumKit.h"

class BABlockAlertView;

class SubscribeAlertView : public MaildrumKitDelegate {
 public:
  static constexpr const char* kPlaceholder = "Email Address";
  static constexpr const char* kErrorTitle = "Subscription Failed";
  static constexpr const char* kErrorMessage =
      "We couldn't subscribe you to the list.  Please check your email address and try again.";
  static constexpr int kSubscribeButton = 1;

  SubscribeAlertView(std::string title, std::string message, std::string apiKey, std::string listId,
                     std::string cancelButtonTitle, std::string subscribeButtonTitle, bool doubleOptIn = false);
  ~SubscribeAlertView() override;
  SubscribeAlertView(const SubscribeAlertView&) = delete;
  SubscribeAlertView& operator=(const SubscribeAlertView&) = delete;

  // The parameters the alert subscribes an address with.
  static plat::Value subscribeParams(const std::string& listId, const std::string& email, bool doubleOptIn);

  void show();
  void showSubscribeError();
  void alertViewClickedButtonAtIndex(int buttonIndex);

  void mkRequestSucceeded(MaildrumKit& kit) override;
  void mkRequestFailed(const plat::Error& error) override;

  // The alert and its field's text.
  BABlockAlertView& alertView() const { return *alert_; }
  std::string textField() const;
  MaildrumKit& maildrumKit() const { return *maildrumKit_; }
  const std::string& listId() const { return listId_; }
  void setListId(std::string id) { listId_ = std::move(id); }
  bool doubleOptIn() const { return doubleOptIn_; }
  void setDoubleOptIn(bool on) { doubleOptIn_ = on; }

 private:
  std::shared_ptr<BABlockAlertView> alert_;
  std::unique_ptr<MaildrumKit> maildrumKit_;
  std::string listId_;
  bool doubleOptIn_ = false;
  // The alert as its button blocks see it: cleared when it goes.
  std::shared_ptr<SubscribeAlertView*> self_;
};
