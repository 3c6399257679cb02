#pragma once
// Conversions between host clock ticks and nanoseconds. The tick-to-
// nanosecond ratio is read from the platform once, on first need; here the
// host clock counts nanoseconds, so the ratio is 1/1.

#include <cstdint>

class KOVHostTimeBase {
 public:
  static uint64_t CurrentTime();
  static uint64_t ConvertToNanos(uint64_t ticks);
  static uint64_t ConvertFromNanos(uint64_t nanos);
  static uint64_t GetCurrentTimeInNanos();
};

// Reads the ratio into the process-wide record; 0 on success.
int initHostTimeBase();
