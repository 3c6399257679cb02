/*
 * Checks the attribute dictionaries built by the launch, terminate, error, event and key-value
 * records, and the limits they put on text, counts and entries. A fixture stops the clock at one
 * calendar time, fixes the time zone and installs a fake facade, so that dates, time stamps and
 * session ids are known in advance. The table test compares whole dictionaries, while the others
 * look at single keys, durations and captured log lines.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "analytics/orivo/ORANEkv.h"
#include "analytics/orivo/ORANError.h"
#include "analytics/orivo/ORANEvent.h"
#include "analytics/orivo/ORANLaunch.h"
#include "analytics/internal/orivo/ORANLog.h"
#include "analytics/orivo/ORANTerminate.h"
#include "support/OrivoTestSupport.h"
#include "sys/HostTime.h"
#include "testsupport/ScopedEnvironment.h"

namespace {

using plat::Value;
using Dict = Value::Dictionary;

// Every record made at 2023-11-14 12:00:00.250 UTC.
constexpr double kMade = 1'699'963'200.25;

class ORANRecords : public ::testing::Test {
 protected:
  // The virtual clock stands still until a test advances it, so expected values can name kMade
  // exactly.
  void SetUp() override {
    plat::Clock::useVirtualTime();
    plat::Clock::setVirtualCalendarTime(kMade);
    ORANFacade::install(&facade_);
  }
  // The facade is uninstalled before the member facade_ is destroyed, so no pointer to a dead
  // object stays installed.
  void TearDown() override {
    ORANFacade::install(nullptr);
    plat::Clock::useRealTime();
  }

  testsupport::ScopedEnvironment tz_{"TZ", "UTC0"};
  oriotest::FakeFacade facade_;
};

// Adds the date and time that kMade gives in UTC. An entry already in `more` is kept, since
// emplace does not overwrite.
Dict base(Dict more) {
  more.emplace("date", "2023-11-14");
  more.emplace("time", "12:00:00");
  return more;
}

using oriotest::repeat;

TEST_F(ORANRecords, Attributes) {
  struct Case {
    const char* name;
    std::function<Value()> attributes;
    Dict expected;
  } cases[] = {
      {"launch", [] { return ORANLaunch().attributes(); }, base({})},
      {"launch with a session",
       [] {
         ORANLaunch launch;
         launch.setSession_id("s0");
         return launch.attributes();
       },
       base({{"session_id", "s0"}})},
      {"terminate with one coordinate",
       [] {
         ORANTerminate terminate(12.5);
         // A latitude without a longitude is no place, so neither key is expected.
         terminate.setLatitude(48.2);
         return terminate.attributes();
       },
       base({{"duration", 12.5}})},
      {"terminate with pages and a place",
       [] {
         ORANTerminate terminate;
         terminate.setPageViews({{"Tuner", 3.5}, {"Settings", 1.0}});
         terminate.setLatitude(48.2);
         terminate.setLongitude(16.4);
         // This value does not fit in 32 bits, so it must pass through as a 64-bit integer.
         terminate.setGps_time(5'000'000'000'123);
         return terminate.attributes();
       },
       base({{"duration", 0.0},
             {"activities", Value::Array{Value::Array{"Tuner", 3.5}, Value::Array{"Settings", 1.0}}},
             {"lat", 48.2},
             {"lng", 16.4},
             {"gps_time", 5'000'000'000'123}})},
      {"error takes the facade's session",
       [] {
         ORANError error;
         // The fake facade's session-1 replaces this id in the result.
         error.setSession_id("old");
         error.setContext("crash text");
         return error.attributes();
       },
       base({{"message_type", "error"}, {"context", "crash text"}, {"session_id", "session-1"}})},
      {"event with empty label",
       [] {
         ORANEvent event;
         event.setEvent_id("tuned");
         return event.attributes();
       },
       base({{"ts", kMade}, {"tag", "tuned"}, {"session_id", "session-1"}})},
      {"event with counts past 32 bits",
       [] {
         ORANEvent event;
         event.setEvent_id("tuned");
         event.setLabel("guitar");
         event.setAcc(3);
         // 2^40 is 1,099,511,627,776, past the largest 32-bit integer, so du is expected to stop
         // at 2,147,483,647 instead of wrapping round.
         event.setDu(int64_t{1} << 40);
         return event.attributes();
       },
       base({{"label", "guitar"},
             {"ts", kMade},
             {"tag", "tuned"},
             {"acc", 3},
             {"du", 2'147'483'647},
             {"session_id", "session-1"}})},
      {"key-value record, id and ts overwritable",
       [] {
         // The dictionary's own id wins over the constructor's arguments. The key of 130 letters
         // is cut to 128 bytes, and the value of 200 two-byte characters, 400 bytes, is cut to 128
         // characters, which is 256 bytes.
         ORANEkv ekv("share", "primary", Dict{{"id", "mine"}, {repeat("k", 130), repeat("\u00e9", 200)}, {"n", 7}});
         ekv.setDu(40);
         return ekv.attributes();
       },
       Dict{{"id", "mine"}, {"ts", kMade}, {repeat("k", 128), repeat("\u00e9", 128)}, {"n", 7}, {"du", 40}}},
  };
  // Whole dictionaries are compared, so an unexpected extra key fails a case just as a missing one
  // does.
  for (const Case& c : cases) EXPECT_EQ(c.attributes(), Value(c.expected)) << c.name;
}

// The warning quotes the start of the label only, with its length, in one
// line: a label may be a pasted log of 200,000 characters.
TEST_F(ORANRecords, LongLabelsAreCutOnCharactersWithAWarning) {
  std::string pasted;
  // Each line takes 21 bytes, so the loop stops after 9,524 lines with 200,004 bytes.
  for (int i = 0; pasted.size() < 200000; ++i) pasted += "line " + std::to_string(100000 + i) + " of a log\n";
  struct Case {
    std::string label, kept, quoted;
  };
  // The first label has 1 + 100 * 3 = 301 bytes. Within 256 bytes there is room for the letter and
  // 85 whole euro signs, exactly 256. The quoted starts fit in 32 bytes: 1 + 10 * 3 = 31, where
  // one more sign would give 34, and 21 + 11 = 32 for the log, counted before its newline is
  // escaped.
  const Case cases[] = {
      {"a" + repeat("\u20ac", 100), "a" + repeat("\u20ac", 85), "a" + repeat("\u20ac", 10) + "\u2026, 301 bytes"},
      {pasted, pasted.substr(0, 256),
       "line 100000 of a log\\nline 100001\u2026, " + std::to_string(pasted.size()) + " bytes"},
  };
  for (const Case& c : cases) {
    oriotest::CapturedLog log;
    ORANSetLogEnabled(false);  // the warning shows whatever the flag
    ORANEvent event;
    event.setLabel(c.label);
    EXPECT_EQ(event.attributes()["label"], Value(c.kept));  // 256 bytes
    // The record keeps the full label and only the attributes are cut. EXPECT_TRUE keeps a failure
    // from printing 200,000 bytes.
    EXPECT_TRUE(event.label() == c.label);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "(Warning) Orivo event label (" + c.quoted + ") max bytes length > 256");
  }
}

TEST_F(ORANRecords, KeyValueRecordsKeepTenEntriesAndReportOtherTypes) {
  oriotest::CapturedLog log;
  Dict values;
  for (int i = 0; i < 12; ++i) values.emplace("k" + std::to_string(10 + i), "v");
  // A number among the values is still kept as a number, but it causes the one warning expected
  // below.
  values["k10"] = 1.5;
  const Value attributes = ORANEkv("id", std::nullopt, values).attributes();
  // The id and ts come on top of the ten entries kept. Those are k10 to k19 in key order, so k20
  // and k21 are dropped.
  EXPECT_EQ(attributes.size(), 2u + 10u);
  EXPECT_EQ(attributes["k10"], Value(1.5));
  EXPECT_TRUE(attributes["k19"].isString());
  EXPECT_TRUE(attributes["k20"].isNull());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"Orivo: (Warning) Orivo event's keys and values must be string ,key's "
                                     "max length 64 and value's max length 256"});
}

TEST_F(ORANRecords, DurationsRunFromCreation) {
  ORANEvent event;
  ORANEkv ekv("id", std::nullopt, Dict{});
  // Both records were made before this step, so 0.75 seconds on the virtual clock must give a du
  // of 750 milliseconds.
  plat::Clock::advanceBy(0.75);  // 12:00:01.000
  event.updateDu();
  ekv.updateDu();
  EXPECT_EQ(event.du(), 750);
  EXPECT_EQ(ekv.du(), 750);
  EXPECT_EQ(event.attributes()["du"], Value(750));
}

}  // namespace
