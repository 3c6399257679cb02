/*
 * Checks the logger through the lines it finally writes. A logger instance decides once, at
 * creation, whether it is active, collects text and then emits it, while the static calls test
 * their behaviour at the moment of the call. Both pass through the replacement of registered
 * strings and the length limit. Replacements and start times are kept across calls, so their
 * lifetime is tested as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "plaza/core/PZLogger.h"
#include "support/PlazaFixture.h"

namespace {

struct PZLoggerTest : plazatest::PlazaFixture {
  // Replaces the whole set of behaviours; enabling one therefore switches off the ones enabled
  // before.
  void enable(std::set<std::string> behaviors) { PZSettings::setLoggingBehavior(std::move(behaviors)); }
};

// Each logger is created under one setting and used under the opposite one, so a logger that
// looked at the settings again would fail.
TEST_F(PZLoggerTest, ALoggerKeepsTheActivityItWasCreatedWith) {
  enable({});
  PZLogger inactive("pz_requests");
  enable({"pz_requests"});
  EXPECT_FALSE(inactive.isActive());
  // Serial number 0 stands for an inactive logger.
  EXPECT_EQ(inactive.loggerSerialNumber(), 0u);
  EXPECT_FALSE(inactive.contents().has_value());
  inactive.appendString("ignored");
  inactive.emitToNSLog();
  EXPECT_TRUE(log.lines().empty());

  PZLogger active("pz_requests");
  EXPECT_TRUE(active.isActive());
  EXPECT_NE(active.loggerSerialNumber(), 0u);
  enable({});
  active.appendString("GET ");
  active.appendFormat("%d items", 3);
  // An empty value drops the whole entry, key included, so the expected text has no trace of it.
  active.appendKey("empty", "");
  active.appendKey("Key", "value");
  EXPECT_EQ(active.contents(), "GET 3 items  Key:\tvalue\n");
  active.emitToNSLog();
  // Emitting empties the buffer but leaves the logger usable, as the second entry shows.
  EXPECT_EQ(active.contents(), "");
  active.setContents("again");
  active.emitToNSLog();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"PZSDKLog: GET 3 items  Key:\tvalue\n", "PZSDKLog: again"}));
}

TEST_F(PZLoggerTest, EntriesLongerThanTenThousandCharactersAreCut) {
  enable({"informational"});
  struct Case {
    std::string entry, written;
  };
  const std::string tenThousand(10000, 'a');
  // Exactly 10000 characters pass unchanged; one more brings the prefix and the cut. In the last
  // case 9999 letters and two accented ones make 10001 characters, so the first accented one is
  // kept whole.
  const Case cases[] = {
      {tenThousand, "PZSDKLog: " + tenThousand},
      {tenThousand + "b", "PZSDKLog: TRUNCATED: " + tenThousand},
      // Characters, not bytes: a cut never splits one.
      {std::string(9999, 'a') + "\u00e9\u00e9", "PZSDKLog: TRUNCATED: " + std::string(9999, 'a') + "\u00e9"},
  };
  for (const Case& c : cases) {
    log.clear();
    PZLogger::singleShotLogEntry("informational", c.entry);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], c.written);
  }
}

TEST_F(PZLoggerTest, SingleShotEntriesNeedTheirBehaviourAndDrawSerialNumbers) {
  enable({"cache_errors"});
  PZLogger::singleShotLogEntryFormatString("informational", "%s", "not written");
  PZLogger::singleShotLogEntry("cache_errors", "written");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"PZSDKLog: written"});
  // The entry in between draws one number itself, so the next one drawn here is two higher and not
  // one.
  const uint64_t before = PZLogger::newSerialNumber();
  PZLogger::singleShotLogEntryFormatString("cache_errors", "n=%d", 1);
  EXPECT_EQ(PZLogger::newSerialNumber(), before + 2);
}

// Registration must not depend on logging being on, or a token registered early would show up once
// logging is enabled. Both occurrences in a line are replaced, and registering with no replacement
// ends the hiding.
TEST_F(PZLoggerTest, RegisteredStringsAreHiddenEvenWhenRegisteredWhileLoggingWasOff) {
  enable({});
  PZLogger::registerStringToReplace("TOKEN123", "ACCESS_TOKEN_REMOVED");
  enable({"pz_requests"});
  PZLogger::singleShotLogEntry("pz_requests", "a=TOKEN123&b=TOKEN123");
  PZLogger::registerStringToReplace("TOKEN123", std::nullopt);
  PZLogger::singleShotLogEntry("pz_requests", "TOKEN123");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"PZSDKLog: a=ACCESS_TOKEN_REMOVED&b=ACCESS_TOKEN_REMOVED",
                                                   "PZSDKLog: TOKEN123"}));
}

TEST_F(PZLoggerTest, ElapsedTimeEntriesConsumeTheirStart) {
  enable({"perf_characteristics"});
  // The variable's address is the tag; its value plays no part.
  int tag = 0;
  int unregistered = 0;
  PZLogger::registerCurrentTime("perf_characteristics", &tag);
  plat::Clock::advanceBy(0.25);
  PZLogger::singleShotLogEntryTimestampTag("perf_characteristics", &tag, "load %s took ", "x");
  // The first report used up the start time, so this one finds none and writes nothing, just like
  // the tag that was never registered.
  PZLogger::singleShotLogEntryTimestampTag("perf_characteristics", &tag, "again ");
  PZLogger::singleShotLogEntryTimestampTag("perf_characteristics", &unregistered, "never ");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"PZSDKLog: load x took 250 msec"});
}

TEST_F(PZLoggerTest, AThousandOutstandingStartsAreReported) {
  enable({"perf_characteristics", "developer_errors"});
  // The vector must keep its size while the addresses of its elements serve as tags. The 1001
  // registrations lead to one report, not to one per registration beyond the limit.
  std::vector<char> tags(1001);
  for (auto& tag : tags) PZLogger::registerCurrentTime("perf_characteristics", &tag);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"PZSDKLog: Unexpectedly large number of outstanding perf logging "
                                                  "start times, something is likely wrong."});
  // Uses up the outstanding starts, which would otherwise stay registered after the vector is
  // gone.
  for (auto& tag : tags) PZLogger::singleShotLogEntryTimestampTag("perf_characteristics", &tag, "-");
}

}  // namespace
