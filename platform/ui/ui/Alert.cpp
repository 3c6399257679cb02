/*
 * Holds an alert's contents and carries it from show() to its answer through whichever presenter
 * is current. The base presenter marks a shown alert visible and shares ownership of it. Each
 * dismissal clears that flag and tells the presenter before the last callback runs, so that
 * callback may show the same alert again.
 */
#include "ui/Alert.h"

#include <algorithm>

#include "foundation/SystemLog.h"

namespace plat {

namespace {
AlertPresenter* gInstalled = nullptr;
}

std::shared_ptr<Alert> Alert::create(Style style, std::string title, std::string message, std::string cancelTitle,
                                     std::vector<std::string> otherTitles, Completion completion) {
  auto a = std::make_shared<Alert>();
  a->style_ = style;
  a->title_ = std::move(title);
  a->message_ = std::move(message);
  // Without a cancel title cancel_ stays -1 and the other titles count from 0; with one, the first
  // of them is button 1.
  if (!cancelTitle.empty()) {
    a->buttons_.push_back(std::move(cancelTitle));
    a->cancel_ = 0;
  }
  for (auto& t : otherTitles) a->buttons_.push_back(std::move(t));
  a->completion_ = std::move(completion);
  return a;
}

int Alert::addButtonWithTitle(std::string title) {
  buttons_.push_back(std::move(title));
  return int(buttons_.size()) - 1;
}

void Alert::show() {
  if (!visible_) AlertPresenter::current().present(shared_from_this());
}

void Alert::setInputStyle(InputStyle style) {
  inputStyle_ = style;
  const size_t count = style == InputStyle::Default ? 0 : style == InputStyle::LoginAndPassword ? 2 : 1;
  // Resizing keeps what still fits: going from LoginAndPassword to PlainText keeps the first text
  // and drops the second.
  fields_.resize(count);
  placeholders_.resize(count);
}

const std::string& Alert::textFieldText(size_t index) const {
  // Static, so that the reference returned for an index out of range stays valid.
  static const std::string none;
  return index < fields_.size() ? fields_[index] : none;
}

void Alert::setTextFieldText(size_t index, std::string text) {
  if (index < fields_.size()) fields_[index] = std::move(text);
}

const std::string& Alert::textFieldPlaceholder(size_t index) const {
  static const std::string none;
  return index < placeholders_.size() ? placeholders_[index] : none;
}

void Alert::setTextFieldPlaceholder(size_t index, std::string text) {
  if (index < placeholders_.size()) placeholders_[index] = std::move(text);
}

void Alert::clickButton(int index) {
  if (!visible_ || index < 0 || index >= int(buttons_.size())) return;
  // The presenter may hold the last reference, and dismissal drops it; this one keeps the alert
  // alive until its callbacks have returned.
  auto keep = shared_from_this();
  if (clicked_) clicked_(*this, index);
  // If the clicked call already dismissed the alert, visible_ is false by now and this does
  // nothing, so the completion is not called twice.
  dismissWithClickedButtonIndex(index);
}

void Alert::dismissWithClickedButtonIndex(int index) {
  if (!visible_ || index < 0 || index >= int(buttons_.size())) return;
  auto keep = shared_from_this();
  if (willDismiss_) willDismiss_(*this, index);
  visible_ = false;
  // A presenter with a queue may put up the next alert here, before this one's completion runs.
  AlertPresenter::current().dismissed(*this);
  if (completion_) completion_(*this, index);
}

void Alert::cancel() {
  if (!visible_) return;
  auto keep = shared_from_this();
  visible_ = false;
  AlertPresenter::current().dismissed(*this);
  if (cancelled_) cancelled_(*this);
}

AlertPresenter::~AlertPresenter() {
  for (const std::shared_ptr<Alert>& alert : visible_) {
    // Others may still hold the alert, so it must not go on claiming to be on screen.
    markVisible(*alert, false);
    dropCalls(*alert);
  }
}

void AlertPresenter::dropCalls(Alert& alert) {
  alert.completion_ = {};
  alert.clicked_ = {};
  alert.willDismiss_ = {};
  alert.cancelled_ = {};
}

AlertPresenter& AlertPresenter::current() {
  static AlertPresenter standing;
  return gInstalled ? *gInstalled : standing;
}

void AlertPresenter::install(AlertPresenter* presenter) { gInstalled = presenter; }

void AlertPresenter::present(const std::shared_ptr<Alert>& alert) {
  markVisible(*alert, true);
  visible_.push_back(alert);
}

void AlertPresenter::dismissed(const Alert& alert) {
  std::erase_if(visible_, [&](auto& a) { return a.get() == &alert; });
}

bool AlertPresenter::pressButton(int index) {
  if (visible_.empty()) return false;
  // A copy, since the click can erase the entry from visible_.
  auto alert = visible_.back();
  alert->clickButton(index);
  return !alert->isVisible();
}

}  // namespace plat

namespace plat {

void logAlert(const Alert& alert) {
  std::string line = "alert: ";
  line += alert.title();
  if (!alert.message().empty()) line.append(" - ").append(alert.message());
  for (const std::string& button : alert.buttonTitles()) line.append(" [").append(button).append("]");
  systemLog(line);
}

}  // namespace plat
