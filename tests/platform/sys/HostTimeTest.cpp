#include "sys/HostTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct VirtualClock : ::testing::Test {
  void SetUp() override { plat::Clock::useVirtualTime(5'000); }
  void TearDown() override { plat::Clock::useRealTime(); }
};

// A waiting thread wakes only when another moves the clock far enough.
TEST_F(VirtualClock, WaitingUntilATimeReturnsOnceTimeGetsThere) {
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    plat::Clock::waitUntil(5'000 + 1'000'000);
    woke = true;
  });
  plat::Clock::advanceBy(0.0005);
  EXPECT_FALSE(woke);  // not reached; best effort, a late waiter would still pass
  plat::Clock::advanceBy(0.0005);
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(plat::hostTime(), 5'000u + 1'000'000u);  // the wait moved nothing
  plat::Clock::waitUntil(0);                         // already past: at once
}

TEST_F(VirtualClock, MovesOnlyWhenTold) {
  EXPECT_EQ(plat::hostTime(), 5'000u);
  EXPECT_EQ(plat::hostTime(), 5'000u);
  plat::Clock::advanceBy(0.5);
  EXPECT_EQ(plat::hostTime(), 5'000u + 500'000'000u);
  plat::Clock::advanceTo(10);  // never backwards
  EXPECT_EQ(plat::hostTime(), 5'000u + 500'000'000u);
}

TEST_F(VirtualClock, SleepingAdvancesTimeInstead) {
  plat::Clock::sleepFor(0.5);
  plat::Clock::sleepFor(-1.0);  // no wait, and never backwards
  EXPECT_EQ(plat::hostTime(), 5'000u + 500'000'000u);
}

TEST_F(VirtualClock, CalendarTimeMovesWithVirtualTime) {
  EXPECT_GT(plat::calendarTimeSeconds(), 1'700'000'000.0);  // starts at the machine's
  plat::Clock::advanceBy(2.0);
  plat::Clock::setVirtualCalendarTime(1'700'000'000.25);
  EXPECT_DOUBLE_EQ(plat::calendarTimeSeconds(), 1'700'000'000.25);
  plat::Clock::advanceBy(0.75);
  EXPECT_DOUBLE_EQ(plat::calendarTimeSeconds(), 1'700'000'001.0);
  plat::Clock::useRealTime();
  EXPECT_GT(plat::calendarTimeSeconds(), 1'700'000'000.0);  // the machine's calendar again
}

TEST(HostTime, TimebaseAndConversions) {
  EXPECT_DOUBLE_EQ(plat::hostTicksPerSecond() * plat::hostSecondsPerTick(), 1.0);
  EXPECT_EQ(plat::secondsToHostTicks(1.5), 1'500'000'000u);
  EXPECT_EQ(plat::secondsToHostTicks(-1.0), 0u);
  EXPECT_DOUBLE_EQ(plat::hostTicksToSeconds(250'000'000u), 0.25);
}

TEST(HostTime, RealClockIsMonotonic) {
  plat::Clock::useRealTime();
  const uint64_t a = plat::hostTime();
  const uint64_t b = plat::hostTime();
  EXPECT_LE(a, b);
  EXPECT_FALSE(plat::Clock::isVirtual());
}

}  // namespace
