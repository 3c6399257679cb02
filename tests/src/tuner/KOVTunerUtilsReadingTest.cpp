// What the tuner shows for notes as they are played: every reading it
// publishes, from a note's first one on, through the real detector and the
// tuner loop (512-frame blocks, the loop's 10 ms ticks on the virtual clock,
// the input meter at -6 dB).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "support/Tones.h"
#include "sys/HostTime.h"
#include "tuner/FFTListener.h"
#include "tuner/KOVTempGenerator.h"
#include "tuner/KOVTunerSettings.h"
#include "tuner/KOVTunerUtils.h"

namespace {

constexpr uint32_t kReadingBlock = 512;

class SteadyMeter final : public KOVTunerUtils::Meter {
 public:
  void inputLevels(float* average, float* peakHold) override {
    *average = -12.0f;
    *peakHold = -6.0f;
  }
};

struct Reading {
  double time;  // seconds into the input
  TuningRST result;
};

// Index 0..107 of the note a result names (0 = C0).
int noteIndex(const TuningRST& r) { return 12 * r.octave + r.note; }

// Cents of a published frequency from note index n at A4 = 440 Hz.
double centsFrom(float freq, int n) { return tones::centsBetween(freq, tones::noteFrequency(n)); }

class KOVTunerUtilsReadingTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::Clock::useVirtualTime(); }
  void TearDown() override { plat::Clock::useRealTime(); }

  // Every result the tuner publishes while it hears the samples.
  std::vector<Reading> readings(const std::vector<int16_t>& samples) {
    KOVTempGenerator generator;
    KOVTunerSettings settings(generator);
    FFTListener listener;
    KOVTunerUtils::ListenerDetector detector(listener);
    SteadyMeter meter;
    KOVTunerUtils tuner(settings, detector, meter);
    std::vector<Reading> out;
    double now = 0.0;
    plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
    const auto token = center.addObserverForName(kEvTunerListening, nullptr, [&](const plat::Notification&) {
      out.push_back({now, tuner.result()});
    });
    const AGAudioReceiverCallback receive = tuner.receiverCallback();
    for (std::size_t at = 0; at + kReadingBlock <= samples.size(); at += kReadingBlock) {
      AudioBufferList list{};
      list.mNumberBuffers = 1;
      list.mBuffers[0] = {1, kReadingBlock * 2, const_cast<int16_t*>(samples.data() + at)};
      receive(&tuner, nullptr, AGAudioSourceInput, nullptr, kReadingBlock, &list);
      now = static_cast<double>(at + kReadingBlock) / tones::kSampleRate;
      plat::RunLoop::main().runFor(kReadingBlock / tones::kSampleRate);
    }
    center.removeObserver(token);
    return out;
  }
};

TEST_F(KOVTunerUtilsReadingTest, PluckedNotesReadRightFromTheirFirstReading) {
  // Each string is plucked while the one before it (a fourth below, as on a
  // guitar) still rings; the first reading used to blend the attack, the
  // string before and the filters' history, 15 to 30 cents off.
  const struct {
    int note;      // index, 0 = C0
    double cents;  // detuning
  } cases[] = {{28, -6}, {33, 4}, {38, 0}, {43, -3}, {47, 9}, {52, -12}, {40, 17}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "note " << c.note << " " << c.cents << " cents");
    const double freq = tones::noteFrequency(c.note) * std::exp2(c.cents / 1200.0);
    std::vector<double> wave = tones::plucked(tones::noteFrequency(c.note - 5), 1.0, 0.3, 5);
    const std::vector<double> next = tones::plucked(freq, 1.5, 0.3, 6);
    wave.insert(wave.end(), next.begin(), next.end());
    const std::vector<Reading> shown = readings(tones::toSamples(wave, 0.5));

    int ofTheNote = 0;
    for (const Reading& r : shown) {
      if (r.time <= 1.0) continue;
      ++ofTheNote;
      ASSERT_EQ(noteIndex(r.result), c.note) << "at " << r.time << " s: " << r.result.freq << " Hz";
      EXPECT_NEAR(centsFrom(r.result.freq, c.note), c.cents, 5.0) << "at " << r.time << " s";
    }
    EXPECT_GT(ofTheNote, 50);
  }
}

// A steady tone of the given partials (amplitude of harmonic k at index
// k - 1), peak 1, rising over riseSeconds as the square of a ramp: a bowed
// or blown note, without a sharp attack.
std::vector<double> held(double freq, const std::vector<double>& partials, double seconds, double riseSeconds) {
  constexpr double kTwoPi = 6.283185307179586;
  const auto count = static_cast<std::size_t>(seconds * tones::kSampleRate);
  std::vector<double> out(count, 0.0);
  double peak = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / tones::kSampleRate;
    for (std::size_t k = 0; k < partials.size(); ++k)
      out[i] += partials[k] * std::sin(kTwoPi * static_cast<double>(k + 1) * freq * t + 0.7 * static_cast<double>(k));
    peak = std::max(peak, std::fabs(out[i]));
  }
  for (std::size_t i = 0; i < count; ++i) {
    const double rise = std::min(1.0, static_cast<double>(i) / (riseSeconds * tones::kSampleRate));
    out[i] *= rise * rise / peak;
  }
  return out;
}

TEST_F(KOVTunerUtilsReadingTest, ANoteBowedAfterAnotherNeverShowsTheOneBefore) {
  // The bow stops one note and starts the next, no louder than the first:
  // the old note used to be shown for another tick or two after the change,
  // from a window that still held it.
  const std::vector<double> bowedTimbre = {1.0, 0.5, 0.33, 0.25, 0.2, 0.17, 0.14, 0.12, 0.11, 0.1};
  const struct {
    int before, after;  // note indexes
  } cases[] = {{30, 28}, {40, 38}, {45, 43}, {52, 50}, {38, 45}, {58, 57}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "note " << c.before << " to " << c.after);
    std::vector<double> wave = held(tones::noteFrequency(c.before), bowedTimbre, 1.0, 0.06);
    for (std::size_t i = 0; i < 220; ++i) wave[wave.size() - 1 - i] *= static_cast<double>(i) / 220.0;
    const std::vector<double> next = held(tones::noteFrequency(c.after), bowedTimbre, 1.5, 0.06);
    wave.insert(wave.end(), next.begin(), next.end());
    const std::vector<Reading> shown = readings(tones::toSamples(wave, 0.5));
    int ofTheNote = 0;
    for (const Reading& r : shown) {
      // From the first block that holds more than a sliver of the new note.
      if (r.time < 1.0 + kReadingBlock / tones::kSampleRate) continue;
      ++ofTheNote;
      ASSERT_EQ(noteIndex(r.result), c.after) << "at " << r.time << " s: " << r.result.freq << " Hz";
    }
    EXPECT_GT(ofTheNote, 80);
  }
}

TEST_F(KOVTunerUtilsReadingTest, ALowStringWhoseFundamentalFadesKeepsItsOctave) {
  // As a low string rings out, its fundamental may fall 20 dB under the
  // second partial (nylon strings, small bodies): the clipped copy then
  // repeats at the second partial's period and the reading jumped an
  // octave up. The partials between that period's multiples keep it.
  const std::vector<double> ringing = {0.1, 1.0, 0.18, 0.1, 0.02, 0.04, 0.06, 0.04};
  for (const int note : {28, 30, 32, 35}) {
    SCOPED_TRACE(testing::Message() << "note " << note);
    const std::vector<Reading> shown =
        readings(tones::toSamples(held(tones::noteFrequency(note), ringing, 1.5, 0.005), 0.5));
    ASSERT_FALSE(shown.empty());
    for (const Reading& r : shown) {
      ASSERT_EQ(noteIndex(r.result), note) << "at " << r.time << " s: " << r.result.freq << " Hz";
      EXPECT_NEAR(centsFrom(r.result.freq, note), 0.0, 3.0) << "at " << r.time << " s";
    }
  }
}

TEST_F(KOVTunerUtilsReadingTest, AStringSettlingAfterItsAttackIsShownWithoutABreak) {
  // A plucked string starts a few cents sharp and settles: the first
  // estimates hold still and the note is shown early, but as it settled the
  // reading was withdrawn until the first filter reached its length.
  constexpr double kTwoPi = 6.283185307179586;
  for (const int note : {32, 40, 47}) {
    SCOPED_TRACE(testing::Message() << "note " << note);
    const double freq = tones::noteFrequency(note);
    std::vector<double> wave(static_cast<std::size_t>(1.5 * tones::kSampleRate));
    double phase = 0.0;
    for (std::size_t i = 0; i < wave.size(); ++i) {
      const double t = static_cast<double>(i) / tones::kSampleRate;
      phase += freq * std::exp2(8.0 * std::exp(-t / 0.3) / 1200.0) / tones::kSampleRate;
      for (int k = 1; k <= 8; ++k)
        wave[i] += std::pow(k, -1.5) * std::exp(-(1.0 + 0.3 * k) * t) * std::sin(kTwoPi * k * phase);
      wave[i] *= 0.6;
    }
    const std::vector<Reading> shown = readings(tones::toSamples(wave, 0.5));
    ASSERT_FALSE(shown.empty());
    for (std::size_t i = 1; i < shown.size(); ++i) {
      if (shown[i].time > 1.3) break;
      EXPECT_LT(shown[i].time - shown[i - 1].time, 0.025) << "at " << shown[i].time << " s";
    }
  }
}

TEST_F(KOVTunerUtilsReadingTest, ABassNoteWithAThumpAnOctaveUnderKeepsItsOctave) {
  // A plucked bass string may sound a short thump an octave under the note
  // (-9 dB, gone within half a second): the clipped copy repeated at its
  // period and the first reading named the octave below.
  for (const int note : {24, 26, 28}) {
    SCOPED_TRACE(testing::Message() << "note " << note);
    const double freq = tones::noteFrequency(note);
    std::vector<double> wave = tones::plucked(freq, 1.5, 0.0, 6);
    for (std::size_t i = 0; i < wave.size(); ++i) {
      const double t = static_cast<double>(i) / tones::kSampleRate;
      wave[i] += 0.35 * std::exp(-6.0 * t) * std::sin(3.141592653589793 * freq * t);
    }
    const std::vector<Reading> shown = readings(tones::toSamples(wave, 0.4));
    ASSERT_FALSE(shown.empty());
    for (const Reading& r : shown) {
      ASSERT_EQ(noteIndex(r.result), note) << "at " << r.time << " s: " << r.result.freq << " Hz";
      EXPECT_NEAR(centsFrom(r.result.freq, note), 0.0, 5.0) << "at " << r.time << " s";
    }
  }
}

TEST_F(KOVTunerUtilsReadingTest, AHighNoteThatDiesAwayWithinTheWindowIsShown) {
  // A piano's top octave struck after silence dies away 19 dB within 0.1 s
  // and is under the clip level before the window holds only the note: it
  // was never shown (or withdrawn as its attack settled). Read from the
  // window's first 93 ms, it is shown at the pitch it sounds.
  constexpr double kTwoPi = 6.283185307179586;
  const struct {
    int note;
    double cents;
  } cases[] = {{93, 6}, {95, 12}, {96, -9}, {90, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "note " << c.note << " " << c.cents << " cents");
    const double freq = tones::noteFrequency(c.note) * std::exp2(c.cents / 1200.0);
    // Struck hard, the string starts 8 cents sharp and settles.
    std::vector<double> wave(static_cast<std::size_t>(1.0 * tones::kSampleRate));
    double phase = 0.0;
    for (std::size_t i = 0; i < wave.size(); ++i) {
      const double t = static_cast<double>(i) / tones::kSampleRate;
      phase += freq * std::exp2(8.0 * std::exp(-t / 0.1) / 1200.0) / tones::kSampleRate;
      for (int k = 1; k <= 3; ++k) wave[i] += std::pow(k, -2.0) * std::sin(kTwoPi * k * phase + 0.4 * k);
      wave[i] *= 0.6 * std::exp(-t / 0.046);
    }
    const std::vector<Reading> shown = readings(tones::toSamples(wave, 0.5));
    ASSERT_FALSE(shown.empty());
    EXPECT_LT(shown.front().time, 0.2);
    for (const Reading& r : shown) {
      ASSERT_EQ(noteIndex(r.result), c.note) << "at " << r.time << " s: " << r.result.freq << " Hz";
      // The pitch it sounds halfway through what the window holds.
      const double sounding = c.cents + 8.0 * std::exp(-0.5 * r.time / 0.1);
      EXPECT_NEAR(centsFrom(r.result.freq, c.note), sounding, 5.0) << "at " << r.time << " s";
    }
  }
}

TEST_F(KOVTunerUtilsReadingTest, LowNoteFadingIntoNoiseNeverShowsAnotherNote) {
  // As the note fades under noise that starts 20 dB below it, the period
  // estimate drifted sharp and the tuner glided to the next note (E1 read
  // as F1 +41 cents); now the reading stays on the note or stops.
  const struct {
    int note;
    double cents;
  } cases[] = {{16, 0}, {16, -19}, {21, 12}, {28, -8}, {33, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "note " << c.note << " " << c.cents << " cents");
    const double freq = tones::noteFrequency(c.note) * std::exp2(c.cents / 1200.0);
    std::vector<double> wave = tones::plucked(freq, 4.0, 0.0, 9);
    double power = 0.0;
    for (std::size_t i = 0; i < 11025; ++i) power += wave[i] * wave[i];
    const std::vector<double> noise = tones::whiteNoise(wave.size(), std::sqrt(power / 11025) / 10.0, 4);
    for (std::size_t i = 0; i < wave.size(); ++i) wave[i] += noise[i];
    const std::vector<Reading> shown = readings(tones::toSamples(wave, 0.4));
    ASSERT_FALSE(shown.empty());
    for (const Reading& r : shown) {
      ASSERT_EQ(noteIndex(r.result), c.note) << "at " << r.time << " s: " << r.result.freq << " Hz";
      EXPECT_NEAR(centsFrom(r.result.freq, c.note), c.cents, 5.0) << "at " << r.time << " s";
    }
  }
}

TEST_F(KOVTunerUtilsReadingTest, VibratoIsShownAtItsCentreWithoutABreak) {
  // A held note with a vibrato: the spread of its estimates kept the score
  // under the threshold (nothing shown above about 700 Hz), and a median
  // over part of a swing leaned to one side. The estimates are spectral
  // peaks of windows about one swing long, which hop unevenly between the
  // vibrato's side lines: at A4 the centre of +-30 cents at 5.5 Hz read 6
  // cents sharp, and +-40 cents at 7 Hz never crossed its median and read
  // 27 cents sharp.
  const struct {
    double freq;
    double depth;  // cents either side
    double rate;   // Hz
  } cases[] = {{440.0, 30, 5.5},  {1500.0, 30, 5.5}, {880.0 * std::exp2(-17 / 1200.0), 30, 5.5},
               {440.0, 40, 7.0},  {600.0, 40, 7.0},  {262.0, 15, 4.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.freq << " Hz, +-" << c.depth << " cents at " << c.rate << " Hz");
    const std::vector<Reading> shown =
        readings(tones::toSamples(tones::vibrato(c.freq, c.depth, c.rate, 2.5), 0.5));
    ASSERT_FALSE(shown.empty());
    EXPECT_LT(shown.front().time, 1.2);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      EXPECT_NEAR(tones::centsBetween(shown[i].result.freq, c.freq), 0.0, 3.0) << "at " << shown[i].time << " s";
      // A reading at every tick from the first one on (a block is 11.6 ms).
      if (i > 0 && shown[i].time < 2.3) {
        EXPECT_LT(shown[i].time - shown[i - 1].time, 0.025) << "at " << shown[i].time << " s";
      }
    }
    EXPECT_GT(shown.back().time, 2.3);
  }
}

}  // namespace
