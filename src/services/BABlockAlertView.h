#pragma once
// An alert that reports the chosen button to a completion block, over the
// view layer's alert and its presenter. Showing it also writes its title and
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
  // Called once the alert is dismissed, with the index of the tapped button.
  using Completion = std::function<void(BABlockAlertView&, int buttonIndex)>;

  // A cancel title, when not empty, is button 0 and the other titles follow;
  // without one the first other title (or the first added button) is 0.
  static std::shared_ptr<BABlockAlertView> create(std::string title, std::string message, Completion completion,
                                                  std::string cancelButtonTitle,
                                                  std::vector<std::string> otherButtonTitles);

  int addButtonWithTitle(std::string title) { return alert_->addButtonWithTitle(std::move(title)); }
  void show();

  const std::string& title() const { return alert_->title(); }
  const std::string& message() const { return alert_->message(); }
  const std::vector<std::string>& buttonTitles() const { return alert_->buttonTitles(); }
  bool isVisible() const { return alert_->isVisible(); }
  plat::Alert& alert() { return *alert_; }

 private:
  BABlockAlertView() = default;
  std::shared_ptr<plat::Alert> alert_;
  std::shared_ptr<std::shared_ptr<BABlockAlertView>> showing_;
  bool logged_ = false;
};
