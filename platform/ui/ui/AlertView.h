#pragma once
// An alert drawn in a window: a dimmed backdrop over the whole window and,
// in its middle, a panel with the title, the message, the text fields of
// the alert's input style and one button per title (side by side when
// there are two, stacked otherwise). A tap on a button answers the alert
// with that button. Main thread only.

#include <deque>
#include <memory>
#include <vector>

#include "ui/Alert.h"
#include "ui/UIButton.h"
#include "ui/UILabel.h"
#include "ui/UIView.h"

namespace plat {

class UIWindow;

class AlertView : public UIView {
 public:
  AlertView(const std::shared_ptr<Alert>& alert, const CGRect& frame);

  Alert& alert() const { return *alert_; }
  UIView& panel() const { return *panel_; }
  const std::vector<std::shared_ptr<UIButton>>& buttons() const { return buttons_; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<Alert> alert_;
  std::shared_ptr<UIView> panel_;
  std::shared_ptr<UILabel> title_, message_;
  std::vector<std::shared_ptr<UILabel>> fields_;
  std::vector<std::shared_ptr<UIButton>> buttons_;
};

// A presenter that draws the alert it keeps over a window and takes it
// away once answered. One alert at a time: one raised while another shows
// waits, and shows once those before it are answered, in the order raised.
// The alert lies in a window of its own at the alert level, over the
// window's frame, shown while an alert is.
class WindowAlertPresenter : public AlertPresenter {
 public:
  explicit WindowAlertPresenter(UIWindow& window);
  ~WindowAlertPresenter() override;
  void present(const std::shared_ptr<Alert>& alert) override;
  void dismissed(const Alert& alert) override;
  UIWindow& alertWindow() const { return *alertWindow_; }

 private:
  void show(const std::shared_ptr<Alert>& alert);

  UIWindow& window_;
  std::shared_ptr<UIWindow> alertWindow_;
  std::vector<std::shared_ptr<AlertView>> views_;
  std::deque<std::shared_ptr<Alert>> waiting_;
};

}  // namespace plat
