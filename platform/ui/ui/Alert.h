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
  // The text fields an alert shows: none, one hidden, one plain, or a
  // login and a hidden password.
  enum class InputStyle { Default = 0, SecureText = 1, PlainText = 2, LoginAndPassword = 3 };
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

  InputStyle inputStyle() const { return inputStyle_; }
  void setInputStyle(InputStyle style);
  // The fields the style shows and their text, typed in the window (or
  // scripted by a test).
  size_t textFieldCount() const { return fields_.size(); }
  const std::string& textFieldText(size_t index) const;
  void setTextFieldText(size_t index, std::string text);
  // What an empty field shows in grey.
  const std::string& textFieldPlaceholder(size_t index) const;
  void setTextFieldPlaceholder(size_t index, std::string text);

  // Heard as a button is tapped, before the alert goes; and as it is about
  // to go, with the button's index. The completion hears that it went.
  void setClicked(Completion clicked) { clicked_ = std::move(clicked); }
  void setWillDismiss(Completion willDismiss) { willDismiss_ = std::move(willDismiss); }
  // Heard when the alert is taken away without a button.
  void setCancelled(std::function<void(Alert&)> cancelled) { cancelled_ = std::move(cancelled); }

  void show();
  // A tap on a button: the clicked call, then the dismissal. Nothing when
  // the alert is not showing or the index names no button.
  void clickButton(int index);
  // Takes the alert away and answers the will-dismiss call and the
  // completion with the index; does nothing when the alert is not showing
  // or the index names no button.
  void dismissWithClickedButtonIndex(int index);
  // Takes the alert away without a button: only the cancelled call hears.
  void cancel();

 private:
  friend class AlertPresenter;
  Style style_ = Style::Alert;
  std::string title_, message_;
  std::vector<std::string> buttons_;
  int cancel_ = -1;
  bool visible_ = false;
  Completion completion_, clicked_, willDismiss_;
  std::function<void(Alert&)> cancelled_;
  InputStyle inputStyle_ = InputStyle::Default;
  std::vector<std::string> fields_, placeholders_;
};

// Writes the alert's title, message and buttons to the system log as one
// line ("alert: Title - Message [OK]"): a run without a window has nobody
// to answer it, and the log is where that run's user reads what was asked.
// Callers log each alert once, as they first show it.
void logAlert(const Alert& alert);

class AlertPresenter {
 public:
  // Alerts still showing can no longer be answered: their calls are
  // dropped, with whatever those hold (which may hold the alert in turn).
  virtual ~AlertPresenter();
  // The presenter in use: the standing one unless another was installed.
  static AlertPresenter& current();
  // Installs a presenter (not owned); null puts the standing one back.
  static void install(AlertPresenter* presenter);

  virtual void present(const std::shared_ptr<Alert>& alert);
  virtual void dismissed(const Alert& alert);
  // The alerts showing, oldest first.
  const std::vector<std::shared_ptr<Alert>>& visibleAlerts() const { return visible_; }
  // Taps a button of the newest alert; false when none shows.
  bool pressButton(int index);

 protected:
  static void markVisible(Alert& alert, bool on) { alert.visible_ = on; }
  // Drops the alert's calls, with whatever those hold (which may hold the
  // alert in turn): it will never be answered.
  static void dropCalls(Alert& alert);

 private:
  std::vector<std::shared_ptr<Alert>> visible_;
};

}  // namespace plat
