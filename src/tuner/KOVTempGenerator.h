#pragma once
// The frequency map: for every note from C0 (index 0) to B8 (index 107,
// A4 = 57) the frequencies at -50, -40, ... +40 cents around it, built from a
// concert pitch, a temperament and a transposition.
//
// The map is read as a flat array of kNoteCount * kSlotsPerNote floats; the
// value for note n and slot k sits at kSlotsPerNote * n + k. Slot 0 is the
// lower edge of the note's band, slot kCentreSlot its centre frequency.
// Every build overwrites the one map in place, so a pointer taken earlier
// sees the new values. Build and read it on the main thread only.

#include <cstdint>

class KOVTempGenerator {
 public:
  static constexpr int kNoteCount = 108;
  static constexpr int kSlotsPerNote = 10;
  static constexpr int kCentreSlot = 5;
  static constexpr int kA4Index = 57;
  // Frequency of entries a transposition moved in from outside the range.
  static constexpr float kOutOfRangeMarker = 16384.0f;

  // The generator of the process; creation is serialised.
  static KOVTempGenerator& sharedGenerator();

  // A generator of its own (tests); its map holds zeros until the first build.
  KOVTempGenerator();
  KOVTempGenerator(const KOVTempGenerator&) = delete;
  KOVTempGenerator& operator=(const KOVTempGenerator&) = delete;

  // Rebuilds the whole map and returns it (always the same pointer). An A4
  // outside 390..490 Hz builds the 440 Hz map; temp (12 cent offsets, C to B)
  // may be null for equal temperament; the transposition is clamped to
  // -108..108 semitones.
  const float* getFreqMapWithCalib(int32_t a4, const float* temp, int32_t transposition);
  // A stored A4 as getFreqMapWithCalib takes it: truncated, with what is no
  // number or beyond any range answered 0, which the build replaces by 440.
  static int32_t truncatedA4(float a4);

  // The build's steps on the per-note frequencies (freqMap()).
  void getEqualTemperament(int32_t a4);
  void getModifiedTemperament(const float* temp);
  void getTransposedTemperament(int32_t transposition);

  float a4() const { return a4_; }
  void setA4(float a4) { a4_ = a4; }
  const float* fMapP() const { return fMapP_; }
  void setFMapP(const float* map) { fMapP_ = map; }

  // Per-note frequency after temperament and transposition (kNoteCount values).
  const float* freqMap() const { return freqMap_; }
  // Distance in semitones of each note from A4 (kNoteCount values).
  const int32_t* num() const { return num_; }

 private:
  float freqMap_[kNoteCount] = {};
  float freqMapDiv_[kNoteCount * kSlotsPerNote] = {};
  int32_t num_[kNoteCount] = {};
  float a4_ = 0.0f;
  const float* fMapP_ = nullptr;
};
