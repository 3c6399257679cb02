/*
 * Averages the latest frequency readings held in a ring, leaving out those too quiet when they
 * were added.
 */
#include "tuner/KOVTuningResultFilter.h"

std::unique_ptr<KOVTuningResultFilter> KOVTuningResultFilter::createFilter(int32_t n) {
  return std::unique_ptr<KOVTuningResultFilter>(new KOVTuningResultFilter(n < 2 ? 1 : n));
}

KOVTuningResultFilter::KOVTuningResultFilter(int32_t capacity)
    : capacity_(capacity),
      freqs_(new float[static_cast<size_t>(capacity)]()),
      levels_(new float[static_cast<size_t>(capacity)]()),
      gated_(new float[static_cast<size_t>(capacity)]()) {}

void KOVTuningResultFilter::addValue(float freq, int32_t level) {
  // Wraps just before writing, so the slot reused is the oldest.
  if (index_ >= capacity_) index_ = 0;
  freqs_[static_cast<size_t>(index_)] = freq;
  levels_[static_cast<size_t>(index_)] = static_cast<float>(level);
  // The gate is applied on storing; a later setLevelGate does not change entries already held.
  gated_[static_cast<size_t>(index_)] = level < levelGate_ ? 0.0f : freq;
  ++index_;
}

float KOVTuningResultFilter::filteredFreqency() const {
  if (capacity_ < 1) return 0.0f;
  float sum = 0.0f;
  int32_t n = 0;
  for (int32_t i = 0; i < capacity_; ++i) {
    // Zero marks both gated and unfilled slots, so a partly filled ring is not dragged down.
    if (gated_[static_cast<size_t>(i)] > 0.0f) {
      sum += gated_[static_cast<size_t>(i)];
      ++n;
    }
  }
  return n ? sum / static_cast<float>(n) : 0.0f;
}
