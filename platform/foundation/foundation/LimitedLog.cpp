#include "foundation/LimitedLog.h"

#include <cstdarg>
#include <string>

#include "foundation/Format.h"
#include "foundation/SystemLog.h"
#include "sys/HostTime.h"

namespace plat {

namespace {

constexpr double kQuietSeconds = 1.0;

std::atomic<LimitedLog*> gListed{nullptr};

}  // namespace

bool LimitedLog::claimSecond() {
  const uint64_t now = hostTime();
  const uint64_t quiet = secondsToHostTicks(kQuietSeconds);
  uint64_t until = quietUntil_.load(std::memory_order_relaxed);
  // A clock switched back (tests move between the real and a virtual one)
  // would otherwise keep the kind quiet for good.
  const bool over = now >= until || until - now > quiet;
  return over && quietUntil_.compare_exchange_strong(until, now + quiet, std::memory_order_relaxed);
}

void LimitedLog::heldBack() {
  heldBack_.fetch_add(1, std::memory_order_relaxed);
  heldBackTotal_.fetch_add(1, std::memory_order_relaxed);
  if (listed_.exchange(true, std::memory_order_relaxed)) return;
  nextListed_ = gListed.load(std::memory_order_relaxed);
  while (!gListed.compare_exchange_weak(nextListed_, this, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

void LimitedLog::log(const char* format, ...) {
  if (!claimSecond()) {
    heldBack();
    return;
  }
  // Taken at once: lines another thread holds back from here on belong to
  // the next line's count (a few may still land in this one).
  const uint64_t held = heldBack_.exchange(0, std::memory_order_relaxed);
  va_list arguments;
  va_start(arguments, format);
  std::string line = formatV(format, arguments);
  va_end(arguments);
  if (held) line += " (" + std::to_string(held) + " more not logged)";
  systemLog(line);
}

void LimitedLog::reportHeldBack() {
  for (LimitedLog* kind = gListed.load(std::memory_order_acquire); kind; kind = kind->nextListed_) {
    if (kind->heldBack_.load(std::memory_order_relaxed) == 0 || !kind->claimSecond()) continue;
    if (const uint64_t held = kind->heldBack_.exchange(0, std::memory_order_relaxed))
      systemLogf("%s: %llu more not logged", kind->kind_, static_cast<unsigned long long>(held));
  }
}

}  // namespace plat
