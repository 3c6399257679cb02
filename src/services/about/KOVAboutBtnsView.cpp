/*
 * Builds a strip of main buttons with a share and a follow panel laid over it, arranges them for
 * portrait or landscape, and carries out the taps. Three constant tables supply the items, and
 * their tags are how the layout, resizing and fading code finds the views again. Callbacks into
 * the panel mostly go through weak references, so the panel must be owned by a shared_ptr, which
 * create() sees to. Following on Twitter or Weibo makes a round trip: accounts are read and
 * posted, the choice returns as a notification, and the request ends in sucSEL or failedSEL.
 */
#include "services/about/KOVAboutBtnsView.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "foundation/Home.h"
#include "foundation/NotificationCenter.h"
#include "foundation/URLOpener.h"
#include "graphics/Text.h"
#include "net/AccountStore.h"
#include "services/BaseUtils.h"
#include "services/DUDIzi.h"
#include "services/KOVAnalyticsClients.h"
#include "services/KOVAnalyze.h"
#include "services/social/KOVFeedbackViewController.h"
#include "services/social/KOVSocialAccountsView.h"
#include "services/social/KOVSocialUtils.h"
#include "services/social/KOVWebViewController.h"
#include "sys/Device.h"
#include "sys/HostTime.h"
#include "ui/Alert.h"
#include "ui/NamedImage.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"
#include "ui/UIViewController.h"
#include "ui/UIWindow.h"

namespace {

constexpr double kSize = KOVAboutBtnsView::kBtnSize;
constexpr double kDefaultDuration = 0.2;  // the platform's implicit animation

// Returned by reference so that setGiftHost can replace the value giftURL reads.
std::string& giftHost() {
  static std::string host = "buy.store.zelvo.net";
  return host;
}

// An online parameter that is there and not the neutral value.
std::optional<std::string> param(const char* name, const char* neutral) {
  // With neutral "None", both an absent parameter and "None" give nullopt, while an empty string
  // counts as set and is returned.
  std::optional<std::string> value = KOVAnalyticsClients::getConfigParams(name);
  if (value && *value == neutral) return std::nullopt;
  return value;
}

// The tag is how the container is found after it is built. The action is a member pointer, so the
// tables can stay constant and be bound to a panel later.
struct Item {
  int tag;
  const char* caption;
  const char* image;
  void (KOVAboutBtnsView::*action)();
};

// Loops reach main button k as kShareTag + k, so the tags must run without gaps. The event button
// has to be the sixth, because a layout of five buttons stops just before it.
const Item kMainItems[] = {
    {KOVAboutBtnsView::kShareTag, "Share", "btnAboutShare.png", &KOVAboutBtnsView::doShowMoreShares},
    {KOVAboutBtnsView::kFollowTag, "Follow", "btnAboutFollow.png", &KOVAboutBtnsView::doShownMoreFollows},
    {KOVAboutBtnsView::kHelpTag, "Help", "btnAboutHelp.png", &KOVAboutBtnsView::doShowFAQs},
    {KOVAboutBtnsView::kFeedbackTag, "Feedback", "btnAboutFeedback.png", &KOVAboutBtnsView::doFeedbacks},
    {KOVAboutBtnsView::kRateTag, "Rate", "btnAboutRate.png", &KOVAboutBtnsView::doRate},
    {KOVAboutBtnsView::kEventTag, "Event", "btnAboutEvent.png", &KOVAboutBtnsView::doShowEvents},
};
// Gift must stay last, since build() picks it out by the highest share tag. The length must also
// agree with kShareItemCount: the panel is built from the table, but placing and fading go by that
// constant.
const Item kShareItems[] = {
    {KOVAboutBtnsView::kShareItemTag + 0, "Twitter", "btnAboutTwitter.png", &KOVAboutBtnsView::tweetMe},
    {KOVAboutBtnsView::kShareItemTag + 1, "Plaza", "btnAboutPlaza.png", &KOVAboutBtnsView::plazaMe},
    {KOVAboutBtnsView::kShareItemTag + 2, "Weibo", "btnAboutWeibo.png", &KOVAboutBtnsView::weiboMe},
    {KOVAboutBtnsView::kShareItemTag + 3, "Mail", "btnAboutMail.png", &KOVAboutBtnsView::emailMe},
    {KOVAboutBtnsView::kShareItemTag + 4, "Gift", "btnAboutGift.png", &KOVAboutBtnsView::giftMe},
};
const Item kFollowItems[] = {
    {KOVAboutBtnsView::kFollowItemTag + 0, "Twitter", "btnAboutTwitter.png", &KOVAboutBtnsView::followTwitter},
    {KOVAboutBtnsView::kFollowItemTag + 1, "Plaza", "btnAboutPlaza.png", &KOVAboutBtnsView::followPlaza},
    {KOVAboutBtnsView::kFollowItemTag + 2, "Weibo", "btnAboutWeibo.png", &KOVAboutBtnsView::followWeibo},
};

// A call of the panel's method for as long as the panel lives.
std::function<void()> later(KOVAboutBtnsView& panel, void (KOVAboutBtnsView::*method)()) {
  // The weak reference is empty until a shared_ptr owns the panel, so a call made from the
  // constructor would yield a function that does nothing. For the same reason the handlers are
  // wired in build(), not in the constructor.
  return [weak = panel.weak_from_this(), method] {
    if (auto self = weak.lock()) (static_cast<KOVAboutBtnsView&>(*self).*method)();
  };
}

plat::UIControl::Action action(KOVAboutBtnsView& panel, void (KOVAboutBtnsView::*method)()) {
  // The panel owns the buttons and they own this action, so a strong reference here would form a
  // cycle and keep the panel alive.
  return [call = later(panel, method)](plat::UIControl&) { call(); };
}

// A 54 x 54 container: the button's picture above its caption.
std::shared_ptr<plat::UIView> makeContainer(KOVAboutBtnsView& owner, const Item& item) {
  auto container = std::make_shared<plat::UIView>(plat::CGRect{0, 0, kSize, kSize});
  container->setTag(item.tag);
  auto button = std::make_shared<plat::UIButton>(plat::CGRect{12, 3, 30, 30});
  button->setImage(plat::imageNamed(item.image));
  button->setShowsTouchWhenHighlighted(true);
  button->addTarget(&owner, action(owner, item.action), plat::kControlEventTouchUpInside);
  container->addSubview(button);
  auto caption = std::make_shared<plat::UILabel>(plat::CGRect{0, 35, kSize, 15});
  caption->setText(item.caption);
  caption->setFont(plat::Font::systemFont(10));
  caption->setTextColor(plat::Color::white(1));
  caption->setTextAlignment(plat::TextAlignment::Center);
  caption->setAdjustsFontSizeToFitWidth(true);
  // A caption too wide for 54 points may shrink to 0.7 of its size, from 10 points down to 7.
  caption->setMinimumScaleFactor(0.7);
  // The caption gets a tag of its own because updateBtns looks it up to replace its text with a
  // delivered title.
  if (item.tag == KOVAboutBtnsView::kEventTag) caption->setTag(KOVAboutBtnsView::kEventCaptionTag);
  container->addSubview(caption);
  return container;
}

// A sub-panel: a clear button over all of it that closes it, the items above.
std::shared_ptr<plat::UIView> makeSubPanel(KOVAboutBtnsView& owner, const Item* items, size_t count,
                                           void (KOVAboutBtnsView::*cancel)()) {
  // The close button goes in before the items, so it lies beneath them and gets the taps that miss
  // them. layoutSubviews also relies on it being the first subview. Panel and items start
  // transparent separately, because showSubPanel fades the panel in at once and the items one by
  // one.
  auto panel = std::make_shared<plat::UIView>(owner.bounds());
  panel->setAlpha(0);
  auto close = std::make_shared<plat::UIButton>(owner.bounds());
  close->addTarget(&owner, action(owner, cancel), plat::kControlEventTouchUpInside);
  panel->addSubview(close);
  for (size_t k = 0; k < count; ++k) {
    auto item = makeContainer(owner, items[k]);
    item->setAlpha(0);
    panel->addSubview(item);
  }
  return panel;
}

plat::UIWindow* keyWindow() { return plat::UIWindow::keyWindow(); }

// May be null, so code here that presents a controller itself tests the result first.
plat::UIViewController* presenter() { return KOVSocialUtils::sharedSocialUtils().presenter(); }

}  // namespace

// The order matters: build() needs the shared_ptr to exist, initConfigP() moves the buttons
// build() made, and awakeFromNib() hides or enlarges views that must already be there.
std::shared_ptr<KOVAboutBtnsView> KOVAboutBtnsView::create(const plat::CGRect& frame) {
  auto view = std::make_shared<KOVAboutBtnsView>(frame);
  view->build();
  view->initConfigP();
  // This observer holds a raw pointer, unlike the button actions, so it depends on the destructor
  // removing it.
  plat::NotificationCenter::defaultCenter().addObserver(
      view.get(), [raw = view.get()](const plat::Notification& n) { raw->accountSelected(n); },
      KOVSocialAccountsView::kAccountSel);
  view->awakeFromNib();
  return view;
}

KOVAboutBtnsView::KOVAboutBtnsView(const plat::CGRect& frame) : plat::UIView(frame) {}

KOVAboutBtnsView::~KOVAboutBtnsView() {
  // Both steps cut raw pointers to this panel. The notification centre would otherwise call into a
  // destroyed object, and the done HUD can outlive the panel because the window it was added to
  // holds it as well.
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  if (doneHUD_) doneHUD_->setDelegate(nullptr);
}

void KOVAboutBtnsView::build() {
  setBackgroundColor(plat::Color::black().withAlpha(0.45));
  setClipsToBounds(false);
  for (const Item& item : kMainItems) addSubview(makeContainer(*this, item));
  // The sub-panels are added after the main buttons so that they lie over them and their close
  // buttons can catch taps anywhere on the strip.
  viewSocial_ = makeSubPanel(*this, kShareItems, std::size(kShareItems), &KOVAboutBtnsView::cancelSocial);
  viewFollow_ = makeSubPanel(*this, kFollowItems, std::size(kFollowItems), &KOVAboutBtnsView::cancelFollow);
  addSubview(viewSocial_);
  addSubview(viewFollow_);
  // The result is used without a null test, so the share table must contain the item with this
  // tag. The pointer shares ownership with the panel that holds the view.
  viewGift_ = std::static_pointer_cast<plat::UIView>(
      viewSocial_->viewWithTag(kShareItemTag + kShareItemCount - 1)->shared_from_this());
}

void KOVAboutBtnsView::awakeFromNib() {
  // strtod stops at the second dot, so "7.1.2" reads as 7.1 and hides the gift item, while "6.1"
  // keeps it. Being last in its row, the hidden item leaves no gap between the others.
  if (viewGift_ && std::strtod(plat::systemVersion().c_str(), nullptr) >= 7.0) viewGift_->setHidden(true);
  if (BaseUtils::isPad()) resizeBtns();
}

void KOVAboutBtnsView::layoutSubviews() {
  // The sub-panels cover the panel in either shape.
  for (const auto& panel : {viewSocial_, viewFollow_}) {
    if (!panel) continue;
    panel->setFrame(bounds());
    // The first subview is the close button, which has to grow with the panel when landscape makes
    // it three rows high. The items are left alone here, since updateBtns places them.
    if (!panel->subviews().empty()) panel->subviews().front()->setFrame(bounds());
  }
}

// Looks at direct subviews and not deeper, so an item inside a sub-panel cannot be taken for a
// main button. Callers must expect null.
plat::UIView* KOVAboutBtnsView::mainButton(int tag) {
  for (const auto& sub : subviews()) {
    if (sub->tag() == tag) return sub.get();
  }
  return nullptr;
}

// The init step has to come first. It parks the buttons outside the panel and sets the count back
// to five, so the update step sees an event button as new, moves the whole row in and plays the
// pop.
void KOVAboutBtnsView::forceUpdateBtns(bool portrait) {
  isPortrait_ = portrait;
  if (portrait) {
    initConfigP();
    updateBtnsP();
  } else {
    initConfigL();
    updateBtnsL();
  }
}

void KOVAboutBtnsView::initConfigP() {
  currentBtnNum_ = 5;
  for (int k = 0; k < kMainButtonCount; ++k) {
    // Parked just past the right edge, from where updateBtnsP slides the buttons in.
    if (plat::UIView* b = mainButton(kShareTag + k)) b->setFrame({bounds().width(), 0, kSize, kSize});
  }
}

void KOVAboutBtnsView::initConfigL() {
  currentBtnNum_ = 5;
  for (int k = 0; k < kMainButtonCount; ++k) {
    // Parked just past the left edge, so in landscape the buttons come in from the other side.
    if (plat::UIView* b = mainButton(kShareTag + k)) b->setFrame({-kSize, 0, kSize, kSize});
  }
}

void KOVAboutBtnsView::arrangeBtns(int n) {
  if (n < 1) return;
  // The width is cut into n equal cells and g is half of what a button leaves free in its cell.
  // For a width of 320 and n = 5 that is (64 - 54) / 2 = 5, which puts the buttons at 5, 69, 133,
  // 197 and 261.
  const double g = std::trunc((bounds().width() / n - kSize) * 0.5);
  for (int k = 0; k < n && k < kMainButtonCount; ++k) {
    if (plat::UIView* b = mainButton(kShareTag + k)) b->setFrame({g + k * (2 * g + kSize), 0, kSize, kSize});
  }
}

void KOVAboutBtnsView::updateBtnsP() { updateBtns(true); }
void KOVAboutBtnsView::updateBtnsL() { updateBtns(false); }

// Without init before it, a repeated call with the event button already in place leaves the main
// row as it is and plays no pop. The event caption and the sub-panels' items are still refreshed.
void KOVAboutBtnsView::updateBtns(bool portrait) {
  if (auto title = KOVAnalyticsClients::getConfigParams(kEvBtnTitleParam); title && !title->empty()) {
    plat::UIView* event = mainButton(kEventTag);
    if (auto* caption = event ? dynamic_cast<plat::UILabel*>(event->viewWithTag(kEventCaptionTag)) : nullptr) {
      caption->setText(*title);
    }
  }
  int n = 5;
  bool pop = false;
  bool move = true;
  if (param(kEvNewParam, "None")) {
    n = 6;
    // A count of six means an earlier call has already brought the event button in, so the row
    // must not slide again.
    if (currentBtnNum_ == 6) {
      move = false;
    } else {
      currentBtnNum_ = 6;
      pop = true;
    }
  } else {
    currentBtnNum_ = 5;
  }

  if (move) {
    plat::CGRect frame = this->frame();
    if (!portrait) {
      // Two columns: the panel grows upward to three rows.
      plat::UIView::animateWithDuration(kDefaultDuration, [&] {
        // A panel 108 high keeps its bottom edge: from y 300 it goes to y 246 with a height of
        // 162, and both end at 408.
        setFrame({frame.minX(), frame.minY() - kSize, frame.width(), 3 * kSize});
      });
    }
    const double w = bounds().width();
    // Portrait uses n cells, landscape two columns. A landscape width of 160 gives g = (80 - 54) /
    // 2 = 13, so the columns start at 13 and at 3 * 13 + 54 = 93, and button k = 5 lands in the
    // right column at y 108.
    const double g = portrait ? std::trunc((w / n - kSize) * 0.5) : std::trunc((w * 0.5 - kSize) * 0.5);
    for (int k = 0; k < n; ++k) {
      plat::UIView* b = mainButton(kShareTag + k);
      if (!b) continue;
      const plat::CGRect to = portrait ? plat::CGRect{g + k * (2 * g + kSize), 0, kSize, kSize}
                                       : plat::CGRect{k % 2 == 0 ? g : 3 * g + kSize, (k / 2) * kSize, kSize, kSize};
      // Starts are staggered by 0.05 s, from 0.4 s for the first button to 0.65 s for the sixth.
      // The pop below starts at 0.8 s, when the event button has almost arrived.
      plat::UIView::animateWithDuration(kDefaultDuration, 0.4 + 0.05 * k, plat::AnimationCurve::EaseInOut,
                                        [&] { b->setFrame(to); });
    }
  }
  if (pop) {
    if (plat::UIView* event = mainButton(kEventTag)) {
      // The animation blocks capture locals by reference and so must run before the call returns.
      // The completion runs later, when the button may be gone, and therefore holds it weakly.
      std::weak_ptr<plat::UIView> weak = event->weak_from_this();
      plat::UIView::animateWithDuration(
          0.2, 0.8, plat::AnimationCurve::EaseInOut,
          [&] { event->setTransform(plat::CGAffineTransform::makeScale(1.2, 1.2)); },
          [weak](bool) {
            auto b = weak.lock();
            if (!b) return;
            plat::UIView::animateWithDuration(0.2, [&] { b->setTransform(plat::CGAffineTransform::identity()); });
          });
    }
  }

  // The sub-panels' items, at once.
  const bool pad = BaseUtils::isPad();
  const double w = bounds().width();
  const double g = std::trunc((w * 0.5 - kSize) * 0.5);
  // Finds items by tag within the given panel and skips absent ones. The start offset counts in
  // portrait, where share items on a phone stand at 52, 106, 160 and so on; on a tablet the step
  // is 54 * 1.3 = 70.2 and the first stands at 102.
  auto place = [&](plat::UIView& panel, int tag, int count, double start) {
    for (int k = 0; k < count; ++k) {
      plat::UIView* item = panel.viewWithTag(tag + k);
      if (!item) continue;
      if (portrait) {
        const double x = pad ? kSize * k * 1.3 + start + 50 : start + kSize * k;
        item->setFrame({x, 0, kSize, kSize});
      } else {
        // The extra kSize leaves the top row free, where the share button stays visible while its
        // panel is open. Item k = 3 goes to the right column at y 108.
        item->setFrame({k % 2 == 0 ? g : 3 * g + kSize, (k / 2) * kSize + kSize, kSize, kSize});
      }
    }
  };
  if (viewSocial_) place(*viewSocial_, kShareItemTag, kShareItemCount, 52);
  if (viewFollow_) place(*viewFollow_, kFollowItemTag, kFollowItemCount, 150);
}

// Meant to run once per panel, as awakeFromNib does: the centres are moved relative to where they
// are, so a second pass would push captions and pictures down again.
void KOVAboutBtnsView::resizeBtns() {
  for (int k = 0; k < kMainButtonCount; ++k) {
    if (plat::UIView* b = mainButton(kShareTag + k)) resizeBtns(*b);
  }
  for (auto [panel, tag, count] : {std::tuple{viewSocial_.get(), kShareItemTag, kShareItemCount},
                                   std::tuple{viewFollow_.get(), kFollowItemTag, kFollowItemCount}}) {
    for (int k = 0; panel && k < count; ++k) {
      if (plat::UIView* item = panel->viewWithTag(tag + k)) resizeBtns(*item);
    }
  }
}

// Scaling works about the centre, so the picture needs its own shift. It grows from 30 to 39
// points and its centre moves from 18 to 24, spanning 4.5 to 43.5. The caption's centre moves from
// 42.5 to 54.5, which puts its lower part below the 54-point container.
void KOVAboutBtnsView::resizeBtns(plat::UIView& container) {
  const plat::CGRect f = container.frame();
  container.setFrame({std::trunc(f.minX()), std::trunc(f.minY()), std::trunc(f.width()), std::trunc(f.height())});
  for (const auto& sub : container.subviews()) {
    if (auto* label = dynamic_cast<plat::UILabel*>(sub.get())) {
      label->setFont({"Heiti SC", 13, false});
      label->setCenter({label->center().x, label->center().y + 12});
    } else if (dynamic_cast<plat::UIButton*>(sub.get())) {
      sub->setTransform(plat::CGAffineTransform::makeScale(1.3, 1.3));
      sub->setCenter({sub->center().x, sub->center().y + 6});
    }
  }
}

// --- Sub-panels

void KOVAboutBtnsView::showSubPanel(plat::UIView& panel, int keptTag, int itemTag, int count) {
  // The button that opened the panel keeps its alpha and so shows which panel is open, while the
  // others fade out. Items follow 0.1 s apart, the fifth starting at 0.4 s.
  plat::UIView::animateWithDuration(kDefaultDuration, [&] {
    panel.setAlpha(1);
    for (int k = 0; k < kMainButtonCount; ++k) {
      if (kShareTag + k == keptTag) continue;
      if (plat::UIView* b = mainButton(kShareTag + k)) b->setAlpha(0);
    }
  });
  for (int k = 0; k < count; ++k) {
    plat::UIView* item = panel.viewWithTag(itemTag + k);
    if (!item) continue;
    plat::UIView::animateWithDuration(kDefaultDuration, 0.1 * k, plat::AnimationCurve::EaseInOut,
                                      [&] { item->setAlpha(1); });
  }
}

void KOVAboutBtnsView::hideSubPanel(plat::UIView& panel, int itemTag, int count, void (KOVAboutBtnsView::*done)()) {
  // The last item goes first; the panel closes once the first has gone.
  for (int k = 0; k < count; ++k) {
    plat::UIView* item = panel.viewWithTag(itemTag + k);
    if (!item) continue;
    std::function<void(bool)> completion;
    // The first item alone carries the completion, because it is the last to start fading. If that
    // item were absent, done would not run and the main buttons would stay faded out.
    if (k == 0) completion = [call = later(*this, done)](bool) { call(); };
    // For five items the delays are 0.3, 0.2, 0.1, 0 and 0 s; the clamp keeps the fifth from
    // getting -0.1. The last fade thus ends 0.5 s after the tap.
    plat::UIView::animateWithDuration(
        kDefaultDuration, std::max(0.0, 0.1 * (3 - k)), plat::AnimationCurve::EaseInOut, [&] { item->setAlpha(0); },
        std::move(completion));
  }
}

// Undoes the fades of showSubPanel. It can set every main button to full alpha without knowing
// which one was kept, since that one is at 1 already.
void KOVAboutBtnsView::fadeInMainButtons(plat::UIView& panel) {
  plat::UIView::animateWithDuration(0.2, [&] {
    panel.setAlpha(0);
    for (int k = 0; k < kMainButtonCount; ++k) {
      if (plat::UIView* b = mainButton(kShareTag + k)) b->setAlpha(1);
    }
  });
}

void KOVAboutBtnsView::doShowMoreShares() {
  if (viewSocial_) showSubPanel(*viewSocial_, kShareTag, kShareItemTag, kShareItemCount);
  isSocialShowed_ = true;
}

void KOVAboutBtnsView::doShownMoreFollows() {
  if (viewFollow_) showSubPanel(*viewFollow_, kFollowTag, kFollowItemTag, kFollowItemCount);
  isFollowShowed_ = true;
}

// The flag drops at once although the fade still runs. hideSocial is called when the first item
// has gone, and it then closes the panel and brings the main buttons back.
void KOVAboutBtnsView::cancelSocial() {
  if (viewSocial_) hideSubPanel(*viewSocial_, kShareItemTag, kShareItemCount, &KOVAboutBtnsView::hideSocial);
  isSocialShowed_ = false;
}

void KOVAboutBtnsView::cancelFollow() {
  if (viewFollow_) hideSubPanel(*viewFollow_, kFollowItemTag, kFollowItemCount, &KOVAboutBtnsView::hideFollow);
  isFollowShowed_ = false;
}

void KOVAboutBtnsView::hideSocial() {
  if (viewSocial_) fadeInMainButtons(*viewSocial_);
}

void KOVAboutBtnsView::hideFollow() {
  if (viewFollow_) fadeInMainButtons(*viewFollow_);
}

// --- Actions

void KOVAboutBtnsView::doShowFAQs() { KOVSocialUtils::sharedSocialUtils().doShowFAQs(presenter()); }

void KOVAboutBtnsView::doFeedbacks() {
  KOVAnalyze::logEvent("Feedback_Click");
  auto form = KOVFeedbackViewController::viewController();
  // The tags are set before the form is presented, so they are in place when it appears.
  form->setAdditionalTags(DUDIzi::sharedDUDIzi().FeedbackTag());
  if (plat::UIViewController* over = presenter()) over->presentViewController(form, true);
}

void KOVAboutBtnsView::doRate() {
  KOVAnalyze::logEvent("RateMe_Click");
  const std::string name = DUDIzi::sharedDUDIzi().APPName().value_or("");
  // The texts are their own keys; there are no translations to look up.
  std::string title = "Rate ";
  title.append(name);
  std::string message = "We really appreciate you taking the time to rate or review for ";
  message.append(name).append(". Thank you!!!");
  // The alert can stay up longer than the panel, so its handler holds the panel weakly and does
  // nothing once the panel is gone.
  plat::Alert::create(plat::Alert::Style::Alert, std::move(title), std::move(message), "Cancel", {"Rate/Review"},
                      [weak = weak_from_this()](plat::Alert&, int index) {
                        if (auto self = weak.lock()) {
                          static_cast<KOVAboutBtnsView&>(*self).rateAlertClicked(kRateAlertTag, index);
                        }
                      })
      ->show();
}

void KOVAboutBtnsView::rateAlertClicked(int tag, int buttonIndex) {
  KOVAnalyze::logEvent("RateMe_AgreeJump");
  // Index 1 is taken as "Rate/Review", the button after "Cancel". The tag test keeps an answer to
  // some other alert from opening the rating page.
  if (buttonIndex == 1 && tag == kRateAlertTag) KOVSocialUtils::sharedSocialUtils().rate();
}

std::string KOVAboutBtnsView::eventPageURL() {
  if (auto link = param(kEvLinkParam, "None")) return *link;
  std::string url = "file://";
  url.append(plat::homeDirectory()).append("/").append(kEventFile);
  return url;
}

void KOVAboutBtnsView::doShowEvents() {
  plat::UIViewController* over = presenter();
  // Without a controller to present from, no page is made or loaded.
  if (!over) return;
  auto page = KOVWebViewController::viewController();
  if (BaseUtils::isPad()) page->setModalPresentationStyle(plat::ModalPresentationStyle::PageSheet);
  over->presentViewController(page, true);
  page->loadURL(eventPageURL());
}

void KOVAboutBtnsView::tweetMe() {
  KOVSocialUtils& social = KOVSocialUtils::sharedSocialUtils();
  // Twitter needs both the device check and the account check, whereas Plaza and Weibo below ask
  // just the latter. A missing text is sent as an empty string.
  if (BaseUtils::sharedBaseUtils().canTwitt() && social.availableForTwitter()) {
    social.tweetMe(DUDIzi::sharedDUDIzi().Twitt().value_or(""), {}, {});
  }
}

void KOVAboutBtnsView::plazaMe() {
  KOVSocialUtils& social = KOVSocialUtils::sharedSocialUtils();
  // Plaza shares the Twitter text, so a change to that text shows up in both places.
  if (social.availableForPlaza()) social.plazaMe(DUDIzi::sharedDUDIzi().Twitt().value_or(""), {}, {});
}

void KOVAboutBtnsView::weiboMe() {
  KOVSocialUtils& social = KOVSocialUtils::sharedSocialUtils();
  if (social.availableForWeibo()) social.weiboMe(DUDIzi::sharedDUDIzi().Weibo().value_or(""), {}, {});
}

void KOVAboutBtnsView::emailMe() {
  KOVSocialUtils::sharedSocialUtils().emailMe(DUDIzi::sharedDUDIzi().TellFriendBody().value_or(""), {}, {});
}

// The host comes from giftHost() and the app's number is put in as decimal digits, so an id of 123
// yields "salableAdamId=123".
std::string KOVAboutBtnsView::giftURL() {
  std::string url = "itms-appss://";
  url.append(giftHost())
      .append("/WebObjects/MZFinance.woa/wa/giftSongsWizard?gift=1&salableAdamId=")
      .append(std::to_string(DUDIzi::sharedDUDIzi().APPID()))
      .append("&productType=C&pricingParameter=STDQ");
  return url;
}

void KOVAboutBtnsView::setGiftHost(std::string host) { giftHost() = std::move(host); }

void KOVAboutBtnsView::giftMe() { plat::URLOpener::shared().openURL(giftURL()); }

// --- Following

void KOVAboutBtnsView::followTwitter() {
  // First leg of the round trip. Once the accounts are read, reloadTwitterSEL posts them for the
  // account picker, and the picker's answer arrives in accountSelected, which starts the request.
  // Weibo takes the same path.
  KOVSocialUtils& social = KOVSocialUtils::sharedSocialUtils();
  if (!social.availableForTwitter()) return;
  social.readTwitterAccountsSuc(later(*this, &KOVAboutBtnsView::reloadTwitterSEL));
}

void KOVAboutBtnsView::followWeibo() {
  KOVSocialUtils& social = KOVSocialUtils::sharedSocialUtils();
  if (!social.availableForWeibo()) return;
  social.readWeiboAccountsSuc(later(*this, &KOVAboutBtnsView::reloadWeiboSEL));
}

namespace {

// The accounts are turned into plain values because a notification carries a Value. An empty list
// is posted too, so a listener also learns that there are no accounts.
void postAccounts(const std::vector<plat::Account>& accounts) {
  plat::Value::Array list;
  for (const plat::Account& a : accounts)
    list.push_back(KOVSocialAccount{a.accountTypeIdentifier, a.accountDescription}.toValue());
  plat::NotificationCenter::defaultCenter().post(KOVSocialAccountsView::kUpdateAccount, nullptr,
                                                 plat::Value(plat::Value::Dictionary{{"accounts", plat::Value(list)}}));
}

// The system account the picker named: the one read of its kind, else one
// made of what the picker told.
plat::Account accountFor(const KOVSocialAccount& chosen, const std::vector<plat::Account>& read) {
  // Type and description must both match, since accounts of different services can share a
  // description.
  for (const plat::Account& a : read) {
    if (a.accountTypeIdentifier == chosen.accountTypeIdentifier && a.accountDescription == chosen.accountDescription)
      return a;
  }
  // Reached when the list no longer holds the chosen account or was not read. The result has just
  // these two fields filled in, and the rest keep their defaults.
  plat::Account account;
  account.accountTypeIdentifier = chosen.accountTypeIdentifier;
  account.accountDescription = chosen.accountDescription;
  return account;
}

}  // namespace

void KOVAboutBtnsView::reloadTwitterSEL() { postAccounts(KOVSocialUtils::sharedSocialUtils().arTwitterAccounts()); }

void KOVAboutBtnsView::reloadWeiboSEL() { postAccounts(KOVSocialUtils::sharedSocialUtils().arWeiboAccounts()); }

void KOVAboutBtnsView::followPlaza() {
  // Goes straight to the request with a blank account: no accounts are read, no picker is involved
  // and no waiting HUD goes up.
  KOVSocialUtils::sharedSocialUtils().followPlaza(plat::Account{}, later(*this, &KOVAboutBtnsView::sucSEL),
                                                  later(*this, &KOVAboutBtnsView::failedSEL));
}

void KOVAboutBtnsView::accountSelected(const plat::Notification& notification) {
  const plat::Value* value = notification.userInfo.find("account");
  const std::optional<KOVSocialAccount> chosen = value ? KOVSocialAccount::fromValue(*value) : std::nullopt;
  // A notification without an "account" entry, or with one that cannot be converted, ends here
  // before a HUD goes up.
  if (!chosen) return;
  KOVSocialUtils& social = KOVSocialUtils::sharedSocialUtils();
  // The type picks the service. A type that matches none of the three starts no request and shows
  // no HUD, so nothing is left waiting.
  const std::string& type = chosen->accountTypeIdentifier;
  const auto success = later(*this, &KOVAboutBtnsView::sucSEL);
  const auto failure = later(*this, &KOVAboutBtnsView::failedSEL);
  // The waiting HUD goes up before the request starts: a request that
  // fails at once then takes it down again rather than leaving it up.
  if (type == plat::kAccountTypeIdentifierTwitter) {
    showWaitingHUD();
    social.followTwitter(accountFor(*chosen, social.arTwitterAccounts()), success, failure);
  } else if (type == plat::kAccountTypeIdentifierPlaza) {
    showWaitingHUD();
    social.followPlaza(accountFor(*chosen, social.arPlazaAccounts()), success, failure);
  } else if (type == plat::kAccountTypeIdentifierSinaWeibo) {
    showWaitingHUD();
    social.followWeibo(accountFor(*chosen, social.arWeiboAccounts()), success, failure);
  }
}

void KOVAboutBtnsView::showWaitingHUD() {
  // With no key window the request goes ahead without a HUD.
  if (plat::UIWindow* key = keyWindow()) HDProgressHUD::showHUDAddedTo(*key, true);
}

void KOVAboutBtnsView::failedSEL() {
  // The key window is looked up anew, so the waiting HUD is found if the same window is still key.
  if (plat::UIWindow* key = keyWindow()) HDProgressHUD::hideHUDForView(*key, true);
}

// Swaps the waiting HUD for a checkmark that closes by itself. The new HUD is held by the window
// and by doneHUD_, and its delegate is a raw pointer to this panel, which the destructor clears.
void KOVAboutBtnsView::sucSEL() {
  plat::UIWindow* key = keyWindow();
  if (!key) return;
  HDProgressHUD::hideHUDForView(*key, true);
  if (doneHUD_) doneHUD_->setDelegate(nullptr);
  doneHUD_ = HDProgressHUD::createWithView(*key);
  key->addSubview(doneHUD_);
  doneHUD_->setCustomView(std::make_shared<plat::UIImageView>(plat::imageNamed(kCheckmarkImage)));
  doneHUD_->setMode(HDProgressHUD::kModeCustomView);
  doneHUD_->setLabelText(kDone);
  doneHUD_->setMinShowTime(1.0f);
  doneHUD_->setDelegate(this);
  // The task only waits a second, on the run loop's clock.
  const uint64_t start = plat::hostTime();
  // start is captured by value because the task can run after this method has returned. The
  // deadline is fixed at start plus one second, so a late start of the task does not lengthen the
  // wait.
  doneHUD_->showWhileExecuting([start] { plat::Clock::waitUntil(start + plat::secondsToHostTicks(1.0)); }, true);
}

void KOVAboutBtnsView::hudWasHidden(HDProgressHUD& hud) {
  // Taking the HUD off the window may leave doneHUD_ as its last owner, so the reset comes last
  // and hud must not be touched after it. The address test keeps a newer done HUD from being
  // dropped when an older one reports.
  hud.removeFromSuperview();
  if (doneHUD_.get() == &hud) doneHUD_.reset();
}

void KOVAboutBtnsView::mailComposeControllerDidFinish(plat::MailComposeViewController& controller,
                                                      plat::MailComposeResult result) {
  // Sending alone is logged, but the composer is dismissed for any result, including a cancel or a
  // failure.
  if (result == plat::MailComposeResult::Sent) KOVAnalyze::logEvent("Feedback_Send");
  controller.dismissViewController(true);
}
