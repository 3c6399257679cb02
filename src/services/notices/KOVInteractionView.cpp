/*
 * Lays a button over the whole region and turns its tap into closing the notice, a mail form or an
 * opened link. The button's handler calls action(), which picks the branch by the action name and
 * passes the stored dictionary on. Sheets are presented from the root controller of the region's
 * window with the region as their delegate, so their finish calls come back here and dismiss them.
 */
#include "services/notices/KOVInteractionView.h"

#include "services/KOVAnalyze.h"
#include "services/notices/KOVNotifNames.h"
#include "services/notices/KOVStoreLink.h"
#include "foundation/URLOpener.h"
#include "ui/UIWindow.h"

// The button sits in the region's own coordinates, hence the zero origin: a region at 30, 40 sized
// 100 by 50 gets a button at 0, 0 of the same size.
KOVInteractionView::KOVInteractionView(const plat::CGRect& frame, std::string notification, plat::Value data)
    : plat::UIView(frame),
      actionButton_(std::make_shared<plat::UIButton>(plat::CGRect{0, 0, frame.width(), frame.height()})),
      notification_(std::move(notification)),
      data_(std::move(data)) {
  setUserInteractionEnabled(true);
  actionButton_->addTarget(
      this, [this](plat::UIControl&) { action(); }, plat::kControlEventTouchUpInside);
  addSubview(actionButton_);
}

void KOVInteractionView::action() {
  if (notification_.empty() || !data_.isDictionary()) return;
  if (notification_ == kKOVNotifActionExit) {
    if (delegate_) delegate_->closeView();
  } else if (notification_ == kKOVNotifActionEmail) {
    onEmailTo(data_);
  } else if (notification_ == kKOVNotifActionURL) {
    onOpenURL(data_);
  }
}

void KOVInteractionView::onOpenURL(const plat::Value& data) {
  // A region without a link has nothing to open or to report.
  const plat::Value* link = data.find("url");
  if (!link || !link->isString()) return;
  const std::string& url = link->stringValue();
  KOVAnalyze::logEvent(kKOVNotifEventClickURL, plat::Value::Dictionary{{"url", url}});
  plat::UIViewController* root = rootViewController();
  // The store sheet needs both an identifier and a controller to show it from; with either
  // missing, the link goes to the URL opener instead.
  auto identifier = KOVStoreLink::identifierInLink(url);
  if (!identifier || !root) {
    plat::URLOpener::shared().openURL(url);
    return;
  }
  auto sheet = std::make_shared<plat::StoreProductViewController>();
  // shared_from_this needs the region to be owned by a shared pointer by the time it is tapped.
  sheet->setDelegate(std::static_pointer_cast<KOVInteractionView>(shared_from_this()));
  sheet->loadProduct(*identifier, [](bool) {});
  root->presentViewController(sheet, true);
}

void KOVInteractionView::onEmailTo(const plat::Value& data) {
  // A key holding something other than a string counts as absent.
  auto text = [&](const char* key) -> const plat::Value* {
    const plat::Value* v = data.find(key);
    return v && v->isString() ? v : nullptr;
  };
  const plat::Value* to = text("emailto");
  const plat::Value* title = text("title");
  const plat::Value* content = text("content");
  plat::Value parameters(plat::Value::Dictionary{});
  if (title) parameters.set("mail title", *title);
  // Logged before the form is made, so a tap counts even when there is no controller to present
  // from.
  KOVAnalyze::logEvent(kKOVNotifEventClickEmail, parameters);

  auto form = std::make_shared<plat::MailComposeViewController>();
  if (to) form->setToRecipients({to->stringValue()});
  form->setSubject(title ? title->stringValue() : std::string());
  form->setMessageBody(content ? content->stringValue() : std::string(), false);
  form->setMailComposeDelegate(std::static_pointer_cast<KOVInteractionView>(shared_from_this()));
  if (plat::UIViewController* root = rootViewController()) root->presentViewController(form, true);
}

void KOVInteractionView::mailComposeControllerDidFinish(plat::MailComposeViewController& controller,
                                                        plat::MailComposeResult) {
  controller.dismissViewController(true);
}

void KOVInteractionView::productViewControllerDidFinish(plat::StoreProductViewController& controller) {
  controller.dismissViewController(true);
}

plat::UIViewController* KOVInteractionView::rootViewController() const {
  plat::UIWindow* w = window();
  return w ? w->rootViewController() : nullptr;
}
