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
#include "services/KOVFileUpdate.h"
#include "services/KOVRecordingAnalytics.h"
#include "services/KOVShareTxtDownloader.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "ui/Alert.h"
#include "ui/UIApplication.h"

using plat::Value;

namespace {

class HooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setHomeDirectory(home.path());
    plat::UserDefaults::resetStandardUserDefaults();
    KOVAnalyticsClients::install(&analytics, &analytics);
    BaseUtils::sharedBaseUtils();
    plat::UIApplication::sharedApplication().reset();
  }
  void TearDown() override {
    plat::UIApplication::sharedApplication().reset();
    plat::AudioSession::shared().reset();
    DUDIzi::sharedDUDIzi().setRequestMic(false);
    KOVAnalyticsClients::install(nullptr, nullptr);
    plat::UserDefaults::resetStandardUserDefaults();
    plat::setHomeDirectory({});
  }
  void deliver(const std::string& file) {
    plat::NotificationCenter::defaultCenter().post(KOVApplicationFileDidUpdateNotification, nullptr,
                                                   Value::Dictionary{{"ManagerName", "config"}, {"FileName", file}});
  }

  testsupport::TempDir home;
  KOVRecordingAnalytics analytics;
  testsupport::LogCapture log;
};

TEST_F(HooksTest, ADeliveredShareTextFileSetsTheHubsTextsAndAnotherFileNothing) {
  DUDIzi& hub = DUDIzi::sharedDUDIzi();
  KOVShareTxtDownloader::sharedDownloader();
  std::filesystem::create_directories(home / "Library/Caches/config");
  ASSERT_TRUE(plat::writePropertyList(home / "Library/Caches/config/ShareTxt.plist", Value::Dictionary{{"tweet", "Tuned!"}}));
  hub.setWeibo("old");
  hub.setWeiboUlk("old");
  hub.setTwittUlk("old");
  deliver("Presets.plist");
  EXPECT_EQ(hub.WeiboUlk(), "old");
  deliver("ShareTxt.plist");
  EXPECT_EQ(hub.Twitt(), "Tuned!");
  EXPECT_FALSE(hub.WeiboUlk());
  EXPECT_FALSE(hub.TwittUlk());
  std::filesystem::remove(home / "Library/Caches/config/ShareTxt.plist");
  deliver("ShareTxt.plist");  // unreadable: all four go
  EXPECT_FALSE(hub.Twitt().has_value() && *hub.Twitt() == "Tuned!");
}

TEST_F(HooksTest, AResignationRecordsTheVersionAndLogsIt) {
  DUDIzi& hub = DUDIzi::sharedDUDIzi();
  hub.setVersion("2.1");
  EXPECT_TRUE(BaseUtils::isNewVersion());
  plat::UIApplication& app = plat::UIApplication::sharedApplication();
  app.becomeActive();
  app.resignActive();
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
  for (const auto& c : cases) {
    analytics.clear();
    plat::NotificationCenter::defaultCenter().post(BaseUtils::kEvJumpTo, nullptr, c.info);
    bool logged = false;
    for (const auto& call : analytics.calls()) {
      if (call.name == "AD_Click_URL" && call.argument == Value(Value::Dictionary{{"url", c.url}})) logged = true;
    }
    EXPECT_TRUE(logged) << c.url;
  }
  EXPECT_TRUE(opened.empty());
  plat::URLOpener::shared().setBackend({});
}

TEST_F(HooksTest, ARefusedMicrophoneShowsTheAlertAtEveryActivation) {
  DUDIzi& hub = DUDIzi::sharedDUDIzi();
  hub.setRequestMic(true);
  hub.setAPPName("Zelvo");
  plat::AudioSession::shared().setRecordPermissionForTesting(false);
  std::vector<std::string> opened;
  BaseUtils::setHelpArticleOpener([&](const std::string& url) { opened.push_back(url); });
  plat::UIApplication& app = plat::UIApplication::sharedApplication();
  for (int button : {0, 1}) {
    app.becomeActive();
    plat::RunLoop::main().runOnce(0);  // the alert comes through the main queue
    plat::AlertPresenter& presenter = plat::AlertPresenter::current();
    ASSERT_EQ(presenter.visibleAlerts().size(), 1u);
    const auto& alert = *presenter.visibleAlerts().back();
    EXPECT_EQ(alert.title(), "Microphone Access Denied");
    EXPECT_EQ(alert.message(),
              "Zelvo requires access to your device's Microphone.\n\nPlease enable Microphone access in Settings / "
              "Privacy / Microphone");
    EXPECT_EQ(alert.buttonTitles(), (std::vector<std::string>{"Dismiss", "Learn More"}));
    presenter.pressButton(button);
    app.resignActive();
  }
  EXPECT_EQ(opened, std::vector<std::string>{BaseUtils::helpCentreHost() + BaseUtils::kMicrophoneArticlePath});
  BaseUtils::setHelpArticleOpener(nullptr);

  plat::AudioSession::shared().setRecordPermissionForTesting(true);
  app.becomeActive();
  plat::RunLoop::main().runOnce(0);
  EXPECT_TRUE(plat::AlertPresenter::current().visibleAlerts().empty());
}

}  // namespace
