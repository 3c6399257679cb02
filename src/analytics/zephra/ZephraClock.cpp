/*
 * Rounds the host's calendar time to whole microseconds: 1.0000004 seconds becomes 1000000.
 */
#include "analytics/internal/zephra/ZephraClock.h"

#include <cmath>

#include "sys/HostTime.h"

ZephraClock::Date ZephraClock::now() {
  return Date(std::chrono::microseconds(std::llround(plat::calendarTimeSeconds() * 1e6)));
}
