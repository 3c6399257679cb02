/*
 * Keeps one index entry's access time and dirty mark consistent between threads, with times
 * counted from 2001 by shifting the 1970-based clock.
 */
#include "plaza/core/PZCacheEntityInfo.h"

#include "sys/HostTime.h"

namespace {
// Seconds from 1970 to 2001.
constexpr double kSecondsFrom1970To2001 = 978307200.0;
}  // namespace

// An entry starts clean, so one just read from the table is not written back until registerAccess
// changes its time.
PZCacheEntityInfo::PZCacheEntityInfo(std::string key, std::string uuid, double accessTime, uint64_t fileSize)
    : key_(std::move(key)), uuid_(std::move(uuid)), fileSize_(fileSize), accessTime_(accessTime) {}

double PZCacheEntityInfo::accessTime() const {
  std::lock_guard lock(mutex_);
  return accessTime_;
}

bool PZCacheEntityInfo::isDirty() const {
  std::lock_guard lock(mutex_);
  return dirty_;
}

void PZCacheEntityInfo::setDirty(bool dirty) {
  std::lock_guard lock(mutex_);
  dirty_ = dirty;
}

void PZCacheEntityInfo::registerAccess() {
  const double now = currentAbsoluteTime();
  std::lock_guard lock(mutex_);
  accessTime_ = now;
  dirty_ = true;
}

double PZCacheEntityInfo::currentAbsoluteTime() { return plat::calendarTimeSeconds() - kSecondsFrom1970To2001; }
