#include "zephra/ZephraClock.h"

#include <atomic>

namespace {
// Nanoseconds since 1970 of the fixed moment; INT64_MIN when none.
std::atomic<int64_t> gFixed{INT64_MIN};
}  // namespace

ZephraClock::Date ZephraClock::now() {
  const int64_t fixed = gFixed.load(std::memory_order_relaxed);
  if (fixed == INT64_MIN) return std::chrono::system_clock::now();
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(fixed)));
}

void ZephraClock::setNow(std::optional<Date> moment) {
  gFixed.store(moment ? std::chrono::duration_cast<std::chrono::nanoseconds>(moment->time_since_epoch()).count()
                      : INT64_MIN,
               std::memory_order_relaxed);
}
