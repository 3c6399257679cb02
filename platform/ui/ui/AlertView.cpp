/*
 * Draws an alert as a panel and queues alerts so that one shows at a time. The view builds its
 * labels, fields and buttons once, from the alert as it is at construction, and layoutSubviews
 * places them and sizes the panel around them. A tap goes to the alert, which reports its
 * dismissal to the current presenter; the window presenter then removes the view and shows the
 * next waiting alert or hides its window.
 */
#include "ui/AlertView.h"

#include <algorithm>

#include "foundation/NotificationCenter.h"
#include "graphics/Text.h"
#include "ui/UIWindow.h"
#include "ui/WindowTurn.h"

namespace plat {

namespace {
constexpr double kPanelWidth = 270, kPadding = 16, kGap = 8, kButtonHeight = 40, kFieldHeight = 30;
}

AlertView::AlertView(const std::shared_ptr<Alert>& alert, const CGRect& frame) : UIView(frame), alert_(alert) {
  setBackgroundColor(Color::black().withAlpha(0.4));
  panel_ = std::make_shared<UIView>();
  panel_->setBackgroundColor(Color::white(0.16, 0.97));
  panel_->layer().setCornerRadius(12);
  addSubview(panel_);
  auto label = [this](const std::string& text, const Font& font) {
    auto l = std::make_shared<UILabel>();
    l->setText(text);
    l->setFont(font);
    l->setTextColor(Color::white(1));
    l->setTextAlignment(TextAlignment::Center);
    l->setNumberOfLines(0);
    l->setLineBreakMode(LineBreakMode::WordWrap);
    panel_->addSubview(l);
    return l;
  };
  title_ = label(alert->title(), Font::boldSystemFont(17));
  message_ = label(alert->message(), Font::systemFont(14));
  // The fields are labels that only display: their text stays in the alert and is copied over at
  // each layout.
  for (size_t i = 0; i < alert->textFieldCount(); ++i) {
    auto field = std::make_shared<UILabel>();
    field->setBackgroundColor(Color::white(1));
    field->setTextColor(Color::black());
    field->setFont(Font::systemFont(14));
    field->layer().setCornerRadius(4);
    panel_->addSubview(field);
    fields_.push_back(field);
  }
  const std::vector<std::string>& titles = alert->buttonTitles();
  for (size_t i = 0; i < titles.size(); ++i) {
    auto button = std::make_shared<UIButton>();
    button->setTitle(titles[i]);
    // With no cancel button the index is -1, which matches none, and every button keeps its
    // default font.
    if (int(i) == alert->cancelButtonIndex()) button->setTitleFont(Font::systemFont(15));
    button->setBackgroundColor(kTintColor);
    button->layer().setCornerRadius(6);
    // Held weakly, so the action does not keep the alert alive; a tap after the alert is gone does
    // nothing.
    std::weak_ptr<Alert> weak = alert;
    button->addTarget(
        this,
        [weak, index = int(i)](UIControl&) {
          if (std::shared_ptr<Alert> a = weak.lock()) a->clickButton(index);
        },
        kControlEventTouchUpInside);
    panel_->addSubview(button);
    buttons_.push_back(button);
  }
}

// Works down the panel with y as the top of the next row, each row adding its height and a gap.
// The panel's height is known only at the end, so it is framed last.
void AlertView::layoutSubviews() {
  const double inner = kPanelWidth - 2 * kPadding;
  double y = kPadding;
  for (UILabel* l : {title_.get(), message_.get()}) {
    // An empty text takes neither height nor gap, so the next row moves up into its place.
    if (l->text().empty()) {
      l->setFrame({kPadding, y, inner, 0});
      continue;
    }
    const CGSize s = measureText(l->text(), TextStyle{l->font(), TextAlignment::Center, LineBreakMode::WordWrap, 0},
                                 inner);
    l->setFrame({kPadding, y, inner, s.height});
    y += s.height + kGap;
  }
  for (size_t i = 0; i < fields_.size(); ++i) {
    // The text as typed so far; a hidden field shows a dot a character.
    const bool secure = alert_->inputStyle() == Alert::InputStyle::SecureText ||
                        (alert_->inputStyle() == Alert::InputStyle::LoginAndPassword && i == 1);
    const std::string& text = alert_->textFieldText(i);
    std::string shown;
    if (secure) {
      for (size_t k = 0; k < text.size(); ++k) shown += "\xE2\x80\xA2";
    } else {
      shown = text;
    }
    // The placeholder is shown readable even in a hidden field, as it is not what the user typed.
    const bool placeholder = text.empty() && !alert_->textFieldPlaceholder(i).empty();
    fields_[i]->setText(" " + (placeholder ? alert_->textFieldPlaceholder(i) : shown));
    fields_[i]->setTextColor(placeholder ? Color::white(0.7) : Color::black());
    fields_[i]->setFrame({kPadding, y, inner, kFieldHeight});
    y += kFieldHeight + kGap;
  }
  if (buttons_.size() == 2) {
    // The inner width is 270 - 32 = 238, so each button gets (238 - 8) / 2 = 115; the second
    // starts at 139 and ends at 254, one padding short of the panel's edge.
    const double w = (inner - kGap) / 2;
    buttons_[0]->setFrame({kPadding, y, w, kButtonHeight});
    buttons_[1]->setFrame({kPadding + w + kGap, y, w, kButtonHeight});
    y += kButtonHeight + kGap;
  } else {
    for (const auto& button : buttons_) {
      button->setFrame({kPadding, y, inner, kButtonHeight});
      y += kButtonHeight + kGap;
    }
  }
  // Swaps the gap after the last row for the bottom padding. A title 20 high, no message and two
  // buttons bring y to 16 + 28 + 48 = 92, so the height is 92 - 8 + 16 = 100.
  const double height = y - kGap + kPadding;
  const CGRect b = bounds();
  panel_->setFrame({b.midX() - kPanelWidth / 2, b.midY() - height / 2, kPanelWidth, height});
}

WindowAlertPresenter::WindowAlertPresenter(UIWindow& window)
    : window_(window), alertWindow_(std::make_shared<UIWindow>(window.frame())) {
  alertWindow_->setHidden(true);
  alertWindow_->setWindowLevel(kWindowLevelAlert);
  // The alerts shown turn with the interface: over the window's new frame,
  // their panels in its middle.
  NotificationCenter::defaultCenter().addObserver(
      this,
      [this](const Notification&) {
        alertWindow_->setFrame(window_.frame());
        for (const auto& view : views_) view->setFrame(alertWindow_->bounds());
      },
      kWindowDidTurnNotification, &window_);
}

WindowAlertPresenter::~WindowAlertPresenter() {
  // The observer captures this, so it has to go before the members it uses.
  NotificationCenter::defaultCenter().removeObserver(this);
  for (const auto& view : views_) view->removeFromSuperview();
  // Never shown, never answered: their calls go as the shown ones' do.
  for (const std::shared_ptr<Alert>& alert : waiting_) dropCalls(*alert);
}

void WindowAlertPresenter::present(const std::shared_ptr<Alert>& alert) {
  if (views_.empty()) {
    show(alert);
  } else if (std::find(waiting_.begin(), waiting_.end(), alert) == waiting_.end()) {
    waiting_.push_back(alert);
  }
}

void WindowAlertPresenter::show(const std::shared_ptr<Alert>& alert) {
  // Marks the alert visible only now. While it waited, clicks and cancel() on it did nothing.
  AlertPresenter::present(alert);
  // Over the window as it is now (it may have turned since the last).
  alertWindow_->setFrame(window_.frame());
  alertWindow_->setHidden(false);
  auto view = std::make_shared<AlertView>(alert, alertWindow_->bounds());
  alertWindow_->addSubview(view);
  views_.push_back(view);
}

void WindowAlertPresenter::dismissed(const Alert& alert) {
  AlertPresenter::dismissed(alert);
  auto it = std::find_if(views_.begin(), views_.end(), [&](const auto& v) { return &v->alert() == &alert; });
  // An alert without a view here leaves the queue and the window as they are.
  if (it == views_.end()) return;
  (*it)->removeFromSuperview();
  views_.erase(it);
  if (!views_.empty()) return;
  if (waiting_.empty()) {
    alertWindow_->setHidden(true);
    return;
  }
  // Copied before the pop, which destroys the queue's own pointer. The alert window stays unhidden
  // between the two alerts.
  const std::shared_ptr<Alert> next = waiting_.front();
  waiting_.pop_front();
  show(next);
}

}  // namespace plat
