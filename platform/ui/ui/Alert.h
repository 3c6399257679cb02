#pragma once
// Alerts and action sheets: a title, a message and buttons, answered with
// the index of the button chosen.
//
// show() hands the alert to the current presenter. The standing presenter
// keeps the alerts on screen in order, so that a test (or the window) can
// read them and press a button; another presenter can be installed.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

class Alert : public std::enable_shared_from_this<Alert> {
 public:
  enum class Style { Alert, ActionSheet };
  using Completion = std::function<void(Alert&, int buttonIndex)>;

  // Buttons are numbered in the order added; a cancel title, when given,
  // is button 0 and the others follow.
  static std::shared_ptr<Alert> create(Style style, std::string title, std::string message, std::string cancelTitle,
                                       std::vector<std::string> otherTitles, Completion completion);

  Style style() const { return style_; }
  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  const std::vector<std::string>& buttonTitles() const { return buttons_; }
  int cancelButtonIndex() const { return cancel_; }
  int addButtonWithTitle(std::string title);
  bool isVisible() const { return visible_; }

  void show();
  // Takes the alert away and answers the completion with the index; does
  // nothing when the alert is not showing or the index names no button.
  void dismissWithClickedButtonIndex(int index);

 private:
  friend class AlertPresenter;
  Style style_ = Style::Alert;
  std::string title_, message_;
  std::vector<std::string> buttons_;
  int cancel_ = -1;
  bool visible_ = false;
  Completion completion_;
};

class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  // The presenter in use: the standing one unless another was installed.
  static AlertPresenter& current();
  // Installs a presenter (not owned); null puts the standing one back.
  static void install(AlertPresenter* presenter);

  virtual void present(const std::shared_ptr<Alert>& alert);
  virtual void dismissed(const Alert& alert);
  // The alerts showing, oldest first.
  const std::vector<std::shared_ptr<Alert>>& visibleAlerts() const { return visible_; }
  // Presses a button of the newest alert; false when none shows.
  bool pressButton(int index);

 protected:
  static void markVisible(Alert& alert, bool on) { alert.visible_ = on; }

 private:
  std::vector<std::shared_ptr<Alert>> visible_;
};

}  // namespace plat
