#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "foundation/LimitedLog.h"
#include "sys/HostTime.h"
#include "testsupport/LogCapture.h"

namespace {

// Kinds live for the process, as the ones in the code do.
plat::LimitedLog gBadMessage("Bad message");
plat::LimitedLog gBadRecord("Bad record");

struct LimitedLogTest : ::testing::Test {
  void SetUp() override { plat::Clock::useVirtualTime(); }
  void TearDown() override { plat::Clock::useRealTime(); }
  testsupport::LogCapture log;
};

// A flood of one kind is one line a second, each saying how many it held
// back; another kind speaks for itself; the count of a flood that ended is
// said once its second is over, and only once.
TEST_F(LimitedLogTest, EachKindSpeaksOnceASecondAndCountsTheRest) {
  for (int i = 0; i < 1000; ++i) gBadMessage.log("Bad message %d", i);
  gBadRecord.log("Bad record");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Bad message 0", "Bad record"}));

  plat::Clock::advanceBy(0.999);
  gBadMessage.log("Bad message late");
  plat::LimitedLog::reportHeldBack();
  EXPECT_EQ(log.lines().size(), 2u);

  plat::Clock::advanceBy(0.001);
  gBadMessage.log("Bad message next");
  EXPECT_EQ(log.lines().back(), "Bad message next (1000 more not logged)");

  for (int i = 0; i < 7; ++i) gBadMessage.log("Bad message %d", i);
  plat::Clock::advanceBy(1.0);
  log.clear();
  plat::LimitedLog::reportHeldBack();
  plat::LimitedLog::reportHeldBack();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Bad message: 7 more not logged"}));
  // The report was that second's line.
  gBadMessage.log("Bad message held");
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(gBadMessage.heldBackTotal(), 1008u);
}

// Threads flooding one kind at once: every line is said or counted. The
// line that opens the second may carry the count of lines other threads
// held back while it was being said.
TEST_F(LimitedLogTest, LinesFromManyThreadsAreAllAccountedFor) {
  static plat::LimitedLog shared("Shared kind");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 5000; ++i) shared.log("Shared kind");
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared.heldBackTotal(), 19999u);
  plat::Clock::advanceBy(1.0);
  plat::LimitedLog::reportHeldBack();

  uint64_t said = 0, counted = 0;
  for (const std::string& line : log.lines()) {
    unsigned long long n = 0;
    if (line == "Shared kind") {
      ++said;
    } else if (std::sscanf(line.c_str(), "Shared kind (%llu more not logged)", &n) == 1) {
      ++said;
      counted += n;
    } else if (std::sscanf(line.c_str(), "Shared kind: %llu more not logged", &n) == 1) {
      counted += n;
    }
  }
  EXPECT_EQ(said, 1u);
  EXPECT_EQ(said + counted, 20000u);
}

}  // namespace
