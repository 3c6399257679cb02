#pragma once
// The client's dates, read from the system's one clock (virtual in tests),
// to whole microseconds.

#include <chrono>

class ZephraClock {
 public:
  using Date = std::chrono::system_clock::time_point;
  static Date now();
};
