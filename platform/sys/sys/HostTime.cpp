#include "sys/HostTime.h"

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

namespace plat {
namespace {

std::atomic<bool> gVirtual{false};
std::atomic<uint64_t> gVirtualTicks{0};

// The virtual calendar: a calendar time and the virtual tick it was set at.
std::mutex gCalendarMutex;
double gCalendarBase = 0;
uint64_t gCalendarBaseTicks = 0;

// Listeners are only ever added, so readers walk the published prefix
// without a lock or a copy: moving the clock stays cheap for the file back
// end's device thread, which moves it after every cycle.
constexpr size_t kMaxListeners = 16;
std::mutex gListenersMutex;  // serialises additions
std::function<void()> gListeners[kMaxListeners];
std::atomic<size_t> gListenerCount{0};

void clockChanged() {
  // acquire: pairs with the release in addChangeListener, so a counted
  // listener is fully built.
  const size_t count = gListenerCount.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) gListeners[i]();
}

uint64_t monotonicTicks() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

double hostTicksPerSecond() { return 1e9; }
double hostSecondsPerTick() { return 1e-9; }

uint64_t hostTime() {
  // acquire: pairs with the release in advanceTo so that whatever a test did
  // before moving time is visible to a reader that sees the new time.
  if (gVirtual.load(std::memory_order_acquire)) return gVirtualTicks.load(std::memory_order_acquire);
  return monotonicTicks();
}

double hostTimeSeconds() { return hostTicksToSeconds(hostTime()); }

double calendarTimeSeconds() {
  if (Clock::isVirtual()) {
    const uint64_t now = hostTime();
    std::lock_guard lock(gCalendarMutex);
    const double since = now >= gCalendarBaseTicks ? hostTicksToSeconds(now - gCalendarBaseTicks) : 0.0;
    return gCalendarBase + since;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

uint64_t secondsToHostTicks(double seconds) {
  if (!(seconds > 0)) return 0;
  return static_cast<uint64_t>(std::llround(seconds * hostTicksPerSecond()));
}

double hostTicksToSeconds(uint64_t ticks) { return static_cast<double>(ticks) * hostSecondsPerTick(); }

void Clock::useVirtualTime(uint64_t startTicks) {
  // The virtual calendar starts at the current one, so that dates made on
  // the virtual clock (the file back end's runs) are today's unless a test
  // sets one.
  const double calendarNow = calendarTimeSeconds();
  {
    std::lock_guard lock(gCalendarMutex);
    gCalendarBase = calendarNow;
    gCalendarBaseTicks = startTicks;
  }
  gVirtualTicks.store(startTicks, std::memory_order_release);
  gVirtual.store(true, std::memory_order_release);
  clockChanged();
}

void Clock::setVirtualCalendarTime(double secondsSince1970) {
  std::lock_guard lock(gCalendarMutex);
  gCalendarBase = secondsSince1970;
  gCalendarBaseTicks = gVirtualTicks.load(std::memory_order_acquire);
}

void Clock::useRealTime() {
  gVirtual.store(false, std::memory_order_release);
  clockChanged();
}

bool Clock::isVirtual() { return gVirtual.load(std::memory_order_acquire); }

void Clock::advanceTo(uint64_t ticks) {
  if (!isVirtual()) return;
  uint64_t current = gVirtualTicks.load(std::memory_order_relaxed);
  while (ticks > current &&
         !gVirtualTicks.compare_exchange_weak(current, ticks, std::memory_order_release, std::memory_order_relaxed)) {
  }
  clockChanged();
}

void Clock::advanceBy(double seconds) {
  if (!isVirtual()) return;
  gVirtualTicks.fetch_add(secondsToHostTicks(seconds), std::memory_order_release);
  clockChanged();
}

void Clock::sleepFor(double seconds) {
  if (seconds <= 0) return;
  if (isVirtual()) {
    advanceBy(seconds);
    return;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

namespace {

// The waiters of waitUntil share one condition, woken by every change of
// the clock. Taking the mutex before notifying means a move is either seen
// by a waiter's next read of the clock (made under the mutex) or wakes it.
struct TimeWaiters {
  std::mutex mutex;
  std::condition_variable changed;
  TimeWaiters() {
    Clock::addChangeListener([this] {
      { std::lock_guard lock(mutex); }
      changed.notify_all();
    });
  }
};

TimeWaiters& timeWaiters() {
  static auto* waiters = new TimeWaiters;  // its listener stays for the process
  return *waiters;
}

}  // namespace

void Clock::waitUntil(uint64_t ticks) {
  TimeWaiters& w = timeWaiters();
  std::unique_lock lock(w.mutex);
  for (;;) {
    const uint64_t now = hostTime();
    if (now >= ticks) return;
    if (isVirtual()) {
      w.changed.wait(lock);
    } else {
      w.changed.wait_for(lock, std::chrono::nanoseconds(ticks - now));
    }
  }
}

void Clock::addChangeListener(std::function<void()> listener) {
  std::lock_guard lock(gListenersMutex);
  const size_t count = gListenerCount.load(std::memory_order_relaxed);
  if (count == kMaxListeners) std::abort();  // a handful of process-wide waiters use this
  gListeners[count] = std::move(listener);
  gListenerCount.store(count + 1, std::memory_order_release);
}

}  // namespace plat
