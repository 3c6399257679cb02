#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plaza/core/PZDynamicFrameworkLoader.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSettings.h"
#include "testsupport/LogCapture.h"

namespace {

// The main thread and the disk cache's queue both log: registrations,
// serial numbers and emitted entries meet in the logger's tables.
TEST(PZLoggerConcurrencyTest, TwoThreadsShareTheLoggersTables) {
  testsupport::LogCapture log;
  PZSettings::setLoggingBehavior(std::set<std::string>{"cache_errors", "perf_characteristics"});
  PZLogger::registerStringToReplace("SECRET", "ACCESS_TOKEN_REMOVED");
  constexpr int kEntries = 500;
  std::vector<uint64_t> serials[2];
  std::vector<char> tags(kEntries);
  auto work = [&](int side) {
    for (int i = 0; i < kEntries; ++i) {
      PZLogger logger(side == 0 ? "cache_errors" : "perf_characteristics");
      serials[side].push_back(logger.loggerSerialNumber());
      logger.appendFormat("SECRET %d-%d", side, i);
      logger.emitToNSLog();
      if (side == 0) {
        PZLogger::registerStringToReplace("token" + std::to_string(i), "x");
      } else {
        PZLogger::registerCurrentTime("perf_characteristics", &tags[static_cast<size_t>(i)]);
        PZLogger::singleShotLogEntryTimestampTag("perf_characteristics", &tags[static_cast<size_t>(i)], "t");
      }
    }
  };
  std::thread other(work, 1);
  work(0);
  other.join();

  std::set<uint64_t> unique(serials[0].begin(), serials[0].end());
  unique.insert(serials[1].begin(), serials[1].end());
  EXPECT_EQ(unique.size(), 2u * kEntries) << "two loggers drew one serial number";
  const auto lines = log.lines();
  EXPECT_EQ(lines.size(), 3u * kEntries);
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.find("SECRET") != std::string::npos; }));
  PZSettings::resetForTesting();
}

// A queue reaches a library through the loader (as the disk cache's does
// SQLite) while the main thread looks up framework symbols. The library is
// one nothing else here loads through the loader, so that its one load
// entry is this test's whatever ran before.
TEST(PZLoaderConcurrencyTest, TwoThreadsShareTheLoadersTables) {
  testsupport::LogCapture log;
  PZSettings::setLoggingBehavior(std::set<std::string>{"informational"});
  void* seen[2][2] = {};
  auto work = [&](int side) {
    for (int i = 0; i < 200; ++i) {
      seen[side][0] = PZDynamicLookUpSymbol("libz.so.1", i % 2 ? "zlibVersion" : "compress2");
      seen[side][1] = PZDynamicFrameworkLoader::loadClass("ACAccountStore", "Accounts");
      PZDynamicFrameworkLoader::loadSymbol("Symbol" + std::to_string(i % 7), "NoSuchKit");
    }
  };
  std::thread other(work, 1);
  work(0);
  other.join();
  EXPECT_NE(seen[0][0], nullptr);
  EXPECT_EQ(seen[0][0], seen[1][0]);
  EXPECT_EQ(seen[0][1], nullptr);
  EXPECT_EQ(seen[1][1], nullptr);
  auto count = [&](const std::string& line) {
    const auto lines = log.lines();
    return std::count(lines.begin(), lines.end(), line);
  };
  EXPECT_EQ(count("PZSDKLog: Dynamically loaded library at libz.so.1"), 1);
  EXPECT_EQ(count("PZSDKLog: Failed to load library at /System/Library/Frameworks/NoSuchKit.framework/NoSuchKit"), 1);
  PZSettings::resetForTesting();
}

}  // namespace
