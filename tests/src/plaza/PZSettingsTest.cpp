/*
 * Exercises the process-wide settings and the publishing of an app install. Requests do not leave
 * the process: the fixture's starter records them, and a test plays the server by calling the
 * completion of a recorded request. A publish normally takes two steps, a GET for the app's
 * settings and then a POST of the install, so the tests follow it by counting recorded requests
 * and answering them in turn. Values come from the information dictionary, from run-time setters
 * or from the user defaults, and several tests check which of them wins.
 */
#include <gtest/gtest.h>

#include "plaza/core/PZConstants.h"
#include "plaza/core/PZSettings.h"
#include "foundation/RunLoop.h"
#include "support/PlazaFixture.h"

namespace {

using plat::Value;

struct PZSettingsTest : plazatest::PlazaFixture {
  struct Outcome {
    bool called = false;
    PZGraphValue result;
    std::optional<plat::Error> error;
  };
  // The returned handler writes into the outcome by reference, so the outcome must outlive any
  // request that still holds the handler.
  PZSettings::PublishHandler handler(Outcome& outcome) {
    return [&outcome](const PZGraphValue& result, const std::optional<plat::Error>& error) {
      outcome = {true, result, error};
    };
  }
  static std::string description(const Outcome& outcome) {
    return outcome.error ? outcome.error->localizedDescription() : "";
  }
  void withAttributionID() {
    // Without an identifier a publish fails before anything is sent, so the tests that need
    // requests install this provider first.
    PZUtility::setAttributionIDProvider([] { return std::optional<std::string>("attr-1"); });
  }
  // Completes the pending settings fetch.
  void answerSettingsFetch(bool supportsAttribution) {
    // The newest request must be the settings GET, or the answer would go to the wrong completion.
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_EQ(starter->requests.back().method, "GET");
    auto reply = PZGraphObject::graphObject();
    reply->setObject(Value(supportsAttribution), "supports_attribution");
    starter->requests.back().completion(reply, std::nullopt);
  }
};

// The first lookup finds no key and must not remember that, or the value written next would stay
// hidden. A run-time id covers the dictionary's "111", and setting it to nothing uncovers it
// again.
TEST_F(PZSettingsTest, InformationKeysAreReadLazilyAndRunTimeValuesWin) {
  EXPECT_FALSE(PZSettings::defaultAppID());
  writeInfo(Value::Dictionary{{"PlazaAppID", Value("111")}, {"PlazaClientToken", Value("tok")}});
  EXPECT_EQ(PZSettings::defaultAppID(), "111") << "a key added later is found";
  EXPECT_EQ(PZSettings::clientToken(), "tok");
  PZSettings::setDefaultAppID("222");
  EXPECT_EQ(PZSettings::defaultAppID(), "222");
  PZSettings::setDefaultAppID(std::nullopt);
  EXPECT_EQ(PZSettings::defaultAppID(), "111");
  EXPECT_FALSE(PZSettings::plazaDomainPart());
}

TEST_F(PZSettingsTest, LoggingBehavioursComeFromTheInformationDictionaryOrDefault) {
  EXPECT_EQ(PZSettings::loggingBehavior(), std::set<std::string>{"developer_errors"});
  // The first read has already settled on the default; the reset clears that, so the next read
  // takes the array from the dictionary.
  PZSettings::resetForTesting();
  writeInfo(
      Value::Dictionary{{"PlazaLoggingBehavior", Value(Value::Array{Value("pz_requests"), Value("app_events")})}});
  EXPECT_EQ(PZSettings::loggingBehavior(), (std::set<std::string>{"app_events", "pz_requests"}));
}

TEST_F(PZSettingsTest, SwitchesVersionsAndSchemes) {
  EXPECT_EQ(PZSettings::platformVersion(), "v2.0");
  PZSettings::enablePlatformCompatibility(true);
  EXPECT_EQ(PZSettings::platformVersion(), "v1.0");

  EXPECT_EQ(PZSettings::defaultURLSchemeWithAppID("123", std::nullopt), "pz123");
  PZSettings::setDefaultUrlSchemeSuffix("lite");
  PZSettings::setDefaultAppID("9");
  // Each part left out falls back to its default, here id 9 and suffix lite; the line after shows
  // that arguments passed in take precedence over both.
  EXPECT_EQ(PZSettings::defaultURLSchemeWithAppID(std::nullopt, std::nullopt), "pz9lite");
  EXPECT_EQ(PZSettings::defaultURLSchemeWithAppID("1", "x"), "pz1x");

  // Features are bits, and a query for several needs all of them set. With 1 on, asking for 3
  // fails; adding 2 makes it succeed; taking 1 away leaves 2 on its own.
  PZSettings::enableBetaFeature(1);
  EXPECT_FALSE(PZSettings::isBetaFeatureEnabled(3));
  PZSettings::enableBetaFeatures(2);
  EXPECT_TRUE(PZSettings::isBetaFeatureEnabled(3));
  PZSettings::disableBetaFeature(1);
  EXPECT_TRUE(PZSettings::isBetaFeatureEnabled(2));
  EXPECT_FALSE(PZSettings::isBetaFeatureEnabled(1));

  EXPECT_FALSE(PZSettings::limitEventAndDataUsage());
  PZSettings::setLimitEventAndDataUsage(true);
  plat::UserDefaults::resetStandardUserDefaults();  // as the next process reads it
  EXPECT_TRUE(PZSettings::limitEventAndDataUsage());
  EXPECT_EQ(PZSettings::defaultJPEGCompressionQuality(), 0.9);
}

TEST_F(PZSettingsTest, RestrictedTreatmentClosesTheActiveSession) {
  int closed = 0;
  // The settings reach the active session only through this callback, so a counter is enough to
  // see when a close is requested: not for the No value, once for YES.
  PZSettings::setActiveSessionCloser([&] { ++closed; });
  PZSettings::setRestrictedTreatment(PZRestrictedTreatmentNo);
  EXPECT_EQ(closed, 0);
  PZSettings::setRestrictedTreatment(PZRestrictedTreatmentYES);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(PZSettings::restrictedTreatment(), 1u);
}

TEST_F(PZSettingsTest, PublishFailuresFoundBeforeSendingAreCode10) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* description;
  };
  // The order of the rows matters. The first needs no application id at all, and the second sets
  // one that stays in place, so the publish gets past that check and fails on the missing
  // identifier.
  const Case cases[] = {
      {"no application id", [] {},
       "A valid App ID was not supplied or detected.  Please call with a valid App ID or configure the app "
       "correctly to include PZ App ID."},
      {"no device identifier (as on Linux)", [] { PZSettings::setDefaultAppID("42"); },
       "A valid attribution ID or advertiser ID was not found.  Publishing install when neither of them is "
       "present is a no-op."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    Outcome outcome;
    PZSettings::publishInstall(std::nullopt, handler(outcome));
    // The failure is reported during the call itself, so the run loop need not turn.
    ASSERT_TRUE(outcome.called);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain(), PZSDKDomain);
    EXPECT_EQ(outcome.error->code(), PZErrorAppActivitiesCode);
    EXPECT_EQ(description(outcome), c.description);
    EXPECT_TRUE(starter->requests.empty());
  }
}

// Follows one explicit publish through the settings GET, the POST and its answer, then publishes
// again for the same app. The second call is answered from what was stored and sends nothing.
TEST_F(PZSettingsTest, AnInstallIsPublishedOnceAndItsAnswerReplayed) {
  withAttributionID();
  writeInfo(Value::Dictionary{{"CFBundleIdentifier", Value("org.example.tuner")}});
  Outcome first;
  PZSettings::publishInstall("42", handler(first));
  EXPECT_FALSE(PZSettings::shouldAutoPublishInstall()) << "an explicit publish switches the automatic one off";
  ASSERT_EQ(starter->requests.size(), 1u);
  EXPECT_EQ(starter->requests[0].graphPath,
            "42?fields=name,supports_attribution,supports_implicit_sdk_logging,gdpv4_nux_enabled,gdpv4_nux_content");
  answerSettingsFetch(true);

  ASSERT_EQ(starter->requests.size(), 2u);
  const auto& post = starter->requests[1];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.graphPath, "42/activities");
  // The flags travel as the strings "0" and "1". auto_publish is "0" here because the publish was
  // explicit; the automatic one further down sends "1".
  EXPECT_EQ(post.graphObject->toValue(), Value(Value::Dictionary{{"event", Value("MOBILE_APP_INSTALL")},
                                                                 {"attribution", Value("attr-1")},
                                                                 {"application_tracking_enabled", Value("1")},
                                                                 {"bundle_id", Value("org.example.tuner")},
                                                                 {"auto_publish", Value("0")}}));
  auto answer = PZGraphObject::graphObject();
  answer->setObject(Value("ok"), "status");
  post.completion(answer, std::nullopt);
  ASSERT_TRUE(first.called);
  EXPECT_FALSE(first.error);

  Outcome replayed;
  PZSettings::publishInstall("42", handler(replayed));
  EXPECT_EQ(starter->requests.size(), 2u) << "a second publish sent something";
  ASSERT_TRUE(replayed.called);
  EXPECT_EQ(replayed.result.toValue(), Value(Value::Dictionary{{"status", Value("ok")}}));
}

TEST_F(PZSettingsTest, PublishOutcomesAfterTheSettingsFetch) {
  withAttributionID();
  // A failed fetch reaches the handler as that error, and nothing is stored.
  Outcome fetchFailed;
  PZSettings::publishInstall("7", handler(fetchFailed));
  // The starter reports a failure as an empty result with an error, and the publish stops there
  // without a POST.
  starter->requests.back().completion({}, plat::Error("net", -1));
  ASSERT_TRUE(fetchFailed.called);
  EXPECT_EQ(fetchFailed.error, plat::Error("net", -1));
  EXPECT_EQ(starter->requests.size(), 1u);
  EXPECT_TRUE(
      plat::UserDefaults::standardUserDefaults().objectForKey(PZSettings::lastAttributionPingKey("7")).isNull());

  // Without install insights the ping is stored and no post is made.
  PZUtility::resetForTesting();
  withAttributionID();
  Outcome unsupported;
  PZSettings::publishInstall("8", handler(unsupported));
  answerSettingsFetch(false);
  // The two requests are the settings GETs for apps 7 and 8; a POST would have made a third.
  EXPECT_EQ(starter->requests.size(), 2u);
  EXPECT_EQ(unsupported.error->code(), PZErrorAppActivitiesCode);
  EXPECT_EQ(description(unsupported),
            "The application has not enabled install insights.  To turn this on, go to "
            "https://developers.plaza.invalid and enable install insights for the app.");
  EXPECT_TRUE(
      plat::UserDefaults::standardUserDefaults().objectForKey(PZSettings::lastAttributionPingKey("8")).isDate());
}

TEST_F(PZSettingsTest, TheAutomaticPublishRunsOncePerLaunchUntilAPublishFails) {
  withAttributionID();
  // Two calls before the run loop turns must lead to one publish. It starts after a delay, so
  // nothing is recorded until the loop has run for 0.2 seconds.
  PZSettings::autoPublishInstall("5");
  PZSettings::autoPublishInstall("5");
  EXPECT_TRUE(starter->requests.empty()) << "published before its delay";
  plat::RunLoop::main().runFor(0.2);
  ASSERT_EQ(starter->requests.size(), 1u);
  answerSettingsFetch(true);
  ASSERT_EQ(starter->requests.size(), 2u);
  EXPECT_EQ(starter->requests[1].graphObject->objectForKey("auto_publish").value(), Value("1"));

  // The POST is still unanswered at this point, so this call is ignored and the count stays at
  // two.
  PZSettings::autoPublishInstall("5");
  plat::RunLoop::main().runFor(0.2);
  EXPECT_EQ(starter->requests.size(), 2u) << "a second automatic publish before the first failed";

  starter->requests[1].completion({}, plat::Error("net", -1));  // re-arms the automatic publish
  PZSettings::autoPublishInstall("5");
  plat::RunLoop::main().runFor(0.2);
  // The retry adds one request, not two: the settings fetched earlier are reused, and it goes
  // straight to the POST.
  EXPECT_EQ(starter->requests.size(), 3u);
  EXPECT_EQ(starter->requests[2].method, "POST") << "the settings came from the cache";
}

}  // namespace
