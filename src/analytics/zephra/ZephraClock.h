#pragma once
// The client's wall clock, which tests replace to step time by hand.

#include <chrono>
#include <optional>

class ZephraClock {
 public:
  using Date = std::chrono::system_clock::time_point;
  static Date now();
  // Fixes now() at a moment, or returns to the system clock with nullopt.
  static void setNow(std::optional<Date> moment);
};
