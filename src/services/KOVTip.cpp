/*
 * Counts how often the app goes to the background and, once the count reaches a configured
 * threshold, asks whether the user loves the update. A yes leads to a request for a rating, a no
 * to a request for feedback. Each tip holds its follow-up tips and blocks, and the index of the
 * clicked button picks which of them run. The count and the flag that the question was shown live
 * in the user defaults, and showRateTip resets both for a new major version before it reads them.
 */
#include "services/KOVTip.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/ApplicationNotifications.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "services/BaseUtils.h"
#include "services/DUDIzi.h"
#include "services/KOVAnalyticsClients.h"
#include "services/KOVAnalyze.h"
#include "services/social/KOVFeedbackViewController.h"
#include "services/social/KOVSocialUtils.h"
#include "ui/Alert.h"
#include "ui/UIViewController.h"

namespace {

constexpr const char* kRateMeClickTip = "RateMe_Click_Tip";
constexpr const char* kFeedbackClickTip = "Feedback_Click_Tip";

constexpr const char* kRootTitle = "Do you love this update?";
constexpr const char* kRootCancel = "Not Really";
constexpr const char* kRootOther = "YES\u2764\uFE0F";
constexpr const char* kRateTitle = "Would you mind taking a moment to rate our app? ";
constexpr const char* kRateMessage =
    "\u2B50\uFE0F\u2B50\uFE0F\u2B50\uFE0F\u2B50\uFE0F\u2B50\uFE0F rating means a lot to us and just takes a minute.";
constexpr const char* kRateOther = "Rate App\U0001F44D";
constexpr const char* kFeedbackTitle =
    "Sorry to hear that. Would you mind taking a moment to give us feedback and help us improve the app?";
constexpr const char* kFeedbackOther = "Give Feedback";
constexpr const char* kNoThanks = "No Thanks";
constexpr const char* kLearnMore = "Learn More";

std::string localized(const std::string& text) {
  return text.empty() ? text : plat::Bundle::mainBundle().localizedStringForKey(text);
}

// A decimal number as a configuration writes it: an optional sign, digits
// and at most one decimal point, nothing else.
std::optional<double> parseDecimal(std::string_view text) {
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts no plus; "-2.5" is parsed as 2.5 and
  // negated at the end.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  size_t digits = 0, points = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c == '.')
      ++points;
    else
      return std::nullopt;
  }
  // Turns away "", "-" and ".", which have no digit, and "1.2.3", which has two points.
  if (digits == 0 || points > 1) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // A number too large for a double gives an error here and counts as unreadable.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

// Counting starts with the first tip and then goes on for the process:
// one observer, however many tips are made.
void countUses() {
  [[maybe_unused]] static const plat::NotificationCenter::Token counting =
      plat::NotificationCenter::defaultCenter().addObserverForName(
          plat::UIApplicationDidEnterBackgroundNotification, nullptr,
          [](const plat::Notification&) { KOVTip::applicationDidEnterBackground(); });
}

// Hands out the slot itself so that showRateTip can fill it; until then rootTip returns a null
// pointer.
std::shared_ptr<KOVTip>& rootTipStorage() {
  static std::shared_ptr<KOVTip> root;
  return root;
}

// A controller that no shared_ptr owns gives an empty pointer too, and so counts as no parent.
std::weak_ptr<plat::UIViewController> weakOf(plat::UIViewController* controller) {
  return controller ? controller->weak_from_this() : std::weak_ptr<plat::UIViewController>();
}

}  // namespace

std::shared_ptr<KOVTip> KOVTip::create() {
  countUses();
  return std::shared_ptr<KOVTip>(new KOVTip());
}

std::shared_ptr<KOVTip> KOVTip::create(std::string title, std::string message) {
  std::shared_ptr<KOVTip> tip = create();
  tip->title_ = std::move(title);
  tip->message_ = std::move(message);
  return tip;
}

const std::shared_ptr<KOVTip>& KOVTip::rootTip() { return rootTipStorage(); }

void KOVTip::applicationDidEnterBackground() {
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  defaults.setInteger(defaults.integerForKey(kStartTimesKey) + 1, kStartTimesKey);
}

int KOVTip::timesToShowTip() {
  const std::optional<std::string> text = KOVAnalyticsClients::getConfigParams(kTimesToShowTipParam);
  // Missing, empty and unreadable texts give the default. A readable negative number does not: it
  // is passed on and turns the tip off in showRateTip.
  if (!text || text->empty()) return kDefaultTimesToShowTip;
  const std::optional<double> number = parseDecimal(*text);
  if (!number) return kDefaultTimesToShowTip;
  // The integer part, held to what 32 bits hold.
  const double whole = std::trunc(*number);
  // Held to the limits before the cast, since converting a double outside int's range is
  // undefined. Truncation goes toward zero: "3.9" gives 3, and "-0.5" gives 0, a threshold that is
  // met at once, not one that turns the tip off.
  if (whole >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (whole <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int(whole);
}

void KOVTip::showRateTip(plat::UIViewController* controller) {
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  if (BaseUtils::isNewMajorVersion()) {
    defaults.setInteger(0, kStartTimesKey);
    defaults.setBool(false, kDoNotShowTipAgainKey);
  }
  std::shared_ptr<KOVTip>& root = rootTipStorage();
  // Made once and then set up anew for each showing; it exists after this call even when nothing
  // is shown.
  if (!root) root = create(kRootTitle, "");

  const bool shownBefore = defaults.boolForKey(kDoNotShowTipAgainKey);
  const int64_t uses = defaults.integerForKey(kStartTimesKey);
  const int threshold = timesToShowTip();
  // With a threshold of 5, a count of 4 returns here and a count of 5 goes on.
  if (threshold < 0 || uses < threshold || shownBefore) return;

  // Set before the alert appears, so the question counts as shown whichever button is clicked,
  // until a new major version clears the flag.
  defaults.setBool(true, kDoNotShowTipAgainKey);
  plat::UIViewController* parent = controller ? controller : BaseUtils::getRootViewController();
  root->setParent(parent);
  root->setCancelButtonTitle(kRootCancel);
  root->setOtherButtonTitle(kRootOther);

  std::shared_ptr<KOVTip> rate = create(kRateTitle, kRateMessage);
  rate->setCancelButtonTitle(kNoThanks);
  rate->setOtherButtonTitle(kRateOther);
  rate->setOtherBlock([] {
    KOVAnalyze::logEvent(kRateMeClickTip);
    KOVSocialUtils::sharedSocialUtils().rate();
  });
  root->setOtherTip(std::move(rate));

  std::shared_ptr<KOVTip> feedback = create(kFeedbackTitle, "");
  feedback->setCancelButtonTitle(kNoThanks);
  feedback->setOtherButtonTitle(kFeedbackOther);
  // Held weakly because the root tip stays in static storage and, through this block, would keep
  // the controller alive. If the controller has gone by the time of the click, the event is still
  // logged but no form is presented.
  feedback->setOtherBlock([presenter = weakOf(parent)] {
    KOVAnalyze::logEvent(kFeedbackClickTip);
    std::shared_ptr<KOVFeedbackViewController> form = KOVFeedbackViewController::viewController();
    form->setAdditionalTags(DUDIzi::sharedDUDIzi().FeedbackTag());
    if (std::shared_ptr<plat::UIViewController> over = presenter.lock()) over->presentViewController(form, true);
  });
  root->setCancelTip(std::move(feedback));

  root->setShowWhatsNew(DUDIzi::sharedDUDIzi().WhatsNewURL().has_value());
  root->show();
}

// The temporary owner ends with this call, so the pointer is good only while something else owns
// the controller; it is null once the controller has gone.
plat::UIViewController* KOVTip::parent() const { return parent_.lock().get(); }

void KOVTip::setParent(plat::UIViewController* parent) { parent_ = weakOf(parent); }

void KOVTip::show() {
  std::vector<std::string> others;
  // The order of this list fixes the indexes read on a click: cancel is 0, the other button is 1
  // if it has a title, and Learn More comes next, at 2 or else 1.
  if (!otherButtonTitle_.empty()) others.push_back(localized(otherButtonTitle_));
  if (showWhatsNew_) others.push_back(localized(kLearnMore));
  auto alert = plat::Alert::create(plat::Alert::Style::Alert, localized(title_), localized(message_),
                                   localized(cancelButtonTitle_), std::move(others), nullptr);
  // The callback owns the tip, so a tip nobody else holds lives as long as the callback does.
  // shared_from_this needs a tip already owned by a shared_ptr, as those from create are.
  alert->setClicked([tip = shared_from_this()](plat::Alert&, int index) { tip->alertViewClickedButtonAtIndex(index); });
  alert->show();
}

void KOVTip::alertViewClickedButtonAtIndex(int index) {
  // Copies: a block may set this tip up anew.
  if (index == 0) {
    const std::shared_ptr<KOVTip> next = cancelTip_;
    const Block block = cancelBlock_;
    // The follow-up tip is shown first and the block runs after it; either may be absent.
    if (next) next->show();
    if (block) block();
    return;
  }
  // The title is tested as well because without that button index 1 belongs to Learn More, which
  // is handled by the last line.
  if (index == 1 && !otherButtonTitle_.empty()) {
    const std::shared_ptr<KOVTip> next = otherTip_;
    const Block block = otherBlock_;
    if (next) next->show();
    if (block) block();
    return;
  }
  KOVSocialUtils::sharedSocialUtils().doShowWhatsNew(parent());
}
