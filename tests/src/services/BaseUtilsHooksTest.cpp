/*
 * Runs the hooks that answer application events: activation, resignation, file deliveries and jump
 * requests. The tests drive the shared application object or post the notification themselves, let
 * the main run loop turn where work is queued, then read the outcome from the hub's texts, the
 * user defaults, the recorded analytics calls, the captured log and the alert presenter. Much of
 * this state belongs to the whole process, so the fixtures point it at a temporary home and
 * loopback servers before a test and put it back afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/AudioSession.h"
#include "foundation/ApplicationNotifications.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Home.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"
#include "foundation/UserDefaults.h"
#include "services/BaseUtils.h"
#include "services/DUDIzi.h"
#include "services/KOVAnalyticsClients.h"
#include "services/KOVConfigFileManager.h"
#include "services/KOVFileUpdate.h"
#include "services/KOVRecordingAnalytics.h"
#include "services/KOVShareTxtDownloader.h"
#include "services/notices/KOVCustomView.h"
#include "services/notices/KOVNotifController.h"
#include "services/notices/KOVNotifHost.h"
#include "services/notices/KOVNotifNames.h"
#include "services/social/KOVWebViewController.h"
#include "support/ContentService.h"
#include "support/NoticePackage.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/TempDir.h"
#include "ui/Alert.h"
#include "ui/UIApplication.h"
#include "ui/UIViewController.h"
#include "ui/UIWindow.h"

using plat::Value;

namespace {

// Gives each test an empty home, a recording analytics client and an application object back in
// its initial state. A derived fixture must run this SetUp before its own and this TearDown after
// its own, because its objects rely on the home set here.
class HooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setHomeDirectory(home.path());
    // Follows the change of home, so that the standard defaults are not those of an earlier test.
    plat::UserDefaults::resetStandardUserDefaults();
    KOVAnalyticsClients::install(&analytics, &analytics);
    // Called for the instance itself; the result is not needed here.
    BaseUtils::sharedBaseUtils();
    plat::UIApplication::sharedApplication().reset();
  }
  void TearDown() override {
    plat::UIApplication::sharedApplication().reset();
    plat::AudioSession::shared().reset();
    DUDIzi::sharedDUDIzi().setRequestMic(false);
    // The clients are installed by address and the recorder dies with the fixture, so it has to be
    // taken out first.
    KOVAnalyticsClients::install(nullptr, nullptr);
    plat::UserDefaults::resetStandardUserDefaults();
    plat::setHomeDirectory({});
  }
  // Plays the manager's part by posting the notification alone. No file is written, so a test that
  // wants the content read must put it into the config folder beforehand.
  void deliver(const std::string& file) {
    plat::NotificationCenter::defaultCenter().post(KOVApplicationFileDidUpdateNotification, nullptr,
                                                   Value::Dictionary{{"ManagerName", "config"}, {"FileName", file}});
  }

  testsupport::TempDir home;
  KOVRecordingAnalytics analytics;
  testsupport::LogCapture log;
};

// The program's "config" manager, asking a content service on loopback and
// keeping its files in this test's home; the notices show over a window.
class ActivationTest : public HooksTest {
 protected:
  void SetUp() override {
    HooksTest::SetUp();
    config = dynamic_cast<KOVConfigFileManager*>(KOVApplicationFileManager::managerNamed("config"));
    // A null here means that no manager has this name or that it is of another class. The failed
    // assertion ends SetUp and skips the test body, but TearDown still runs, which is why that
    // checks the pointer again.
    ASSERT_NE(config, nullptr);
    config->setServiceBaseURL(service.baseURL());
    config->setUp();  // its folder and state move to this home
    window->setRootViewController(root);
    KOVNotifController::sharedNotifControl().setHost(std::make_shared<KOVWindowNotifHost>(window));
  }
  void TearDown() override {
    if (config) {
      // The manager outlives the fixture while the content service does not, so a running update
      // has to end before the service goes away.
      EXPECT_TRUE(testsupport::waitForUpdate(*config));
      config->setServiceBaseURL(KOVConfigFileManager::kServiceBaseURL);
    }
    // The host was made with this fixture's window, and the shared controller would otherwise
    // carry it into later tests.
    KOVNotifController::sharedNotifControl().setHost(nullptr);
    HooksTest::TearDown();
  }
  // The application moves away and back.
  void reactivate() {
    plat::UIApplication& app = plat::UIApplication::sharedApplication();
    app.resignActive();
    app.becomeActive();
  }
  // A notice counts as showing when a custom view is a direct child of the root controller's view;
  // deeper views are not searched.
  bool noticeShows() const {
    for (const auto& v : root->view()->subviews()) {
      if (dynamic_cast<KOVCustomView*>(v.get())) return true;
    }
    return false;
  }

  testsupport::ContentService service;
  // Borrowed from the manager registry, hence not deleted here; it stays null when SetUp could not
  // find it.
  KOVConfigFileManager* config = nullptr;
  std::shared_ptr<plat::UIWindow> window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  std::shared_ptr<plat::UIViewController> root = std::make_shared<plat::UIViewController>();
};

TEST_F(ActivationTest, OneUpdateRunsAtATimeAndWhatItDeliveredShowsAtTheNextActivation) {
  std::string reason;
  const std::string shareText = plat::propertyListBytes(Value::Dictionary{{"tweet", "Tuned!"}},
                                                        plat::PropertyListFormat::Xml, &reason);
  // An empty result means the conversion failed, and the reason then explains it.
  ASSERT_FALSE(shareText.empty()) << reason;
  service.answer(1, 1,
                 {service.file("ShareTxt.plist", shareText, 1),
                  service.file(kKOVNotifPackageName, testsupport::archivedNotice(testsupport::noticePackage(10, 20, 300, 400)), 1)});
  // This old text must vanish later: the delivered file has a tweet entry but none for Weibo, and
  // a missing entry clears its text.
  DUDIzi::sharedDUDIzi().setWeibo("old");

  // Two activations while the first update runs: one list request.
  plat::UIApplication::sharedApplication().becomeActive();
  reactivate();
  EXPECT_TRUE(config->isUpdating());
  ASSERT_TRUE(testsupport::waitForUpdate(*config));
  // The second activation came while the first update was running and started none of its own, so
  // the service saw one list request. The two hits below are the two files it offered.
  EXPECT_EQ(service.listRequests(), 1u);
  EXPECT_EQ(service.fileHits(), 2);
  EXPECT_FALSE(noticeShows()) << "nothing was delivered before these activations";
  EXPECT_EQ(DUDIzi::sharedDUDIzi().Twitt(), "Tuned!");
  EXPECT_FALSE(DUDIzi::sharedDUDIzi().Weibo());

  // The next activation asks again and shows the package delivered before it.
  service.answer(0, 1, {});
  reactivate();
  // The notice does not appear within the activation call itself, so the main loop has to run
  // until it does.
  EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return noticeShows(); })) << "the notice, once its picture decoded";
  ASSERT_TRUE(testsupport::waitForUpdate(*config));
  // The counts run on from the first half: one more list request makes two, while the file hits
  // stay at two because the second list was empty.
  EXPECT_EQ(service.listRequests(), 2u);
  EXPECT_EQ(service.fileHits(), 2) << "nothing new was fetched";
}

TEST_F(HooksTest, ADeliveredShareTextFileSetsTheHubsTextsAndAnotherFileNothing) {
  DUDIzi& hub = DUDIzi::sharedDUDIzi();
  // Asked for before the deliveries, so that the shared downloader exists when they are posted.
  KOVShareTxtDownloader::sharedDownloader();
  std::filesystem::create_directories(home / "Library/Caches/config");
  ASSERT_TRUE(plat::writePropertyList(home / "Library/Caches/config/ShareTxt.plist", Value::Dictionary{{"tweet", "Tuned!"}}));
  hub.setWeibo("old");
  hub.setWeiboUlk("old");
  hub.setTwittUlk("old");
  // The file on disk could already be read at this point, so the unchanged text shows that the
  // file name in the notification decides.
  deliver("Presets.plist");
  EXPECT_EQ(hub.WeiboUlk(), "old");
  deliver("ShareTxt.plist");
  EXPECT_EQ(hub.Twitt(), "Tuned!");
  // The dictionary holds nothing but the tweet, so the texts without an entry lose their old
  // values instead of keeping them.
  EXPECT_FALSE(hub.WeiboUlk());
  EXPECT_FALSE(hub.TwittUlk());
  std::filesystem::remove(home / "Library/Caches/config/ShareTxt.plist");
  deliver("ShareTxt.plist");  // unreadable: all four go
  // Passes when there is no text at all and also when another one takes its place; what matters is
  // that the delivered text is gone.
  EXPECT_FALSE(hub.Twitt().has_value() && *hub.Twitt() == "Tuned!");
}

TEST_F(HooksTest, AResignationRecordsTheVersionAndLogsIt) {
  DUDIzi& hub = DUDIzi::sharedDUDIzi();
  hub.setVersion("2.1");
  // The home is new, so no version is stored yet and the running one counts as new.
  EXPECT_TRUE(BaseUtils::isNewVersion());
  plat::UIApplication& app = plat::UIApplication::sharedApplication();
  app.becomeActive();
  app.resignActive();
  // The resignation has stored 2.1, which now equals the running version. Setting 2.2 further down
  // makes the two differ again.
  EXPECT_FALSE(BaseUtils::isNewVersion());
  EXPECT_EQ(plat::UserDefaults::standardUserDefaults().stringForKey("version"), "2.1");
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Become Old User"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Become New Version"), lines.end());
  hub.setVersion("2.2");
  EXPECT_TRUE(BaseUtils::isNewVersion());
}

TEST_F(HooksTest, StoreLinksAreLoggedAndOpenedByNobodyHere) {
  std::vector<std::string> opened;
  // The first function claims that any URL can be opened and the second records each attempt, so
  // an empty record means that no opening was tried, not that it was refused.
  plat::URLOpener::shared().setBackend({[](const std::string&) { return true; },
                                    [&](const std::string& url) {
                                      opened.push_back(url);
                                      return true;
                                    }});
  const struct {
    Value info;
    std::string url;
  } cases[] = {
      {Value::Dictionary{{"url", "https://apps.example.com/app/id12345"}}, "https://apps.example.com/app/id12345"},
      {Value::Dictionary{{"url", "https://apps.example.com/app/id"}}, "https://apps.example.com/app/id"},
      {Value::Dictionary{{"url", "https://other.example.org/page"}}, "https://other.example.org/page"},
      {Value::Dictionary{}, ""},
  };
  // Each case posts one jump request and looks for a click record with the same URL. A request
  // without a URL is still recorded, with an empty string.
  for (const auto& c : cases) {
    // Drops the calls of the case before, which could otherwise satisfy this one.
    analytics.clear();
    plat::NotificationCenter::defaultCenter().post(BaseUtils::kEvJumpTo, nullptr, c.info);
    bool logged = false;
    for (const auto& call : analytics.calls()) {
      if (call.name == "AD_Click_URL" && call.argument == Value(Value::Dictionary{{"url", c.url}})) logged = true;
    }
    EXPECT_TRUE(logged) << c.url;
  }
  EXPECT_TRUE(opened.empty());
  // The backend refers to the local vector above, so it must be removed before the test returns.
  plat::URLOpener::shared().setBackend({});
}

TEST_F(HooksTest, ARefusedMicrophoneShowsTheAlertAtEveryActivation) {
  DUDIzi& hub = DUDIzi::sharedDUDIzi();
  hub.setRequestMic(true);
  hub.setAPPName("Zelvo");
  plat::AudioSession::shared().setRecordPermissionForTesting(false);
  // The article comes from a help centre started here, into the library's
  // web page over the key window's root controller.
  testsupport::LoopbackServer helpCentre;
  helpCentre.serve(BaseUtils::kMicrophoneArticlePath,
                   testsupport::Body("<title>Microphone access</title><p>Allow it in Settings.</p>", "text/html"));
  // The host is shared by the process; the old value is kept so that it can be put back once the
  // page has been checked.
  const std::string host = BaseUtils::helpCentreHost();
  BaseUtils::setHelpCentreHost(helpCentre.url(""));
  auto window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  auto root = std::make_shared<plat::UIViewController>();
  window->setRootViewController(root);
  window->makeKeyWindow();
  plat::UIApplication& app = plat::UIApplication::sharedApplication();
  // Two rounds with the permission still refused: the first presses Dismiss (0), the second Learn
  // More (1). The alert returns in the second round, so dismissing it does not silence it.
  for (int button : {0, 1}) {
    app.becomeActive();
    plat::RunLoop::main().runOnce(0);  // the alert comes through the main queue
    plat::AlertPresenter& presenter = plat::AlertPresenter::current();
    // Exactly one alert also shows that the press in the previous round removed the earlier one.
    ASSERT_EQ(presenter.visibleAlerts().size(), 1u);
    const auto& alert = *presenter.visibleAlerts().back();
    EXPECT_EQ(alert.title(), "Microphone Access Denied");
    EXPECT_EQ(alert.message(),
              "Zelvo requires access to your device's Microphone.\n\nPlease enable Microphone access in Settings / "
              "Privacy / Microphone");
    EXPECT_EQ(alert.buttonTitles(), (std::vector<std::string>{"Dismiss", "Learn More"}));
    presenter.pressButton(button);
    // Leaves the active state, so that the next activation is a real change.
    app.resignActive();
  }
  // The cast gives null both when nothing is presented and when the presented controller is of
  // another class.
  auto* page = dynamic_cast<KOVWebViewController*>(root->presentedViewController());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(testsupport::runMainLoopUntil(
      [&] { return page->webView() && page->webView()->page().title == "Microphone access"; }, 20));
  EXPECT_EQ(page->webView()->pageURL(), helpCentre.url(BaseUtils::kMicrophoneArticlePath));
  EXPECT_EQ(helpCentre.hits(BaseUtils::kMicrophoneArticlePath), 1) << "only the Learn More answer opens it";
  root->dismissViewController(false);
  BaseUtils::setHelpCentreHost(host);

  // The counterpart: with the permission granted, the same activation and run loop turn bring no
  // alert, although the microphone is still requested.
  plat::AudioSession::shared().setRecordPermissionForTesting(true);
  app.becomeActive();
  plat::RunLoop::main().runOnce(0);
  EXPECT_TRUE(plat::AlertPresenter::current().visibleAlerts().empty());
}

}  // namespace
