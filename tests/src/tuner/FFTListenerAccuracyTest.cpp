// Accuracy of the raw estimate on clean synthetic tones from E1 to C8. Where
// the spectral refinement decides (150 to 1046.5 Hz) a sine must be within
// 1 cent; elsewhere the bounds pin what the algorithm reaches today, so that
// a regression shows. bench/pitch's pitch_accuracy runs the full sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "FFTListener.h"
#include "support/Tones.h"

namespace {

enum class Timbre { kSine, kWeakFundamental, kMissingFundamental };

const char* name(Timbre t) {
  switch (t) {
    case Timbre::kSine:
      return "sine";
    case Timbre::kWeakFundamental:
      return "weak fundamental";
    case Timbre::kMissingFundamental:
      return "missing fundamental";
  }
  return "";
}

// What the algorithm reaches for one tone: the frequencies it may report
// (the fundamental, or another value where the algorithm is known to land)
// each with the largest error in cents.
struct Target {
  double freq;
  double cents;
};

std::vector<Target> expectedFor(Timbre timbre, double freq) {
  const bool harmonic = timbre != Timbre::kSine;
  if (freq > 1046.5) {
    // The spectrum decides: the strongest peak, or the peak at the period
    // where the strongest is a harmonic of it. Without a fundamental there
    // is no peak there, and the strongest (the second harmonic) stands.
    // Above C7 the period is a dozen lags or less: the period estimate may
    // land on twice it, and the weak fundamental goes unconfirmed too.
    if (timbre == Timbre::kWeakFundamental && freq > 2093.0) return {{freq, 0.05}, {2 * freq, 0.05}};
    return {{timbre == Timbre::kMissingFundamental ? 2 * freq : freq, 0.05}};
  }
  if (freq >= 150.0) {
    if (!harmonic) return {{freq, 1.0}};
    // The strongest partial lies 2 to 4 times above the period estimate, so
    // the autocorrelation decides, to a fraction of its lag resolution.
    const double perOctave[] = {0, 0, 0, 1.2, 2.3, 4.5};
    return {{freq, perOctave[static_cast<int>(std::log2(freq / 16.352))]}};
  }
  // Below 150 Hz the refined spectral peak decides where it is the strongest
  // (the bins are coarse here, a few cents in the lowest octave); elsewhere
  // the autocorrelation of the clipped copy does, its period taken from
  // twice the first strong peak where a weak fundamental hides it.
  if (timbre == Timbre::kSine) return {{freq, 4.0}};
  // In the lowest notes twice the first strong peak is not always clearly
  // stronger, and the octave may still go to the second partial.
  if (timbre == Timbre::kWeakFundamental) return {{freq, 10.0}, {2 * freq, freq < 50.0 ? 20.0 : 0.0}};
  return {{freq, 2.5}};
}

TEST(FFTListenerAccuracy, CleanTonesFromE1ToC8) {
  tones::useFilterBases(1, 1);  // publish every raw estimate
  FFTListener listener;
  const int n = listener.bufferSize();
  std::vector<float> ac(static_cast<std::size_t>(n));

  std::vector<int> notes;
  for (int note = 16; note <= 96; note += 5) notes.push_back(note);  // E1 .. C8
  notes.push_back(39);                                               // D#3, just above 150 Hz
  notes.push_back(71);                                               // B5, just below 1046.5 Hz

  int checked = 0;
  for (Timbre timbre : {Timbre::kSine, Timbre::kWeakFundamental, Timbre::kMissingFundamental}) {
    const auto partials = timbre == Timbre::kSine              ? tones::sine()
                          : timbre == Timbre::kWeakFundamental ? tones::weakFundamental()
                                                               : tones::missingFundamental();
    for (int note : notes) {
      for (double level : {0.9, 0.25, 0.05}) {
        for (double detune : {-7.5, 17.0}) {
          const double freq = tones::noteFrequency(note) * std::pow(2.0, detune / 1200.0);
          tones::feed(listener, tones::tone(freq, partials, level, static_cast<std::size_t>(n), note * 977), n);
          const double estimate = listener.freqResult();
          bool reached = false;
          for (const Target& target : expectedFor(timbre, freq))
            reached = reached || std::fabs(tones::centsBetween(estimate, target.freq)) <= target.cents;
          const std::string what = std::string(name(timbre)) + " " + std::to_string(freq) + " Hz at level " +
                                   std::to_string(level) + " -> " + std::to_string(estimate);
          EXPECT_TRUE(reached) << what;

          if (timbre == Timbre::kSine && freq >= 150.0 && freq <= 1046.5) {
            // Here the refinement, not the period estimate, gave the value.
            listener.disDataAC(ac);
            EXPECT_NE(listener.ACFTracking(ac.data()), static_cast<float>(estimate)) << what;
          }
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(checked, 3 * 19 * 3 * 2);
}

}  // namespace
