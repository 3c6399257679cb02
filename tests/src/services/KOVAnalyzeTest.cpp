/*
 * Checks what KOVAnalyze sends to the two analytics clients, and how KOVAnalyticsClients reads
 * stored configuration parameters. One recorder plays both clients, so its single list shows the
 * order between them as well as each call's arguments. The fixture installs the recorder before
 * each test and takes it out afterwards. The configuration test works on the user defaults of a
 * temporary home instead.
 */
#include <gtest/gtest.h>

#include <functional>

#include "foundation/Home.h"
#include "foundation/UserDefaults.h"
#include "services/KOVAnalyticsClients.h"
#include "services/KOVAnalyze.h"
#include "services/KOVRecordingAnalytics.h"
#include "testsupport/TempDir.h"

using plat::Value;
using Call = KOVRecordingAnalytics::Call;

struct KOVAnalyzeTest : ::testing::Test {
  KOVRecordingAnalytics clients;
  // The same object goes in for both clients; calls are told apart by the client name they are
  // recorded under.
  void SetUp() override { KOVAnalyticsClients::install(&clients, &clients); }
  // The recorder dies with the fixture, so the installed pointers are cleared first.
  void TearDown() override { KOVAnalyticsClients::install(nullptr, nullptr); }
};

TEST_F(KOVAnalyzeTest, EachCallReachesTheClientsInItsOwnVocabularyAndOrder) {
  // With one entry, Orivo's label can only be the url text, while Zephra takes the whole
  // dictionary.
  const Value link = Value::Dictionary{{"url", "http://127.0.0.1/x"}};
  // Keys in their own order: "b" comes last, so its value is the label.
  const Value two = Value::Dictionary{{"b", 3}, {"a", "first"}};
  struct Case {
    const char* what;
    std::function<void()> call;
    std::vector<Call> expected;
  };
  // The order of the clients is part of each expectation: Orivo comes first for the plain calls,
  // Zephra for those that take parameters, even when endTimedEvent is given none. The Mob calls
  // reach Orivo alone, with their value as text: 3 becomes "3" and 2.5 becomes "2.5".
  const std::vector<Case> cases = {
      {"logEvent", [] { KOVAnalyze::logEvent("Tap"); },
       {{"Orivo", "event:", "Tap", {}}, {"Zephra", "logEvent:", "Tap", {}}}},
      {"beginEvent", [] { KOVAnalyze::beginEvent("Tune"); },
       {{"Orivo", "beginEvent:", "Tune", {}}, {"Zephra", "logEvent:timed:", "Tune", true}}},
      {"endEvent", [] { KOVAnalyze::endEvent("Tune"); },
       {{"Orivo", "endEvent:", "Tune", {}}, {"Zephra", "endTimedEvent:withParameters:", "Tune", {}}}},
      {"beginLogPageView", [] { KOVAnalyze::beginLogPageView("Main"); },
       {{"Orivo", "beginLogPageView:", "Main", {}}, {"Zephra", "logPageView", "", {}}}},
      {"endLogPageView", [] { KOVAnalyze::endLogPageView("Main"); }, {{"Orivo", "endLogPageView:", "Main", {}}}},
      {"logEvent with parameters", [&] { KOVAnalyze::logEvent("Open", link); },
       {{"Zephra", "logEvent:withParameters:", "Open", link}, {"Orivo", "event:label:", "Open", "http://127.0.0.1/x"}}},
      {"beginTimedEvent", [&] { KOVAnalyze::beginTimedEvent("Show", two); },
       {{"Zephra", "logEvent:withParameters:timed:", "Show", Value::Dictionary{{"parameters", two}, {"timed", true}}},
        {"Orivo", "beginEvent:label:", "Show", "3"}}},
      {"endTimedEvent without parameters", [] { KOVAnalyze::endTimedEvent("Show", {}); },
       {{"Zephra", "endTimedEvent:withParameters:", "Show", {}}, {"Orivo", "endEvent:label:", "Show", {}}}},
      {"logMobEvent with a number", [] { KOVAnalyze::logMobEvent("Rate", 3); },
       {{"Orivo", "event:label:", "Rate", "3"}}},
      {"beginMobEvent with a text", [] { KOVAnalyze::beginMobEvent("Rate", "five"); },
       {{"Orivo", "beginEvent:label:", "Rate", "five"}}},
      {"endMobEvent with a real", [] { KOVAnalyze::endMobEvent("Rate", 2.5); },
       {{"Orivo", "endEvent:label:", "Rate", "2.5"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one recorder; without this a row would also see the calls of the rows before
    // it.
    clients.clear();
    c.call();
    EXPECT_EQ(clients.calls(), c.expected);
  }
}

TEST_F(KOVAnalyzeTest, ConfigParamsComeOnlyFromTheStoredOnlineParameters) {
  testsupport::TempDir home;
  plat::setHomeDirectory(home.path());
  plat::UserDefaults::resetStandardUserDefaults();
  // Nothing is stored in the new home yet, so even a known name has no built-in value to fall back
  // on.
  EXPECT_EQ(KOVAnalyticsClients::getConfigParams("TimesToShowTip"), std::nullopt);
  plat::UserDefaults::standardUserDefaults().setObject(
      Value::Dictionary{{"TimesToShowTip", 4}, {"dudiziEvLink", "http://127.0.0.1/e"}}, "online_params");
  // A stored number is handed out as text, here 4 as "4".
  EXPECT_EQ(KOVAnalyticsClients::getConfigParams("TimesToShowTip"), "4");
  EXPECT_EQ(KOVAnalyticsClients::getConfigParams("dudiziEvLink"), "http://127.0.0.1/e");
  EXPECT_EQ(KOVAnalyticsClients::getConfigParams("absent"), std::nullopt);
  plat::UserDefaults::resetStandardUserDefaults();
  plat::setHomeDirectory({});
}
