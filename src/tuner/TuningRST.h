#pragma once
// The tuner's result, passed by value.

#include <cstdint>

struct TuningRST {
  int32_t note = 0;    // pitch class 0..11 (0 = C); -1 when the frequency lies in no note's band
  int32_t octave = 0;  // 0..8; C4 is note 0, octave 4
  int32_t diff = 0;    // deviation zone, negative flat: -2..+2 against a map, -3..+3 against the built-in table
  float cent = 0.0f;   // 1200 * log2(freq / centre of the note)
  float freq = 0.0f;   // the measured frequency in Hz
};
