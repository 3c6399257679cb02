// The rating tips: when the chain is due, where each button leads, and how
// the program's uses are counted. On the virtual clock, with the standing
// alert presenter as the user's hands.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Home.h"
#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"
#include "foundation/UserDefaults.h"
#include "services/DUDIzi.h"
#include "services/KOVAnalyticsClients.h"
#include "services/KOVTip.h"
#include "services/social/KOVFeedbackViewController.h"
#include "services/social/KOVSocialUtils.h"
#include "services/social/KOVWebViewController.h"
#include "support/Alerts.h"
#include "support/SocialFixture.h"
#include "sys/HostTime.h"
#include "testsupport/TempDir.h"
#include "ui/Alert.h"
#include "ui/UIApplication.h"

namespace {

constexpr const char* kRootTitle = "Do you love this update?";
constexpr const char* kYes = "YES\u2764\uFE0F";
constexpr const char* kRateTitle = "Would you mind taking a moment to rate our app? ";
constexpr const char* kRateMessage =
    "\u2B50\uFE0F\u2B50\uFE0F\u2B50\uFE0F\u2B50\uFE0F\u2B50\uFE0F rating means a lot to us and just takes a minute.";
constexpr const char* kRateApp = "Rate App\U0001F44D";
constexpr const char* kFeedbackTitle =
    "Sorry to hear that. Would you mind taking a moment to give us feedback and help us improve the app?";

using servicestest::alerts;
plat::UserDefaults& defaults() { return plat::UserDefaults::standardUserDefaults(); }

class KOVTipTest : public servicestest::SocialFixture {
 protected:
  void SetUp() override {
    plat::Clock::useVirtualTime(1'000'000'000);
    plat::setHomeDirectory(home_.path());
    plat::UserDefaults::resetStandardUserDefaults();
    plat::UIApplication::sharedApplication().reset();
    DUDIzi& hub = DUDIzi::sharedDUDIzi();
    hub.setVersion("2.4.1");
    hub.setAPPID(4711);
    hub.setFeedbackTag("zelvo,ios");
    defaults().setString("2.4.1", "version");  // this version ran before
    plat::URLOpener::shared().setBackend({[](const std::string&) { return true; },
                                          [this](const std::string& url) {
                                            opened_.push_back(url);
                                            return true;
                                          }});
    SocialFixture::SetUp();
  }
  void TearDown() override {
    closeAlerts();
    dismissAll();
    SocialFixture::TearDown();
    plat::URLOpener::shared().setBackend({});
    DUDIzi::sharedDUDIzi().setWhatsNewURL(std::nullopt);
    plat::UIApplication::sharedApplication().reset();
    plat::UserDefaults::resetStandardUserDefaults();
    plat::setHomeDirectory({});
    plat::Clock::useRealTime();
  }

  static void run(double seconds) { plat::RunLoop::main().runFor(seconds); }
  void dismissAll() {
    if (other_->presentedViewController()) other_->dismissViewController(false);
    if (root_->presentedViewController()) root_->dismissViewController(false);
    run(1);
  }
  static void setUses(int64_t uses, bool shownBefore = false) {
    defaults().setInteger(uses, KOVTip::kStartTimesKey);
    defaults().setBool(shownBefore, KOVTip::kDoNotShowTipAgainKey);
  }
  static void setTimesToShowTip(const std::optional<std::string>& text) {
    plat::Value params(plat::Value::Dictionary{});
    if (text) params.set(KOVTip::kTimesToShowTipParam, *text);
    defaults().setObject(params, kOnlineParamsKey);
  }
  static const plat::Alert* newest() {
    return alerts().visibleAlerts().empty() ? nullptr : alerts().visibleAlerts().back().get();
  }
  testsupport::TempDir home_;
  std::vector<std::string> opened_;
  std::shared_ptr<plat::UIViewController> other_ = std::make_shared<plat::UIViewController>();
};

TEST_F(KOVTipTest, TheChainIsDueAtTheConfiguredUseCountOncePerMajorVersion) {
  struct Case {
    const char* what;
    std::optional<std::string> param;
    const char* lastVersion;
    int64_t uses;
    bool shownBefore;
    int threshold;
    bool shows;
    int64_t usesAfter;
    bool shownAfter;
  };
  const Case cases[] = {
      {"default, one use short", std::nullopt, "2.4.1", 19, false, 20, false, 19, false},
      {"default, reached", std::nullopt, "2.4.1", 20, false, 20, true, 20, true},
      {"already shown in this version", std::nullopt, "2.4.1", 500, true, 20, false, 500, true},
      {"0 at a new major version", "0", "2.3", 57, true, 0, true, 0, true},
      {"a new major version starts over", std::nullopt, "1.9", 57, true, 20, false, 0, false},
      {"a third component keeps count and flag", std::nullopt, "2.4.0", 57, true, 20, false, 57, true},
      {"not a number", "many", "2.4.1", 19, false, 20, false, 19, false},
      {"not a number, reached", "many", "2.4.1", 20, false, 20, true, 20, true},
      {"trailing text", "5x", "2.4.1", 19, false, 20, false, 19, false},
      {"empty", "", "2.4.1", 20, false, 20, true, 20, true},
      {"negative: never", "-1", "2.4.1", 1'000'000, false, -1, false, 1'000'000, false},
      {"integer part of a fraction", "3.9", "2.4.1", 3, false, 3, true, 3, true},
      {"explicit sign", "+7", "2.4.1", 6, false, 7, false, 6, false},
      {"beyond 32 bits", "99999999999", "2.4.1", 1'000'000, false, 2147483647, false, 1'000'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setTimesToShowTip(c.param);
    defaults().setString(c.lastVersion, "version");
    setUses(c.uses, c.shownBefore);
    EXPECT_EQ(KOVTip::timesToShowTip(), c.threshold);
    KOVTip::showRateTip(root_.get());
    ASSERT_EQ(alerts().visibleAlerts().size(), c.shows ? 1u : 0u);
    EXPECT_EQ(defaults().integerForKey(KOVTip::kStartTimesKey), c.usesAfter);
    EXPECT_EQ(defaults().boolForKey(KOVTip::kDoNotShowTipAgainKey), c.shownAfter);
    if (c.shows) {
      EXPECT_EQ(newest()->title(), kRootTitle);
      EXPECT_EQ(newest()->message(), "");
      EXPECT_EQ(newest()->buttonTitles(), (std::vector<std::string>{"Not Really", kYes}));
      // Once shown, never again in this version.
      defaults().setString("2.4.1", "version");
      KOVTip::showRateTip(root_.get());
      EXPECT_EQ(alerts().visibleAlerts().size(), 1u);
      alerts().visibleAlerts().back()->cancel();
    }
  }
}

TEST_F(KOVTipTest, EachButtonLeadsWhereItSays) {
  enum class End { Nothing, Rated, Feedback, WhatsNew };
  struct Case {
    const char* what;
    bool controller;
    bool whatsNew;
    std::vector<int> presses;
    End end;
  };
  const Case cases[] = {
      {"yes, rate", true, false, {1, 1}, End::Rated},
      {"yes, no thanks", true, false, {1, 0}, End::Nothing},
      {"not really, feedback", true, false, {0, 1}, End::Feedback},
      {"not really, feedback, no controller", false, false, {0, 1}, End::Feedback},
      {"not really, no thanks", true, true, {0, 0}, End::Nothing},
      {"learn more", true, true, {2}, End::WhatsNew},
      {"learn more, no controller", false, true, {2}, End::WhatsNew},
  };
  const std::string news = home_ / "news.html";
  std::ofstream(news) << "<html><head><title>New</title></head><body>News</body></html>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The controller given is one shown over the root.
    if (c.controller) root_->presentViewController(other_, false);
    DUDIzi::sharedDUDIzi().setWhatsNewURL(c.whatsNew ? std::optional<std::string>("file://" + news) : std::nullopt);
    setUses(20);
    analytics_.clear();
    opened_.clear();
    KOVTip::showRateTip(c.controller ? other_.get() : nullptr);
    ASSERT_NE(newest(), nullptr);
    EXPECT_EQ(newest()->buttonTitles().size(), c.whatsNew ? 3u : 2u);
    if (c.whatsNew) {
      EXPECT_EQ(newest()->buttonTitles()[2], "Learn More");
    }
    for (size_t i = 0; i < c.presses.size(); ++i) {
      ASSERT_TRUE(alerts().pressButton(c.presses[i]));
      if (i == 0 && c.presses[0] == 1) {
        ASSERT_NE(newest(), nullptr);
        EXPECT_EQ(newest()->title(), kRateTitle);
        EXPECT_EQ(newest()->message(), kRateMessage);
        EXPECT_EQ(newest()->buttonTitles(), (std::vector<std::string>{"No Thanks", kRateApp}));
      }
      if (i == 0 && c.presses[0] == 0) {
        ASSERT_NE(newest(), nullptr);
        EXPECT_EQ(newest()->title(), kFeedbackTitle);
        EXPECT_EQ(newest()->message(), "");
        EXPECT_EQ(newest()->buttonTitles(), (std::vector<std::string>{"No Thanks", "Give Feedback"}));
      }
    }
    run(1);
    EXPECT_TRUE(alerts().visibleAlerts().empty());
    // Follow-up screens go over the controller given, else the root's.
    plat::UIViewController& parent = c.controller ? *other_ : *root_;
    plat::UIViewController* shown = parent.presentedViewController();
    switch (c.end) {
      case End::Nothing:
        EXPECT_EQ(shown, nullptr);
        EXPECT_TRUE(events().empty());
        EXPECT_TRUE(opened_.empty());
        break;
      case End::Rated:
        EXPECT_EQ(events(), std::vector<std::string>{"RateMe_Click_Tip"});
        EXPECT_EQ(opened_, std::vector<std::string>{KOVSocialUtils::sharedSocialUtils().rateURL()});
        break;
      case End::Feedback: {
        EXPECT_EQ(events(), std::vector<std::string>{"Feedback_Click_Tip"});
        auto* form = dynamic_cast<KOVFeedbackViewController*>(shown);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->additionalTags(), "zelvo,ios");
        break;
      }
      case End::WhatsNew:
        EXPECT_EQ(events(), std::vector<std::string>{"WhatsNew_Click"});
        EXPECT_NE(dynamic_cast<KOVWebViewController*>(shown), nullptr);
        break;
    }
    dismissAll();
  }
}

// Every tip used to count each background entry for itself, so the chain
// came after fewer uses than configured; one entry is one use, however many
// tips exist.
TEST_F(KOVTipTest, EachBackgroundEntryIsOneUseHoweverManyTipsExist) {
  plat::UIApplication& app = plat::UIApplication::sharedApplication();
  auto enterAndReturn = [&] {
    app.enterBackground();
    app.becomeActive();
  };
  setUses(19);
  KOVTip::showRateTip(root_.get());  // makes the first tip: counting starts
  EXPECT_TRUE(alerts().visibleAlerts().empty());
  enterAndReturn();
  EXPECT_EQ(defaults().integerForKey(KOVTip::kStartTimesKey), 20);
  KOVTip::showRateTip(root_.get());
  ASSERT_EQ(alerts().visibleAlerts().size(), 1u);  // the chain made three tips
  alerts().visibleAlerts().back()->cancel();

  // Two mail warnings make two more.
  for (int i = 0; i < 2; ++i) {
    KOVSocialUtils::sharedSocialUtils().cannotSendMail();
    alerts().visibleAlerts().back()->cancel();
  }
  enterAndReturn();
  EXPECT_EQ(defaults().integerForKey(KOVTip::kStartTimesKey), 21);
  enterAndReturn();
  EXPECT_EQ(defaults().integerForKey(KOVTip::kStartTimesKey), 22);
  KOVTip::showRateTip(root_.get());
  EXPECT_TRUE(alerts().visibleAlerts().empty());  // not again in this version
}

TEST_F(KOVTipTest, APlainTipWithoutCancelButtonShowsItsOneButton) {
  auto tip = KOVTip::create("", "Just so you know.");
  tip->setCancelButtonTitle("");
  bool ran = false;
  tip->setOtherBlock([&] { ran = true; });
  tip->show();
  ASSERT_NE(newest(), nullptr);
  EXPECT_EQ(newest()->title(), "");
  EXPECT_EQ(newest()->message(), "Just so you know.");
  EXPECT_EQ(newest()->buttonTitles(), std::vector<std::string>{"OK"});
  // Its one button is the first: the cancel side, which has nothing to do.
  ASSERT_TRUE(alerts().pressButton(0));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(alerts().visibleAlerts().empty());
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

}  // namespace
