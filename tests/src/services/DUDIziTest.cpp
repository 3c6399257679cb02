/*
 * Checks the hub of program facts and share texts: where its defaults come from, when it starts
 * the analytics clients, how an online text overrides a stored one, and when the shipped
 * configuration is copied. Each test makes its own hub after the fixture has prepared bundle,
 * home, languages and clients, because the constructor already reads the bundle and may fill the
 * cache folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/Locale.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "services/DUDIzi.h"
#include "services/KOVAnalyticsClients.h"
#include "services/KOVRecordingAnalytics.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using plat::Value;

// A bundle with the program's facts and a shipped configuration folder, and
// an empty home.
struct DUDIziTest : ::testing::Test {
  testsupport::TempDir bundle, home;
  KOVRecordingAnalytics clients;

  void SetUp() override {
    ASSERT_TRUE(plat::writePropertyList(
        bundle / "Info.plist",
        Value::Dictionary{{"CFBundleDisplayName", "Zelvo"}, {"CFBundleVersion", "2.4.2"}}));
    testsupport::writeFile(bundle / "InitBundles/Presets.plist", "shipped");
    plat::Bundle::setMainBundlePath(bundle.path());
    plat::setHomeDirectory(home.path());
    plat::UserDefaults::resetStandardUserDefaults();
    // Set after the reset above, which would otherwise drop it. The languages are fixed so that
    // the expected text suffixes do not depend on the machine.
    plat::UserDefaults::standardUserDefaults().setObject(Value::Array{"fr"}, "AppleLanguages");
    plat::setPreferredLanguagesOverride(std::vector<std::string>{"fr-CA"});
    KOVAnalyticsClients::install(&clients, &clients);
  }
  void TearDown() override {
    // The recorder is a member of this fixture, so the clients must let go of its address before
    // it is destroyed.
    KOVAnalyticsClients::install(nullptr, nullptr);
    plat::setPreferredLanguagesOverride(std::nullopt);
    plat::UserDefaults::resetStandardUserDefaults();
    plat::setHomeDirectory({});
    plat::Bundle::setMainBundlePath({});
  }
  std::string cache() const { return home.path() + "/Library/Caches/config/"; }
  // Replaces the whole stored dictionary, so no key from an earlier call remains.
  void online(Value::Dictionary params) {
    plat::UserDefaults::standardUserDefaults().setObject(std::move(params), "online_params");
  }
};

TEST_F(DUDIziTest, DefaultsComeFromTheBundleAndTheStoreLinkFollowsTheId) {
  DUDIzi hub;
  EXPECT_EQ(hub.APPName(), "Zelvo");
  EXPECT_EQ(hub.Version(), "2.4.2");
  EXPECT_EQ(hub.TellFriendTitle(), "Zelvo rocks!");
  EXPECT_EQ(hub.FeedbackTag(), "Zelvo,ios");
  const std::string store = std::string("http://") + DUDIzi::kStoreHost;
  // Until an id is set the link carries id0; the address set below then appears in its place.
  EXPECT_EQ(hub.TellFriendBody(), "Check it out! " + store + "/app/id0?mt=8");
  hub.setAPPID(1234567);
  EXPECT_EQ(hub.APPURL(), store + "/app/id1234567?mt=8");
  EXPECT_EQ(hub.WhatsNewConnectionStep(), 301);
  hub.setAPPScheme("zelvo");
  EXPECT_EQ(hub.APPScheme(), std::nullopt);
  EXPECT_TRUE(clients.calls().empty()) << "making the hub starts no client";
}

TEST_F(DUDIziTest, SettingTheKeysStartsTheClients) {
  DUDIzi hub;
  hub.setZephraSession("ABCDEFGHIJ0123456789");
  hub.setORIVO_APPKEY("0123456789abcdef01234567");
  // The comparison covers the order too: each client starts as its key is set, and the second asks
  // for its online configuration after it has started.
  const std::vector<KOVRecordingAnalytics::Call> expected = {
      {"Zephra", "startSession:", "ABCDEFGHIJ0123456789", {}},
      {"Orivo", "startWithAppkey:reportPolicy:channelId:", "0123456789abcdef01234567", 0},
      {"Orivo", "updateOnlineConfig", "", {}},
  };
  EXPECT_EQ(clients.calls(), expected);
}

TEST_F(DUDIziTest, OnlineTextsFallBackToEnglishThenToTheStoredText) {
  DUDIzi hub;
  hub.setTwitt("stored");
  struct Case {
    const char* what;
    Value::Dictionary params;
    DUDIzi::Text expected;
  };
  // An empty text in the own language counts as missing and gives way to English. An empty English
  // text does not: it is returned as it is, and the stored text stays hidden.
  const Case cases[] = {
      {"nothing online", {}, "stored"},
      {"only English", {{"kovTwitterTxt_en", "english"}}, "english"},
      {"own language", {{"kovTwitterTxt_fr", "french"}, {"kovTwitterTxt_en", "english"}}, "french"},
      {"own language empty", {{"kovTwitterTxt_fr", ""}, {"kovTwitterTxt_en", "english"}}, "english"},
      {"English empty", {{"kovTwitterTxt_fr", ""}, {"kovTwitterTxt_en", ""}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    online(c.params);
    EXPECT_EQ(hub.Twitt(), c.expected);
  }
  // This text is found under the suffix fr_CA, with the dash of fr-CA turned into an underscore,
  // while the cases above used the plain fr. The mail text has no French entry and falls back to
  // English.
  online({{"kovWeiboTxt_fr_CA", "canadien"}, {"kovEmailTxt_en", "mail"}});
  EXPECT_EQ(hub.Weibo(), "canadien");
  EXPECT_EQ(hub.TellFriendBody(), "mail");
}

TEST_F(DUDIziTest, ShippedConfigurationSeedsOnlyAnAbsentCache) {
  { DUDIzi hub; }
  // Making a hub and dropping it at once is enough to copy the shipped folder into the cache.
  EXPECT_EQ(testsupport::readFile(cache() + "Presets.plist"), "shipped");

  testsupport::writeFile(cache() + "Presets.plist", "delivered");
  testsupport::writeFile(bundle / "InitBundles/Other.plist", "x");
  { DUDIzi hub; }
  EXPECT_EQ(testsupport::readFile(cache() + "Presets.plist"), "delivered");
  // The test is on the folder, not on single files: a file newly shipped is not added to a cache
  // that already exists.
  EXPECT_FALSE(fs::exists(cache() + "Other.plist"));

  fs::remove_all(cache());
  fs::create_directories(cache());  // even an empty folder is left alone
  { DUDIzi hub; }
  EXPECT_TRUE(fs::is_empty(cache()));
}
