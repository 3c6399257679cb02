#pragma once
// Conversions between host clock ticks and nanoseconds. The host clock
// counts nanoseconds, so the ratio is 1/1.

#include <cstdint>

class KOVHostTimeBase {
 public:
  static uint64_t CurrentTime();
  static uint64_t ConvertToNanos(uint64_t ticks);
  static uint64_t ConvertFromNanos(uint64_t nanos);
  static uint64_t GetCurrentTimeInNanos();
};

// Nothing to read: the ratio is fixed. Answers 0 (success).
int initHostTimeBase();
