/*
 * Turns a frequency into an octave, a note within it, a signed step for how far off it is, and the
 * offset in cents. Both lookups work alike: the lower edges of the octaves' first notes pick the
 * octave, a scan of its half-open bands picks the note, and edges inside the band pick the step.
 * The steps differ, though: a map gives -2 to 2 with 5 cents either way in tune, the built-in
 * table -3 to 3 with about 6.7.
 */
#include "tuner/KOVSSPack.h"

#include <algorithm>
#include <cmath>

#include "tuner/KOVTempGenerator.h"

namespace {

using Table = float[KOVSSPack::kTableRows][KOVSSPack::kTableColumns];

// 2^(50/1200): the last note of either table has no next note whose lower
// edge closes its band; it closes 50 cents above its centre instead.
constexpr double kHalfSemitone = 1.0293022366434921;

float cents(float freq, float centre) { return 1200.0f * std::log2(freq / centre); }

}  // namespace

const float (&KOVSSPack::builtInTable())[kTableRows][kTableColumns] {
  static const Table& table = *[] {
    static Table t;
    const double offsets[kTableColumns] = {-50, -20, -10, 0, 10, 20};
    for (int r = 0; r < kTableRows; ++r) {
      // Row 48 is A4, so row 0 comes to 440 / 16 = 27.5 Hz.
      const double key = 440.0 * std::pow(2.0, (r - 48) / 12.0);
      for (int c = 0; c < kTableColumns; ++c) t[r][c] = static_cast<float>(key * std::pow(2.0, offsets[c] / 1200.0));
    }
    return &t;
  }();
  return table;
}

TuningRST KOVSSPack::getTuningResult(float freq, const float* map) {
  if (!map) return getTuningResult(freq);
  constexpr int kSlots = KOVTempGenerator::kSlotsPerNote;
  constexpr int kNotes = KOVTempGenerator::kNoteCount;

  TuningRST result;
  result.freq = freq;
  int octave = 8;
  // The first octave start above freq ends the search. Octave 8 stands when there is none, which
  // is also where NaN lands, since its comparisons are false.
  for (int k = 1; k <= 8; ++k) {
    if (map[12 * kSlots * k] > freq) {
      octave = k - 1;
      break;
    }
  }
  result.octave = octave;

  int note = -1;
  for (int i = 0; i < 12; ++i) {
    const int n = 12 * octave + i;
    const float lower = map[kSlots * n];
    const float upper = n + 1 < kNotes
                            ? map[kSlots * (n + 1)]
                            : static_cast<float>(map[kSlots * n + KOVTempGenerator::kCentreSlot] * kHalfSemitone);
    if (lower <= freq && freq < upper) {
      note = i;
      break;
    }
  }
  result.note = note;
  if (note < 0) return result;

  const int n = 12 * octave + note;
  const float centre = map[kSlots * n + 5];
  const float minus10 = map[kSlots * n + 4];
  const float plus10 = map[kSlots * n + 6];
  constexpr float K = 1.0028922558f;  // 2^(5/1200): the in-tune zone is +-5 cents
  // With a centre of 440 Hz, about 438.73 to 441.27 Hz counts as in tune.
  if (freq < minus10) {
    result.diff = -2;
  } else if (static_cast<double>(freq) < static_cast<double>(centre) / static_cast<double>(K)) {
    result.diff = -1;
  } else if (freq <= centre * K) {
    result.diff = 0;
  } else if (freq <= plus10) {
    result.diff = 1;
  } else {
    result.diff = 2;
  }
  result.cent = cents(freq, centre);
  return result;
}

TuningRST KOVSSPack::getTuningResult(float freq) {
  const auto& table = builtInTable();
  TuningRST result;
  result.freq = freq;
  // Octave thresholds: the lower edges of C1 .. C8 (rows 3, 15, ... 87), taken
  // from the rows themselves so that every octave's rows cover it exactly.
  int octave = 0;
  for (int k = 1; k <= 8; ++k)
    if (table[12 * k - 9][0] <= freq) ++octave;
  result.octave = octave;

  // Octave 0 has just rows 0 to 2 (A0 to B0); the fourth row scanned is C1, which cannot match
  // because reaching its lower edge would have raised the octave. Octave 8 is cut to row 87.
  const int first = std::max(0, 12 * octave - 9);
  const int last = std::min(kTableRows - 1, first + (octave == 0 ? 4 : 12) - 1);
  int row = -1;
  for (int r = first; r <= last; ++r) {
    const float upper = r + 1 < kTableRows ? table[r + 1][0] : static_cast<float>(table[r][3] * kHalfSemitone);
    if (table[r][0] <= freq && freq < upper) {
      row = r;
      break;
    }
  }
  if (row < 0) {
    result.note = -1;
    return result;
  }
  // Notes count from C, so row 0 (A0) gives 9, and row 48 in octave 4 gives 48 - 39 = 9 too.
  result.note = octave == 0 ? row + 9 : row - (12 * octave - 9);

  const float* v = table[row];
  const float minus20 = v[1], minus10 = v[2], centre = v[3], plus10 = v[4], plus20 = v[5];
  // The in-tune limits lie two thirds of the way from the centre to the 10-cent edges, measured in
  // Hz: about 438.31 and 441.70 around 440.
  const double lo = minus10 + (static_cast<double>(centre) - minus10) / 3.0;
  const double hi = plus10 - (static_cast<double>(plus10) - centre) / 3.0;
  const double f = freq;
  // 445 Hz is about 19.6 cents above A4 and just under its 20-cent edge of 445.11, so it gives 2.
  if (freq < minus20) {
    result.diff = -3;
  } else if (freq < minus10) {
    result.diff = -2;
  } else if (f < lo) {
    result.diff = -1;
  } else if (f < hi) {
    result.diff = 0;
  } else if (freq < plus10) {
    result.diff = 1;
  } else if (freq < plus20) {
    result.diff = 2;
  } else {
    result.diff = 3;
  }
  result.cent = cents(freq, centre);
  return result;
}
