#pragma once
// An alert that reports to blocks instead of a delegate: a tapped button
// (clicked), the dismissal about to happen and done (will and did
// dismiss, the completion of the initialiser being the did-dismiss block),
// and a cancellation without a button. Showing it also writes its title and
// buttons to the system log, once: a run without a window has nobody to
// answer it, and the log is where that run's user reads what was asked.
// Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/Alert.h"

class BABlockAlertView : public std::enable_shared_from_this<BABlockAlertView> {
 public:
  using Block = std::function<void(BABlockAlertView&, int buttonIndex)>;
  using CancelBlock = std::function<void(BABlockAlertView&)>;

  // A cancel title, when not empty, is button 0 and the other titles follow;
  // without one the first other title (or the first added button) is 0. The
  // completion runs once the alert is dismissed, with the button's index.
  static std::shared_ptr<BABlockAlertView> create(std::string title, std::string message, Block completion,
                                                  std::string cancelButtonTitle,
                                                  std::vector<std::string> otherButtonTitles);

  // Shown at once: with a cancel and one other button in the given input
  // style (plat::Alert::InputStyle as a number); with one "OK" button whose
  // dismissal calls `completion`; with one "OK" button and nothing called.
  static std::shared_ptr<BABlockAlertView> showWithTitle(std::string title, std::string message,
                                                         std::string cancelButtonTitle, std::string otherButtonTitle,
                                                         int alertViewStyle, Block completion);
  static std::shared_ptr<BABlockAlertView> showWithTitle(std::string title, std::string message,
                                                         std::function<void(BABlockAlertView&)> completion);
  static std::shared_ptr<BABlockAlertView> showWithTitle(std::string title, std::string message);

  int addButtonWithTitle(std::string title) { return alert_->addButtonWithTitle(std::move(title)); }
  void setAlertViewStyle(int style);
  void show();

  void setClickedButtonAtIndexBlock(Block block) { clicked_ = std::move(block); }
  void setWillDismissWithButtonIndexBlock(Block block) { willDismiss_ = std::move(block); }
  void setDidDismissWithButtonIndexBlock(Block block) { didDismiss_ = std::move(block); }
  void setCancelBlock(CancelBlock block) { cancel_ = std::move(block); }

  const std::string& title() const { return alert_->title(); }
  const std::string& message() const { return alert_->message(); }
  const std::vector<std::string>& buttonTitles() const { return alert_->buttonTitles(); }
  bool isVisible() const { return alert_->isVisible(); }
  plat::Alert& alert() { return *alert_; }

 private:
  BABlockAlertView() = default;
  std::shared_ptr<plat::Alert> alert_;
  // Keeps the view alive while its alert shows, so callers need not: the
  // alert's calls own it, the view only fills it (owning it too would keep
  // the view alive for good).
  std::weak_ptr<std::shared_ptr<BABlockAlertView>> showing_;
  Block clicked_, willDismiss_, didDismiss_;
  CancelBlock cancel_;
  bool logged_ = false;
};
