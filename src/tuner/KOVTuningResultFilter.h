#pragma once
// A running mean of recent frequencies that ignores readings below a level
// gate. Nothing in the tuner uses it yet.

#include <cstdint>
#include <memory>

class KOVTuningResultFilter {
 public:
  // Capacity n (1 when n is below 2), all entries zero.
  static std::unique_ptr<KOVTuningResultFilter> createFilter(int32_t n);

  // Stores a frequency and its level, overwriting the oldest entry once full;
  // a level below levelGate stores the frequency as 0 in the gated entries.
  void addValue(float freq, int32_t level);
  // The mean of the gated entries above 0; 0 when there are none.
  float filteredFreqency() const;

  int32_t levelGate() const { return levelGate_; }
  void setLevelGate(int32_t gate) { levelGate_ = gate; }
  int32_t capacity() const { return capacity_; }

 private:
  explicit KOVTuningResultFilter(int32_t capacity);

  int32_t capacity_;
  int32_t index_ = 0;
  int32_t levelGate_ = 0;
  std::unique_ptr<float[]> freqs_, levels_, gated_;
};
