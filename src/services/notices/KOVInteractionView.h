#pragma once
// One tappable region of a notice: it closes the notice, opens a mail form
// or follows a link, as its action name says.

#include <memory>
#include <string>

#include "foundation/Value.h"
#include "ui/MailComposeViewController.h"
#include "ui/StoreProductViewController.h"
#include "ui/UIButton.h"

class KOVInteractionViewDelegate {
 public:
  virtual ~KOVInteractionViewDelegate() = default;
  // A region asks its notice to close.
  virtual void closeView() = 0;
};

class KOVInteractionView : public plat::UIView, public plat::MailComposeDelegate, public plat::StoreProductDelegate {
 public:
  // `notification` is the action name ("exit", "email", "url"; anything
  // else makes the region inert), `data` the action's dictionary (a region
  // without one is inert).
  KOVInteractionView(const plat::CGRect& frame, std::string notification, plat::Value data);

  // Not owned; the notice holding the region.
  void setDelegate(KOVInteractionViewDelegate* delegate) { delegate_ = delegate; }
  const std::string& notification() const { return notification_; }
  const plat::Value& data() const { return data_; }
  plat::UIButton& actionButton() { return *actionButton_; }

  // The region's tap.
  void action();
  void onOpenURL(const plat::Value& data);
  void onEmailTo(const plat::Value& data);

  void mailComposeControllerDidFinish(plat::MailComposeViewController& controller,
                                      plat::MailComposeResult result) override;
  void productViewControllerDidFinish(plat::StoreProductViewController& controller) override;

 private:
  // The controller sheets are shown from: the root of the region's window.
  plat::UIViewController* rootViewController() const;

  std::shared_ptr<plat::UIButton> actionButton_;
  std::string notification_;
  plat::Value data_;
  KOVInteractionViewDelegate* delegate_ = nullptr;
};
