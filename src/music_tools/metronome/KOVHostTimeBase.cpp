#include "music_tools/metronome/KOVHostTimeBase.h"

#include "sys/HostTime.h"

namespace {

// plat::hostTime() ticks are nanoseconds: the ratio is a constant, kept in
// the conversions' double arithmetic.
constexpr double kNumerator = 1.0;
constexpr double kDenominator = 1.0;

uint64_t truncated(double value) { return value <= 0.0 ? 0 : static_cast<uint64_t>(value); }

}  // namespace

int initHostTimeBase() { return 0; }

uint64_t KOVHostTimeBase::CurrentTime() { return plat::hostTime(); }

uint64_t KOVHostTimeBase::ConvertToNanos(uint64_t ticks) {
  return truncated(kNumerator * (static_cast<double>(ticks) / kDenominator));
}

uint64_t KOVHostTimeBase::ConvertFromNanos(uint64_t nanos) {
  return truncated((static_cast<double>(nanos) / kNumerator) * kDenominator);
}

uint64_t KOVHostTimeBase::GetCurrentTimeInNanos() {
  const uint64_t now = CurrentTime();  // the clock first, then the ratio
  return ConvertToNanos(now);
}
