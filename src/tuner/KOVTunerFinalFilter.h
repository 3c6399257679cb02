#pragma once
// The last stage of the tuner loop: it scores how trustworthy a reading is,
// and keeps the last ten results with their median note and a consistency
// figure. The result it hands back is the one it was given. Main thread only.

#include <array>
#include <cstdint>

#include "tuner/TuningRST.h"

class KOVTunerFinalFilter {
 public:
  static constexpr int kHistory = 10;

  static KOVTunerFinalFilter& sharedFinalFilter();

  KOVTunerFinalFilter() = default;

  // The steadiness score: power + 100 / variance, in double precision; an
  // infinite score for a variance of 0.
  static float getResultVarience(float variance, int32_t power);

  // Records `result` and returns it unchanged.
  TuningRST getFinalResult(const TuningRST& result);

  // The median of the recorded results by note + 12 x octave (all zero
  // before the first), and the share of them that name that same note.
  TuningRST result() const { return median_; }
  float resultConsistency() const { return consistency_; }

 private:
  std::array<TuningRST, kHistory> history_{};
  int count_ = 0;
  int next_ = 0;
  TuningRST median_{};
  float consistency_ = 0.0f;
};
