/*
 * Carries accounts from one notification to another by way of a picker. showSelf turns the
 * received dictionaries into accounts_, which the picker reads through its data source and
 * delegate calls, and sendTweet turns the selected entry back into a dictionary and posts it.
 * hideSelf is the common exit of all three buttons. The panel's resting centre is shared by the
 * show and hide animations: each moves the panel relative to it, and the hide puts it back.
 */
#include "services/social/KOVSocialAccountsView.h"

#include "foundation/NotificationCenter.h"
#include "ui/UIButton.h"

plat::Value KOVSocialAccount::toValue() const {
  return plat::Value(plat::Value::Dictionary{{"type", accountTypeIdentifier}, {"description", accountDescription}});
}

std::optional<KOVSocialAccount> KOVSocialAccount::fromValue(const plat::Value& value) {
  // The description is required because it is the row's text; a missing or non-text type becomes
  // an empty string and the account is kept.
  if (!value.isDictionary() || !value["description"].isString()) return std::nullopt;
  return KOVSocialAccount{value["type"].isString() ? value["type"].stringValue() : std::string(),
                          value["description"].stringValue()};
}

std::shared_ptr<KOVSocialAccountsView> KOVSocialAccountsView::create(const plat::CGRect& frame) {
  auto view = std::make_shared<KOVSocialAccountsView>(frame);
  // Observing starts here and not in the constructor, so a view built directly stays deaf to
  // "kUpdateAccount" until awakeFromNib is called.
  view->awakeFromNib();
  return view;
}

KOVSocialAccountsView::KOVSocialAccountsView(const plat::CGRect& frame) : plat::UIView(frame) {
  const plat::CGRect b = bounds();
  // Added before the panel and so lying beneath it: a tap outside the panel closes the view, one
  // on the panel does not.
  background_ = std::make_shared<plat::UIButton>(b);
  background_->setBackgroundColor(plat::Color::black().withAlpha(0.4));
  background_->setAlpha(0);
  background_->addTarget(
      this, [this](plat::UIControl&) { closeSelf(); }, plat::kControlEventTouchUpInside);
  addSubview(background_);

  // The panel at its shown place: the bottom 260 points.
  panel_ = std::make_shared<plat::UIView>(plat::CGRect{0, b.height() - kSlide, b.width(), kSlide});
  panel_->setBackgroundColor(plat::Color::white(0.96));
  addSubview(panel_);
  close_ = std::make_shared<plat::UIButton>(plat::CGRect{8, 0, 90, 44});
  close_->setTitle("Cancel");
  close_->addTarget(
      this, [this](plat::UIControl&) { closeSelf(); }, plat::kControlEventTouchUpInside);
  follow_ = std::make_shared<plat::UIButton>(plat::CGRect{b.width() - 98, 0, 90, 44});
  follow_->setTitle("Follow");
  follow_->addTarget(
      this, [this](plat::UIControl&) { sendTweet(); }, plat::kControlEventTouchUpInside);
  for (const auto& button : {close_, follow_}) {
    button->setBackgroundColor(plat::kTintColor);
    panel_->addSubview(button);
  }
  picker_ = std::make_shared<plat::UIPickerView>(plat::CGRect{0, 44, b.width(), kSlide - 44});
  picker_->setDataSource(this);
  picker_->setDelegate(this);
  panel_->addSubview(picker_);
  setHidden(true);
}

// The observer block holds a bare this; left registered, the next notification would run it on a
// destroyed view.
KOVSocialAccountsView::~KOVSocialAccountsView() { plat::NotificationCenter::defaultCenter().removeObserver(this); }

void KOVSocialAccountsView::awakeFromNib() {
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [this](const plat::Notification& n) { showSelf(n); }, kUpdateAccount);
}

std::string KOVSocialAccountsView::titleForRow(plat::UIPickerView&, int row, int) {
  // The sign is tested first, since a negative row cast to size_t would become a huge index.
  return row >= 0 && size_t(row) < accounts_.size() ? accounts_[size_t(row)].accountDescription : std::string();
}

void KOVSocialAccountsView::reloadData() { picker_->reloadAllComponents(); }

void KOVSocialAccountsView::showSelf(const plat::Notification& notification) {
  accounts_.clear();
  // Entries that do not parse are skipped, so rows follow accounts_ and not the sent list: if the
  // second of three is bad, row 1 is the third. With no list the panel opens empty.
  if (const plat::Value* list = notification.userInfo.find("accounts"); list && list->isArray()) {
    for (const plat::Value& entry : list->arrayValue()) {
      if (auto account = KOVSocialAccount::fromValue(entry)) accounts_.push_back(std::move(*account));
    }
  }
  reloadData();
  // Relies on the panel resting at its layout place. In a view 480 high the centre is 350; the
  // panel starts at 610, just below the edge, and slides up to 350.
  const plat::CGPoint shown = panel_->center();
  panel_->setCenter({shown.x, shown.y + kSlide});
  setHidden(false);
  plat::UIView::animateWithDuration(kDuration, [&] {
    panel_->setCenter(shown);
    background_->setAlpha(1.0);
  });
}

void KOVSocialAccountsView::hideSelf() {
  const plat::CGPoint shown = panel_->center();
  std::weak_ptr<plat::UIView> weak = weak_from_this();
  // The move block borrows locals and so has to run within this call. The completion comes after
  // the slide, so it copies the point and holds the view weakly.
  plat::UIView::animateWithDuration(
      kDuration,
      [&] {
        panel_->setCenter({shown.x, shown.y + kSlide});
        background_->setAlpha(0.0);
      },
      [weak, shown](bool) {
        auto alive = weak.lock();
        if (!alive) return;
        auto& self = static_cast<KOVSocialAccountsView&>(*alive);
        self.panel_->setCenter(shown);  // the layout's place, for the next show
        self.setHidden(true);
      });
}

void KOVSocialAccountsView::closeSelf() { hideSelf(); }

void KOVSocialAccountsView::sendTweet() {
  // Hiding leaves accounts_ and the picker's row as they are, so the choice can still be read
  // below.
  hideSelf();
  // An empty list has no account to name: nothing is announced.
  const int row = picker_->selectedRowInComponent(0);
  if (row < 0 || size_t(row) >= accounts_.size()) return;
  plat::NotificationCenter::defaultCenter().post(
      kAccountSel, nullptr, plat::Value(plat::Value::Dictionary{{"account", accounts_[size_t(row)].toValue()}}));
}
