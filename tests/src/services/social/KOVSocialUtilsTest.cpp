// The social object's alerts, rating address, help pages, pending outcome
// and the Plaza session's making, in a window of their own.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"
#include "services/DUDIzi.h"
#include "services/social/KOVPlazaSession.h"
#include "services/social/KOVSocialUtils.h"
#include "services/social/KOVWebViewController.h"
#include "support/Alerts.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"
#include "ui/Alert.h"
#include "ui/UIWindow.h"
#include "web/WebView.h"

namespace {

using testsupport::runMainLoopUntil;

using servicestest::alerts;

// Alerts, the about screen lookup, the URL opener and the help addresses are global, so TearDown
// puts each back. The window is made key with root_ as its root controller, which is where the
// social object's presenter comes from when nothing else is set.
class SocialUtils : public ::testing::Test {
 protected:
  void SetUp() override {
    window_->setRootViewController(root_);
    window_->makeKeyWindow();
  }
  void TearDown() override {
    while (!alerts().visibleAlerts().empty()) alerts().visibleAlerts().back()->cancel();
    if (root_->presentedViewController()) root_->dismissViewController(false);
    if (other_->presentedViewController()) other_->dismissViewController(false);
    // The lookup and the URL backend may refer to locals of the test that set them, so neither may
    // stay installed after it.
    KOVSocialUtils::setCurrentAboutScreenLookup(nullptr);
    plat::URLOpener::shared().setBackend({});
    DUDIzi::sharedDUDIzi().setFAQURL(std::nullopt);
    DUDIzi::sharedDUDIzi().setWhatsNewURL(std::nullopt);
    // Gives work still queued by the dismissals time to run while the window and controllers
    // exist.
    plat::RunLoop::main().runFor(0.2);
  }
  static KOVSocialUtils& social() { return KOVSocialUtils::sharedSocialUtils(); }

  std::shared_ptr<plat::UIWindow> window_ = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  std::shared_ptr<plat::UIViewController> root_ = std::make_shared<plat::UIViewController>();
  std::shared_ptr<plat::UIViewController> other_ = std::make_shared<plat::UIViewController>();
};

TEST_F(SocialUtils, NoServiceIsAvailableAndEachSaysSoInItsOwnWords) {
  struct Case {
    // A pointer to the member function lets one loop put the same checks to all three services.
    bool (KOVSocialUtils::*ask)();
    const char* title;
    const char* message;
  };
  const Case cases[] = {
      {&KOVSocialUtils::availableForTwitter, "No Twitter Accounts",
       "There are no Twitter accounts configured. You can add or create a Twitter account in Settings"},
      {&KOVSocialUtils::availableForPlaza, "No Plaza Accounts",
       "There are no Plaza accounts configured. You can add or create a Plaza account in Settings"},
      {&KOVSocialUtils::availableForWeibo, "No Weibo Accounts",
       "There are no Sina Weibo accounts configured. You can add or create a Weibo account in Settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Asking is not a silent query: a no also puts up the alert checked next.
    EXPECT_FALSE((social().*c.ask)());
    ASSERT_EQ(alerts().visibleAlerts().size(), 1u);
    const plat::Alert& alert = *alerts().visibleAlerts().back();
    EXPECT_EQ(alert.title(), c.title);
    EXPECT_EQ(alert.message(), c.message);
    EXPECT_EQ(alert.buttonTitles(), std::vector<std::string>{"OK"});
    // Each pass expects exactly one alert, so this one has to go before the next service is asked.
    alerts().visibleAlerts().back()->cancel();
  }
}

TEST_F(SocialUtils, WarningsCarryTheirTexts) {
  social().notAccessWarning("Weibo");
  social().networkErSEL();
  // Visible alerts are listed in the order shown, so index 0 is the access warning and index 1 the
  // network error.
  ASSERT_EQ(alerts().visibleAlerts().size(), 2u);
  EXPECT_EQ(alerts().visibleAlerts()[0]->title(), "Oops");
  EXPECT_EQ(alerts().visibleAlerts()[0]->message(),
            "You need to enable us to access your Weibo account in System Settings");
  EXPECT_EQ(alerts().visibleAlerts()[1]->title(), "Network Error");
  EXPECT_EQ(alerts().visibleAlerts()[1]->message(),
            "Connection error.\n Please check your internet connection, or re-login your social account in your "
            "System Settings, and try it again.");
}

TEST_F(SocialUtils, RateOpensTheReviewPageBeforeSevenAndTheAppPageFromIt) {
  DUDIzi::sharedDUDIzi().setAPPID(123456);
  KOVSocialUtils::setStoreHosts("reviews.example", "apps.example");
  std::vector<std::string> opened;
  plat::URLOpener::shared().setBackend({[](const std::string&) { return true; },
                                        [&](const std::string& url) {
                                          opened.push_back(url);
                                          return true;
                                        }});
  const std::string review =
      "itms-apps://reviews.example/WebObjects/MZStore.woa/wa/viewContentsUserReviews?type=Purple+Software&id=123456";
  const std::string app = "itms-apps://apps.example/app/id123456";
  // The boundary is the major version. "6.9999" must not be rounded up to 7, and "10.2" must count
  // as later than 7 although it sorts before it as text.
  const std::pair<const char*, std::string> cases[] = {{"6.1.3", review}, {"6.9999", review}, {"7.0", app},
                                                       {"7", app},        {"7.0.4", app},     {"10.2", app}};
  for (const auto& [version, expected] : cases) {
    SCOPED_TRACE(version);
    // Lasts for one pass, so each version is seen alone and the environment is restored at the end
    // of the body.
    testsupport::ScopedEnvironment env("ZELVO_SYSTEM_VERSION", std::string(version));
    opened.clear();
    social().rate();
    EXPECT_EQ(opened, std::vector<std::string>{expected});
  }
}

TEST_F(SocialUtils, HelpPagesOpenOverTheGivenControllerElseTheRoot) {
  testsupport::TempDir dir;
  const std::string faq = dir / "faq.html", news = dir / "news.html";
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before any page loads it.
  std::ofstream(faq) << "<html><head><title>FAQ</title></head><body>Questions</body></html>";
  std::ofstream(news) << "<html><head><title>New</title></head><body>News</body></html>";
  DUDIzi::sharedDUDIzi().setFAQURL("file://" + faq);
  DUDIzi::sharedDUDIzi().setWhatsNewURL("file://" + news);

  // With no controller given, the page goes over the window's root controller.
  social().doShowFAQs(nullptr);
  auto* page = dynamic_cast<KOVWebViewController*>(root_->presentedViewController());
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->webView(), nullptr);
  // Not loading is also true before loading has begun, so the wait needs a request as well.
  ASSERT_TRUE(
      runMainLoopUntil([&] { return page->webView()->request().has_value() && !page->webView()->isLoading(); }));
  EXPECT_EQ(page->webView()->request()->url(), "file://" + faq);
  // The root has to be free again before it can present other_ below.
  root_->dismissViewController(false);

  // The second controller is put on screen first and then passed in, so the page must appear over
  // it and not over the root.
  root_->presentViewController(other_, false);
  social().doShowWhatsNew(other_.get());
  page = dynamic_cast<KOVWebViewController*>(other_->presentedViewController());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(
      runMainLoopUntil([&] { return page->webView()->request().has_value() && !page->webView()->isLoading(); }));
  EXPECT_EQ(page->webView()->request()->url(), "file://" + news);
}

TEST_F(SocialUtils, ThePresenterIsTheAboutScreenWhileOneShows) {
  EXPECT_EQ(social().presenter(), root_.get());
  plat::UIViewController* about = nullptr;
  // The lookup captures the variable by reference, so assigning about below changes the answer
  // without setting the lookup again. While it gives null, the presenter falls back to the root.
  KOVSocialUtils::setCurrentAboutScreenLookup([&] { return about; });
  EXPECT_EQ(social().presenter(), root_.get());
  about = other_.get();
  EXPECT_EQ(social().presenter(), other_.get());
}

TEST(KOVPlazaSessionMaking, WithoutAnAppIDCreationFailsWithTheReason) {
  // The first function supplies the app ID and the second makes the session from it. With no ID,
  // create() must throw and not return the null session.
  KOVPlazaSession::setMaker({[] { return std::optional<std::string>(); },
                             [](const std::string&) -> std::shared_ptr<KOVPlazaSession> { return nullptr; }});
  try {
    KOVPlazaSession::create();
    // Without this line a create() that returned normally would skip the handler, and the test
    // would pass unchecked.
    ADD_FAILURE() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(e.reason(),
              "PZSession: No AppID provided; either pass an AppID to init, or add a string valued key with the "
              "appropriate id named PlazaAppID to the bundle *.plist");
  }
  // The maker is global and these tests have no fixture, so each clears it by hand.
  KOVPlazaSession::setMaker({});
}

// A scripted session: opening reports open, closing reports closed.
class ScriptedAppSession : public KOVPlazaSession {
 public:
  explicit ScriptedAppSession(std::string id) : appID(std::move(id)) {}
  bool isOpen() const override { return open_; }
  // The handler is kept for the later close and called before this returns. open_ is set first, so
  // a handler that asks isOpen() already gets true.
  void openWithCompletionHandler(StateHandler handler) override {
    handler_ = std::move(handler);
    open_ = true;
    handler_(*this, State::Open, std::nullopt);
  }
  void closeAndClearTokenInformation() override {
    open_ = false;
    // A session closed before it was ever opened has no handler, and calling an empty
    // std::function would throw.
    if (handler_) handler_(*this, State::Closed, std::nullopt);
  }
  std::string appID;

 private:
  bool open_ = false;
  StateHandler handler_;
};

TEST(KOVPlazaSessionMaking, TheBoundMakerMakesTheSessionForItsAppID) {
  KOVPlazaSession::setMaker({[] { return std::optional<std::string>("4242"); },
                             [](const std::string& id) { return std::make_shared<ScriptedAppSession>(id); }});
  // The ID travels from the maker's first function through create() into the second, which is why
  // the session made must carry "4242".
  auto session = KOVPlazaSession::create();
  auto* scripted = dynamic_cast<ScriptedAppSession*>(session.get());
  ASSERT_NE(scripted, nullptr);
  EXPECT_EQ(scripted->appID, "4242");
  // Collects the states in order. The handler given at opening is called again at closing, so one
  // registration yields Open and then Closed.
  std::vector<KOVPlazaSession::State> states;
  session->openWithCompletionHandler(
      [&](KOVPlazaSession&, KOVPlazaSession::State s, const auto&) { states.push_back(s); });
  EXPECT_TRUE(session->isOpen());
  session->closeAndClearTokenInformation();
  EXPECT_FALSE(session->isOpen());
  EXPECT_EQ(states, (std::vector{KOVPlazaSession::State::Open, KOVPlazaSession::State::Closed}));
  KOVPlazaSession::setMaker({});
}

}  // namespace
