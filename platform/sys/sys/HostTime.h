#pragma once
// Host time: the one clock of the process.
//
// Host time counts ticks of one nanosecond. By default it follows the
// monotonic clock of the machine; tests (and the file back end running as
// fast as it can) switch it to a virtual clock that only moves when told to.
// The run loop, timers and every conversion of host time read it here.

#include <cstdint>
#include <functional>

namespace plat {

// Ticks per second and seconds per tick of host time.
double hostTicksPerSecond();
double hostSecondsPerTick();

// Current host time in ticks.
uint64_t hostTime();

// Current host time in seconds.
double hostTimeSeconds();

// Calendar time in seconds since 1970-01-01 UTC. On the real clock the
// machine's; on the virtual clock it moves with virtual time, from the
// calendar time last given to Clock::setVirtualCalendarTime, else from the
// machine's calendar time when the virtual clock was switched on.
double calendarTimeSeconds();

uint64_t secondsToHostTicks(double seconds);
double hostTicksToSeconds(uint64_t ticks);

class Clock {
 public:
  // Switches to the virtual clock, starting at the given tick count.
  static void useVirtualTime(uint64_t startTicks = 1'000'000'000ULL);
  // Switches back to the machine's monotonic clock.
  static void useRealTime();
  static bool isVirtual();
  // Sets the virtual clock's calendar time as of now in virtual time.
  static void setVirtualCalendarTime(double secondsSince1970);

  // Moves virtual time forward (never back). Ignored on the real clock.
  static void advanceTo(uint64_t ticks);
  static void advanceBy(double seconds);

  // Waits for a span of host time: sleeps on the real clock; on the virtual
  // clock moves time forward instead, since nothing else would, so code that
  // pauses between retries runs instantly and exactly in tests.
  static void sleepFor(double seconds);

  // Blocks the calling thread until host time reaches `ticks`: on the real
  // clock it sleeps; on the virtual clock it waits, without moving time,
  // until another thread (a test's run loop) moves time that far. Work on
  // a background thread that must pause for a span waits here, so a test
  // steps its pause instead of sleeping or racing the clock.
  static void waitUntil(uint64_t ticks);

  // Calls `listener` after every change of the clock: a switch between real
  // and virtual time and every move of virtual time, on the thread that made
  // it. Waiters that sleep until a host time use it to notice virtual time.
  // Listeners stay for the rest of the process (at most 16); they must be
  // quick and must not change the clock themselves. With none added, a
  // change costs one atomic load.
  static void addChangeListener(std::function<void()> listener);
};

}  // namespace plat
