#include "music_tools/metronome/KOVHostTimeBase.h"

#include <atomic>

#include "sys/HostTime.h"

namespace {

// Two threads that initialise at once store the same values; relaxed is enough.
std::atomic<uint32_t> gNumerator{0};
std::atomic<uint32_t> gDenominator{0};
std::atomic<bool> gInitialised{false};

void ensureInitialised() {
  if (!gInitialised.load(std::memory_order_acquire)) initHostTimeBase();
}

uint64_t truncated(double value) { return value <= 0.0 ? 0 : static_cast<uint64_t>(value); }

}  // namespace

int initHostTimeBase() {
  // plat::hostTime() ticks are nanoseconds.
  gNumerator.store(1, std::memory_order_relaxed);
  gDenominator.store(1, std::memory_order_relaxed);
  gInitialised.store(true, std::memory_order_release);
  return 0;
}

uint64_t KOVHostTimeBase::CurrentTime() { return plat::hostTime(); }

uint64_t KOVHostTimeBase::ConvertToNanos(uint64_t ticks) {
  ensureInitialised();
  const double numerator = gNumerator.load(std::memory_order_relaxed);
  const double denominator = gDenominator.load(std::memory_order_relaxed);
  return truncated(numerator * (static_cast<double>(ticks) / denominator));
}

uint64_t KOVHostTimeBase::ConvertFromNanos(uint64_t nanos) {
  ensureInitialised();
  const double numerator = gNumerator.load(std::memory_order_relaxed);
  const double denominator = gDenominator.load(std::memory_order_relaxed);
  return truncated((static_cast<double>(nanos) / numerator) * denominator);
}

uint64_t KOVHostTimeBase::GetCurrentTimeInNanos() {
  const uint64_t now = CurrentTime();  // the clock first, then the ratio
  return ConvertToNanos(now);
}
