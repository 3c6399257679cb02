/*
 * Builds the tuner's frequency table in stages that share freqMap_: equal temperament fills it,
 * the cent offsets scale it, and the transposition shifts it. Each note is then spread over ten
 * slots in freqMapDiv_, the table callers read. The stages work in place, so their order matters.
 */
#include "tuner/KOVTempGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

KOVTempGenerator& KOVTempGenerator::sharedGenerator() {
  static std::mutex classLock;
  static KOVTempGenerator* shared = nullptr;
  std::lock_guard<std::mutex> lock(classLock);
  if (!shared) shared = new KOVTempGenerator();  // lives until the process ends
  return *shared;
}

KOVTempGenerator::KOVTempGenerator() : fMapP_(freqMapDiv_) {}

// The negated test also catches nan, for which the comparison is false.
int32_t KOVTempGenerator::truncatedA4(float a4) {
  // The conversion of a float outside int32_t's range is undefined.
  if (!(std::fabs(a4) < 1e6f)) return 0;
  return static_cast<int32_t>(a4);
}

const float* KOVTempGenerator::getFreqMapWithCalib(int32_t a4, const float* temp, int32_t transposition) {
  a4_ = (a4 < 390 || a4 > 490) ? 440.0f : static_cast<float>(a4);
  getEqualTemperament(static_cast<int32_t>(a4_));
  if (temp) getModifiedTemperament(temp);
  getTransposedTemperament(transposition);

  // Slot ratios: -50, -40, -30, -20, -10, 0, +10, +20, +30, +40 cents. There
  // is no +50 slot: the next note's slot 0 closes the band.
  float ratio[kSlotsPerNote];
  for (int k = 0; k < kSlotsPerNote; ++k) {
    if (k < kCentreSlot) {
      // Slot 0 lies 5 steps below the centre: 5 / 5 * 50 is 50 cents, a ratio of about 0.9715.
      ratio[k] = 1.0f / std::pow(2.0f, (static_cast<float>(kCentreSlot - k) / 5.0f * 50.0f) / 1200.0f);
    } else if (k == kCentreSlot) {
      ratio[k] = 1.0f;
    } else {
      ratio[k] = std::pow(2.0f, (static_cast<float>(k - kCentreSlot) / 5.0f * 50.0f) / 1200.0f);
    }
  }
  for (int n = 0; n < kNoteCount; ++n)
    for (int k = 0; k < kSlotsPerNote; ++k) freqMapDiv_[n * kSlotsPerNote + k] = freqMap_[n] * ratio[k];

  fMapP_ = freqMapDiv_;
  return fMapP_;
}

void KOVTempGenerator::getEqualTemperament(int32_t a4) {
  const float concert = static_cast<float>(a4);
  for (int i = 0; i < kNoteCount; ++i) {
    num_[i] = std::abs(i - kA4Index);
    const float octaves = static_cast<float>(static_cast<double>(num_[i]) / 12.0);
    const float factor = std::pow(2.0f, octaves);
    // Index 45 is 12 semitones below A4, one octave, so 440 becomes 220.
    freqMap_[i] = i <= kA4Index ? concert / factor : concert * factor;
  }
}

void KOVTempGenerator::getModifiedTemperament(const float* temp) {
  if (!temp) return;
  // Index 0 is a C, so i % 12 picks the offset by pitch class.
  for (int i = 0; i < kNoteCount; ++i) freqMap_[i] *= std::pow(2.0f, temp[i % 12] / 1200.0f);
}

void KOVTempGenerator::getTransposedTemperament(int32_t transposition) {
  // The clamp keeps the loop bounds inside the table. A shift of 2 gives index 57 the frequency of
  // index 59.
  const int t = std::clamp<int32_t>(transposition, -kNoteCount, kNoteCount);
  if (t > 0) {
    for (int i = 0; i < kNoteCount - t; ++i) freqMap_[i] = freqMap_[i + t];
    for (int i = kNoteCount - t; i < kNoteCount; ++i) freqMap_[i] = kOutOfRangeMarker;
  } else if (t < 0) {
    const int shift = -t;
    // Runs downwards because the copy is in place; going upwards would overwrite entries before
    // they are read.
    for (int i = kNoteCount - 1; i >= shift; --i) freqMap_[i] = freqMap_[i - shift];
    for (int i = 0; i < shift; ++i) freqMap_[i] = kOutOfRangeMarker;
  }
}
