// The detector on inputs a real microphone gives: an offset, noise, a rumble, quiet
// high notes, a weak fundamental, and noise with no note at all. Each case
// runs through the intake and the tracking filters at the tuner's own sizes
// (bases 30 and 20, 512-frame blocks) for 1.5 s, and checks what is
// published over its last half second.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tuner/FFTListener.h"
#include "support/Tones.h"

namespace {

constexpr uint32_t kBlock = 512;
constexpr std::size_t kLength = 66150;   // 1.5 s
constexpr std::size_t kSettled = 44100;  // the filters have taken the note in after 1 s

using Samples = std::vector<int16_t>;

Samples toSamples(const std::vector<double>& wave) {
  Samples out(wave.size());
  for (std::size_t i = 0; i < wave.size(); ++i)
    out[i] = static_cast<int16_t>(std::lround(std::clamp(wave[i], -32768.0, 32767.0)));
  return out;
}

std::vector<double> toWave(const Samples& samples) { return {samples.begin(), samples.end()}; }

// White noise of the given RMS in sample units (fixed seed).
std::vector<double> whiteNoise(double rms, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, rms);
  std::vector<double> out(kLength);
  for (double& v : out) v = normal(rng);
  return out;
}

double rmsOf(const std::vector<double>& wave) {
  double sum = 0;
  for (double v : wave) sum += v * v;
  return std::sqrt(sum / static_cast<double>(wave.size()));
}

// Everything published from kSettled on, one value per block.
std::vector<float> publishedAfterSettling(const Samples& samples) {
  tones::useFilterBases(30, 20);
  FFTListener listener;
  std::vector<float> out;
  for (std::size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
    tones::feed(listener, samples.data() + at, kBlock, kBlock);
    if (at >= kSettled) out.push_back(listener.freqResult());
  }
  return out;
}

struct NoteCase {
  std::string what;
  double freq;
  double cents;  // largest error allowed
  std::function<Samples(double freq)> make;
};

void expectNote(const NoteCase& c) {
  const auto published = publishedAfterSettling(c.make(c.freq));
  ASSERT_FALSE(published.empty());
  double worst = 0;
  for (float f : published) {
    ASSERT_GT(f, 0.0f) << c.what << " at " << c.freq << " Hz: no pitch";
    worst = std::max(worst, std::fabs(tones::centsBetween(f, c.freq)));
  }
  EXPECT_LE(worst, c.cents) << c.what << " at " << c.freq << " Hz";
}

TEST(FFTListenerRealInput, ToneWithAnOffsetReadsAsWithout) {
  // A cheap sound card: a tone at -20 dBFS on an offset of 10 % of full
  // scale, so that the whole tone lies above zero. The bounds are those of
  // the same tone without an offset: about 2 cents below 150 Hz, a tenth of
  // a cent above.
  auto withOffset = [](double freq) {
    auto wave = toWave(tones::tone(freq, tones::sine(), 0.1, kLength));
    for (double& v : wave) v += 3277.0;
    return toSamples(wave);
  };
  for (const NoteCase& c : {NoteCase{"E2", 82.41, 2.0, withOffset}, NoteCase{"A4", 440.0 * 1.004, 0.1, withOffset},
                            NoteCase{"C#6", 1108.73, 0.1, withOffset}})
    expectNote(c);
}

TEST(FFTListenerRealInput, NotesReadRightUnderNoiseQuietAndWithAWeakFundamental) {
  // E1 under white noise 20 dB below it: the blunt period estimate read it
  // 10 to 30 cents sharp; the spectral peak reads it within 2 cents.
  auto noisy = [](double freq) {
    auto wave = toWave(tones::tone(freq, tones::sine(), 0.5, kLength));
    const auto noise = whiteNoise(rmsOf(wave) / 10.0, 11);
    for (std::size_t i = 0; i < wave.size(); ++i) wave[i] += noise[i];
    return toSamples(wave);
  };
  // A weak fundamental: low, the half-period peak was taken for the period
  // (an octave high); high, the strongest partial decided (an octave high).
  // Bounds: about 2 cents where the period estimate decides, a tenth of a
  // cent where the spectrum does.
  auto weak = [](double freq) { return tones::tone(freq, tones::weakFundamental(), 0.5, kLength); };
  // Fainter still, high: the period estimate landed on two or three times
  // the period, between whose partials the spectrum holds nothing (an
  // octave or a twelfth low).
  auto faint = [](double freq) {
    constexpr double kTwoPi = 6.283185307179586;
    std::vector<double> wave(kLength, 0.0);
    const double amplitude[] = {0.1, 1.0, 0.9, 0.8, 0.6, 0.4};
    for (int h = 1; h <= 6; ++h)
      for (std::size_t i = 0; i < kLength; ++i)
        wave[i] +=
            amplitude[h - 1] * std::sin(kTwoPi * freq * h * static_cast<double>(i) / tones::kSampleRate + 0.9 * h * h);
    double peak = 0;
    for (double v : wave) peak = std::max(peak, std::fabs(v));
    for (double& v : wave) v *= 16384.0 / peak;
    return toSamples(wave);
  };
  // Quiet high notes (peak -27 dBFS) clip to narrow pulses: a period that
  // falls between two lags sat far below its peak, and twice it was taken
  // (1875 Hz read an octave low); the strongest partial decided (1500 Hz
  // read an octave high).
  auto quiet = [](double freq) { return tones::tone(freq, tones::weakFundamental(), 0.045, kLength); };
  // A 10 Hz rumble at a tenth of full scale (wind, handling noise) decided
  // which samples passed the clip level: the period estimate found none.
  auto rumbling = [](double freq) {
    auto wave = toWave(tones::tone(freq, tones::weakFundamental(), 0.2, kLength));
    for (std::size_t i = 0; i < wave.size(); ++i)
      wave[i] += 3277.0 * std::sin(6.283185307179586 * 10.0 * static_cast<double>(i) / tones::kSampleRate);
    return toSamples(wave);
  };
  for (const NoteCase& c : {
           NoteCase{"noisy E1", 41.2 * 0.9942, 2.0, noisy},
           NoteCase{"noisy A1", 55.0 * 1.0117, 2.0, noisy},
           NoteCase{"quiet", 1500.0, 0.1, quiet},
           NoteCase{"quiet", 1875.0, 0.1, quiet},
           NoteCase{"weak fundamental", 51.91, 2.0, weak},
           NoteCase{"weak fundamental", 87.31, 2.0, weak},
           NoteCase{"weak fundamental", 1760.0 * 0.9838, 0.1, weak},
           NoteCase{"faint fundamental", 1729.0, 0.1, faint},
           NoteCase{"faint fundamental", 2035.0, 0.1, faint},
           NoteCase{"under a rumble", 41.2 * 1.0058, 2.0, rumbling},
           NoteCase{"under a rumble", 146.83, 0.5, rumbling},
           NoteCase{"under a rumble", 659.26, 1.0, rumbling},
       })
    expectNote(c);
}

TEST(FFTListenerRealInput, NoiseAloneIsNeverANote) {
  // Loud white noise and brown noise (white noise summed, as a rumble or
  // wind on the microphone gives): the detector finds no pitch at all.
  auto brown = whiteNoise(1.0, 7);
  double sum = 0;
  for (double& v : brown) v = sum += v;
  // Keep the walk from wandering off: take out its slow drift.
  std::vector<double> drift(brown.size());
  constexpr std::size_t kSpan = 2205;
  double acc = 0;
  for (std::size_t i = 0; i < brown.size(); ++i) {
    acc += brown[i] - (i >= kSpan ? brown[i - kSpan] : 0.0);
    drift[i] = acc / static_cast<double>(std::min(i + 1, kSpan));
  }
  for (std::size_t i = 0; i < brown.size(); ++i) brown[i] -= drift[i];
  const double scale = 8000.0 / rmsOf(brown);
  for (double& v : brown) v *= scale;
  std::vector<double> rumble(kLength);
  for (std::size_t i = 0; i < kLength; ++i)
    rumble[i] = 3277.0 * std::sin(6.283185307179586 * 10.0 * static_cast<double>(i) / tones::kSampleRate);

  const struct {
    const char* what;
    std::vector<double> wave;
  } cases[] = {{"white noise", whiteNoise(8000.0, 3)}, {"brown noise", brown}, {"a 10 Hz rumble", rumble}};
  for (const auto& c : cases)
    for (float f : publishedAfterSettling(toSamples(c.wave))) ASSERT_LE(f, 0.0f) << c.what;
}

}  // namespace
