/*
 * Checks how a frequency is resolved to note, octave, deviation step and cents, against a
 * generated frequency map or, when no map is given, the built-in table. Table-driven cases go
 * through one shared comparison, and the remaining tests walk the band edges and keys by index. An
 * unresolved frequency is expected to give note -1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tuner/KOVSSPack.h"
#include "tuner/KOVTempGenerator.h"

namespace {

// Both statics live until exit, so the returned pointer never outlasts its generator.
const float* map440() {
  static KOVTempGenerator generator;
  static const float* map = generator.getFreqMapWithCalib(440, nullptr, 0);
  return map;
}

struct Expect {
  float freq;
  int note, octave, diff;
};

void check(const TuningRST& r, const Expect& e) {
  EXPECT_EQ(r.note, e.note) << e.freq;
  EXPECT_EQ(r.octave, e.octave) << e.freq;
  // An unresolved note has no meaningful step, but its octave is still compared: 0 below the
  // range, 8 above it.
  if (e.note >= 0) {
    EXPECT_EQ(r.diff, e.diff) << e.freq;
  }
  EXPECT_EQ(r.freq, e.freq);
}

TEST(KOVSSPack, ResolvesAgainstTheFrequencyMap) {
  const Expect cases[] = {
      {440.0f, 9, 4, 0},  {261.63f, 0, 4, 0},   {427.48f, 9, 4, -2}, {427.47f, 8, 4, 2},  {441.2f, 9, 4, 0},
      {441.3f, 9, 4, 1},  {445.2f, 9, 4, 2},    {438.0f, 9, 4, -1},  {434.0f, 9, 4, -2},  {16.352f, 0, 0, 0},
      {32.703f, 0, 1, 0}, {7902.13f, 11, 8, 0}, {8100.0f, 11, 8, 2}, {8200.0f, -1, 8, 0}, {15.0f, -1, 0, 0},
      {0.0f, -1, 0, 0},   {-440.0f, -1, 0, 0},
  };
  for (const auto& c : cases) check(KOVSSPack::getTuningResult(c.freq, map440()), c);

  const TuningRST a4 = KOVSSPack::getTuningResult(440.0f, map440());
  EXPECT_FLOAT_EQ(a4.cent, 0.0f);
  EXPECT_NEAR(KOVSSPack::getTuningResult(427.48f, map440()).cent, -50.0f, 0.05f);
  // NaN can't go through check(), whose frequency comparison would fail because NaN never equals
  // itself.
  EXPECT_EQ(KOVSSPack::getTuningResult(std::numeric_limits<float>::quiet_NaN(), map440()).note, -1);
}

TEST(KOVSSPack, FrequencyAtANotesLowerEdgeBelongsToThatNote) {
  const float* map = map440();
  for (int n = 1; n < KOVTempGenerator::kNoteCount; ++n) {
    // Each note takes ten floats, its lower edge first: n = 57 is A4 (57 % 12 = 9, 57 / 12 = 4).
    const TuningRST r = KOVSSPack::getTuningResult(map[10 * n], map);
    ASSERT_EQ(r.note, n % 12) << n;
    ASSERT_EQ(r.octave, n / 12) << n;
    ASSERT_EQ(r.diff, -2) << n;
  }
}

TEST(KOVSSPack, TransposedMapResolvesToTheShiftedNames) {
  KOVTempGenerator generator;
  // Transposed by +2: the note called C sounds as concert D.
  const float* map = generator.getFreqMapWithCalib(440, nullptr, 2);
  const TuningRST d = KOVSSPack::getTuningResult(293.66f, map);
  EXPECT_EQ(d.note, 0);
  EXPECT_EQ(d.octave, 4);
  // Above the last real note the band reaches up to the markers.
  EXPECT_EQ(KOVSSPack::getTuningResult(9000.0f, map).note, 9);
  EXPECT_EQ(KOVSSPack::getTuningResult(20000.0f, map).note, -1);
}

TEST(KOVSSPack, ResolvesAgainstTheBuiltInTable) {
  const Expect cases[] = {
      {440.0f, 9, 4, 0},   {443.0f, 9, 4, 2},  {441.0f, 9, 4, 0},  {442.0f, 9, 4, 1},  {447.0f, 9, 4, 3},
      {433.0f, 9, 4, -3},  {436.0f, 9, 4, -2}, {438.0f, 9, 4, -1}, {27.0f, 9, 0, -3},  {26.0f, -1, 0, 0},
      {27.5f, 9, 0, 0},    {30.87f, 11, 0, 0}, {32.703f, 0, 1, 0}, {261.63f, 0, 4, 0}, {4186.0f, 0, 8, 0},
      {4400.0f, -1, 8, 0}, {0.0f, -1, 0, 0},   {-1.0f, -1, 0, 0},
  };
  for (const auto& c : cases) {
    check(KOVSSPack::getTuningResult(c.freq), c);
    check(KOVSSPack::getTuningResult(c.freq, nullptr), c);
  }
  // Row 48 is A4, with its lower edge in column 0 and its exact pitch in column 3. 443 Hz passes
  // 442.5489 and gives step 2; 447 Hz passes 445.1125 and gives 3.
  const auto& table = KOVSSPack::builtInTable();
  const float a4Row[6] = {427.4741f, 434.9462f, 437.4658f, 440.0f, 442.5489f, 445.1125f};
  for (int c = 0; c < 6; ++c) EXPECT_NEAR(table[48][c], a4Row[c], 1e-3);
  const float thresholds[8] = {31.7722f, 63.5444f, 127.0888f, 254.1776f, 508.3552f, 1016.7104f, 2033.4208f, 4066.8416f};
  // Row 12k - 9 is the C of octave k: k = 1 gives row 3, whose band starts at 31.7722 Hz.
  for (int k = 1; k <= 8; ++k) EXPECT_NEAR(table[12 * k - 9][0], thresholds[k - 1], 1e-3);
}

TEST(KOVSSPack, EveryKeyOfTheBuiltInTableResolvesToItself) {
  for (int r = 0; r < KOVSSPack::kTableRows; ++r) {
    const float key = static_cast<float>(440.0 * std::pow(2.0, (r - 48) / 12.0));
    const TuningRST t = KOVSSPack::getTuningResult(key);
    // Rows start at A0, nine semitones above C0, hence the + 9: row 3 gives note 0, octave 1.
    ASSERT_EQ(t.note, (r + 9) % 12) << r;
    ASSERT_EQ(t.octave, (r + 9) / 12) << r;
    ASSERT_EQ(t.diff, 0) << r;
    ASSERT_NEAR(t.cent, 0.0f, 1e-3) << r;
  }
}

}  // namespace
