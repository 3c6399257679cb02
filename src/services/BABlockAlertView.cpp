/*
 * Builds an alert over plat::Alert and ties the two together through a shared slot: show() logs
 * the alert's text once and puts the view in the slot, and the dismissal handler takes it out
 * again to call the completion.
 */
#include "services/BABlockAlertView.h"

#include "foundation/SystemLog.h"

std::shared_ptr<BABlockAlertView> BABlockAlertView::create(std::string title, std::string message,
                                                           Completion completion, std::string cancelButtonTitle,
                                                           std::vector<std::string> otherButtonTitles) {
  std::shared_ptr<BABlockAlertView> view(new BABlockAlertView);
  // While the alert shows, it keeps the view alive through `showing` (set by
  // show(), cleared once answered), so callers need not keep it.
  view->showing_ = std::make_shared<std::shared_ptr<BABlockAlertView>>();
  view->alert_ = plat::Alert::create(
      plat::Alert::Style::Alert, std::move(title), std::move(message), std::move(cancelButtonTitle),
      std::move(otherButtonTitles),
      [showing = view->showing_, completion = std::move(completion)](plat::Alert&, int index) {
        // Moving empties the slot and so ends the ownership cycle of view, alert, handler and
        // slot; the local keeps the view alive while the completion runs. An empty slot yields
        // null and no call.
        std::shared_ptr<BABlockAlertView> self = std::move(*showing);
        if (completion && self) completion(*self, index);
      });
  return view;
}

void BABlockAlertView::show() {
  if (!logged_) {
    logged_ = true;
    std::string line = "alert: " + alert_->title();
    if (!alert_->message().empty()) line += " - " + alert_->message();
    for (const std::string& button : alert_->buttonTitles()) line += " [" + button + "]";
    plat::systemLog(line);
  }
  *showing_ = shared_from_this();
  alert_->show();
}
