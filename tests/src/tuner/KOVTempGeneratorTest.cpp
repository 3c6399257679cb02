/*
 * Checks the frequency table that getFreqMapWithCalib() builds from a concert pitch, twelve cent
 * offsets (null for equal temperament) and a transposition in semitones. The table is a flat array
 * with ten slots per note, slot 5 holding the note itself. A generator rewrites its one array on
 * the next build, so tests that compare two builds use separate generators.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tuner/KOVTempGenerator.h"

namespace {

constexpr int kSlots = KOVTempGenerator::kSlotsPerNote;

float slot(const float* map, int note, int k) { return map[kSlots * note + k]; }
double centsBetween(double f, double ref) { return 1200.0 * std::log2(f / ref); }

// Both ends of 390 to 490 are accepted, and a value outside becomes 440 rather than the nearer
// end: 491 gives 440, not 490.
TEST(KOVTempGenerator, ConcertPitchOutsideItsRangeBuildsThe440Map) {
  struct Case {
    int a4;
    float expected;
  } cases[] = {{389, 440.0f}, {390, 390.0f}, {440, 440.0f}, {490, 490.0f}, {491, 440.0f}, {0, 440.0f}, {-5, 440.0f}};
  for (const auto& c : cases) {
    KOVTempGenerator generator;
    const float* map = generator.getFreqMapWithCalib(c.a4, nullptr, 0);
    EXPECT_EQ(generator.a4(), c.expected) << c.a4;
    EXPECT_EQ(slot(map, 57, 5), c.expected) << c.a4;
  }
}

// A stored concert pitch may be anything the user wrote into the defaults.
TEST(KOVTempGenerator, StoredConcertPitchIsTruncatedAndWhatIsNoPitchBuildsThe440Map) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Converting a float that int32_t cannot hold is undefined in C++, so such values and nan give
  // 0. That lies outside the accepted range, so the build then falls back to 440; 999999 fits and
  // passes through unchanged.
  struct Case {
    float stored;
    int32_t truncated;
  } cases[] = {{441.9f, 441}, {-441.9f, -441}, {999999.0f, 999999}, {1e30f, 0},
               {-1e30f, 0},   {kInf, 0},       {-kInf, 0},          {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(KOVTempGenerator::truncatedA4(c.stored), c.truncated) << c.stored;
  }
  KOVTempGenerator generator;
  generator.getFreqMapWithCalib(KOVTempGenerator::truncatedA4(1e30f), nullptr, 0);
  EXPECT_EQ(generator.a4(), 440.0f);
}

TEST(KOVTempGenerator, EqualTemperamentMapHasTheReferenceValuesAndTenCentSlots) {
  KOVTempGenerator generator;
  const float* map = generator.getFreqMapWithCalib(440, nullptr, 0);
  EXPECT_NEAR(slot(map, 57, 0), 427.474, 1e-3);
  EXPECT_NEAR(slot(map, 48, 5), 261.626, 1e-3);
  EXPECT_NEAR(slot(map, 0, 5), 16.352, 1e-3);
  EXPECT_NEAR(slot(map, 107, 5), 7902.13, 0.01);
  // Slots stop at +40 because the next note's slot 0, 50 cents under that note, sits at +50: the
  // ten-cent steps run on across notes.
  const int offsets[kSlots] = {-50, -40, -30, -20, -10, 0, 10, 20, 30, 40};
  for (int n = 0; n < KOVTempGenerator::kNoteCount; ++n) {
    EXPECT_EQ(generator.num()[n], std::abs(n - 57));
    EXPECT_NEAR(centsBetween(slot(map, n, 5), 440.0), 100.0 * (n - 57), 1e-3) << n;
    for (int k = 0; k < kSlots; ++k)
      EXPECT_NEAR(centsBetween(slot(map, n, k), slot(map, n, 5)), offsets[k], 1e-3) << n << "/" << k;
  }
}

TEST(KOVTempGenerator, TemperamentOffsetMovesOnlyItsPitchClass) {
  KOVTempGenerator equal;
  const float* flat = equal.getFreqMapWithCalib(440, nullptr, 0);
  float temp[12] = {};
  temp[4] = 10.0f;  // E
  KOVTempGenerator tempered;
  const float* map = tempered.getFreqMapWithCalib(440, temp, 0);
  for (int n = 0; n < KOVTempGenerator::kNoteCount; ++n) {
    const double moved = centsBetween(slot(map, n, 5), slot(flat, n, 5));
    EXPECT_NEAR(moved, n % 12 == 4 ? 10.0 : 0.0, 1e-3) << n;
  }
  // The A offset moves A4 itself away from the concert pitch.
  float aUp[12] = {};
  // 440 * 2^(-6 / 1200) puts A4 at about 438.48 Hz.
  aUp[9] = -6.0f;
  EXPECT_NEAR(centsBetween(slot(tempered.getFreqMapWithCalib(440, aUp, 0), 57, 5), 440.0), -6.0, 1e-3);
}

TEST(KOVTempGenerator, TranspositionShiftsNotesAndMarksWhatMovesIn) {
  KOVTempGenerator concert;
  concert.getFreqMapWithCalib(440, nullptr, 0);
  const std::vector<float> before(concert.freqMap(), concert.freqMap() + KOVTempGenerator::kNoteCount);
  constexpr float kMarker = KOVTempGenerator::kOutOfRangeMarker;

  for (int t : {2, -3, 12, 107, -107, 108, -108, 500, -500}) {
    KOVTempGenerator generator;
    const float* map = generator.getFreqMapWithCalib(440, nullptr, t);
    const float* freq = generator.freqMap();
    for (int i = 0; i < KOVTempGenerator::kNoteCount; ++i) {
      // With t = 2, index 0 takes the frequency of note 2, and the top two indexes, having no
      // source, take the marker. A shift of 500 leaves nothing but markers.
      const int from = i + t;
      const float expected = (from >= 0 && from < KOVTempGenerator::kNoteCount) ? before[from] : kMarker;
      ASSERT_EQ(freq[i], expected) << "t=" << t << " i=" << i;
      ASSERT_EQ(slot(map, i, 5), expected) << "t=" << t << " i=" << i;
    }
  }
}

TEST(KOVTempGenerator, EveryBuildRewritesTheOneMapInPlace) {
  KOVTempGenerator& shared = KOVTempGenerator::sharedGenerator();
  EXPECT_EQ(&shared, &KOVTempGenerator::sharedGenerator());

  KOVTempGenerator generator;
  const float* first = generator.getFreqMapWithCalib(440, nullptr, 0);
  const float* second = generator.getFreqMapWithCalib(415 + 20, nullptr, 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, generator.fMapP());
  // `first` came from the 440 build but now reads 435, so a caller that needs the old values has
  // to copy them.
  EXPECT_EQ(slot(first, 57, 5), 435.0f);
}

}  // namespace
