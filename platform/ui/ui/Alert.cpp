#include "ui/Alert.h"

#include <algorithm>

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

void Alert::dismissWithClickedButtonIndex(int index) {
  if (!visible_ || index < 0 || index >= int(buttons_.size())) return;
  auto keep = shared_from_this();
  visible_ = false;
  AlertPresenter::current().dismissed(*this);
  if (completion_) completion_(*this, index);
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
  auto alert = visible_.back();
  alert->dismissWithClickedButtonIndex(index);
  return !alert->isVisible();
}

}  // namespace plat
