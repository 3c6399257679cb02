/*
 * Keeps a ring of the latest results and, after each new one, works out their median note and how
 * many agree with it. The steadiness score is a separate calculation that touches no history.
 */
#include "tuner/KOVTunerFinalFilter.h"

#include <algorithm>
#include <limits>

namespace {

int32_t key(const TuningRST& r) { return r.note + 12 * r.octave; }

}  // namespace

KOVTunerFinalFilter& KOVTunerFinalFilter::sharedFinalFilter() {
  static KOVTunerFinalFilter* const shared = new KOVTunerFinalFilter;  // lives until the process ends
  return *shared;
}

// A variance of 4 with a power of 10 scores 10 + 25 = 35.
float KOVTunerFinalFilter::getResultVarience(float variance, int32_t power) {
  if (variance == 0.0f) return std::numeric_limits<float>::infinity();
  return static_cast<float>(static_cast<double>(power) + 100.0 / static_cast<double>(variance));
}

TuningRST KOVTunerFinalFilter::getFinalResult(const TuningRST& result) {
  history_[static_cast<size_t>(next_)] = result;
  next_ = (next_ + 1) % kHistory;
  count_ = std::min(count_ + 1, kHistory);

  std::array<TuningRST, kHistory> sorted{};
  // Sorts a copy, since the ring's order decides which result is overwritten next.
  std::copy_n(history_.begin(), count_, sorted.begin());
  std::stable_sort(sorted.begin(), sorted.begin() + count_,
                   [](const TuningRST& a, const TuningRST& b) { return key(a) < key(b); });
  // count_ is at least 1 here; an even count takes the upper middle, index 5 of ten.
  median_ = sorted[static_cast<size_t>(count_ / 2)];
  const auto same = std::count_if(sorted.begin(), sorted.begin() + count_,
                                  [&](const TuningRST& r) { return key(r) == key(median_); });
  consistency_ = static_cast<float>(same) / static_cast<float>(count_);
  return result;
}
