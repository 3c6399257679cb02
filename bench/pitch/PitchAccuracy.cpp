// Measures the pitch detector's raw estimate on clean synthetic tones from E1
// to C8 (every semitone; sines, tones with a weak and with a missing
// fundamental; three levels; five detunings) and prints the error per octave
// as a table. Usage: pitch_accuracy [step in semitones, default 1] [--list-wrong]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/Tones.h"
#include "tuner/FFTListener.h"

namespace {

struct Stats {
  int count = 0;
  int spectral = 0;  // estimates the spectral refinement decided
  int wrong = 0;     // more than 50 cents off (octave errors, no pitch)
  double maxCents = 0;
  double sumCents = 0;
  double maxSpectral = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int step = 1;
  bool listWrong = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--list-wrong") {
      listWrong = true;
    } else {
      step = std::max(1, std::atoi(argv[i]));
    }
  }
  tones::useFilterBases(1, 1);  // publish every raw estimate
  FFTListener listener;
  const int n = listener.bufferSize();
  std::vector<float> ac(static_cast<std::size_t>(n));

  const struct {
    const char* name;
    std::vector<tones::Partial> partials;
  } timbres[] = {{"sine", tones::sine()},
                 {"weak fundamental", tones::weakFundamental()},
                 {"missing fundamental", tones::missingFundamental()}};
  const double levels[] = {0.9, 0.25, 0.05};
  const double detunes[] = {-23.0, -7.5, 0.0, 4.2, 17.0};

  std::map<std::pair<std::string, int>, Stats> table;
  for (const auto& timbre : timbres) {
    // Note indices: E1 = 16 .. C8 = 96 (0 = C0).
    for (int note = 16; note <= 96; note += step) {
      for (double level : levels) {
        for (double detune : detunes) {
          const double freq = tones::noteFrequency(note) * std::pow(2.0, detune / 1200.0);
          const auto samples = tones::tone(freq, timbre.partials, level, static_cast<std::size_t>(n), note * 977);
          tones::feed(listener, samples, static_cast<uint32_t>(n));
          const float estimate = listener.freqResult();
          listener.disDataAC(ac);
          const float fa = listener.ACFTracking(ac.data());
          const bool spectral = estimate != fa;
          const double cents = estimate > 0 ? std::fabs(tones::centsBetween(estimate, freq)) : 1e9;
          Stats& s = table[{timbre.name, note / 12}];
          ++s.count;
          if (cents > 50) {
            if (listWrong)
              std::printf("wrong: %s note %d level %.2f detune %.1f freq %.2f -> %.2f (fa %.2f)\n", timbre.name, note,
                          level, detune, freq, estimate, fa);
            ++s.wrong;
            continue;
          }
          s.maxCents = std::max(s.maxCents, cents);
          s.sumCents += cents;
          if (spectral) {
            ++s.spectral;
            s.maxSpectral = std::max(s.maxSpectral, cents);
          }
        }
      }
    }
  }

  std::printf(
      "| timbre | octave | tones | decided by spectrum | max error (cents) | mean error | max where spectrum decides | "
      "wrong (>50 cents) |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const auto& [key, s] : table) {
    const int good = s.count - s.wrong;
    std::printf("| %s | %d | %d | %d | %.3f | %.3f | %s | %d |\n", key.first.c_str(), key.second, s.count, s.spectral,
                s.maxCents, good ? s.sumCents / good : 0.0,
                s.spectral ? std::to_string(s.maxSpectral).substr(0, 5).c_str() : "-", s.wrong);
  }
  return 0;
}
