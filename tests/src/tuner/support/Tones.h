#pragma once
// Synthetic input for the pitch detector's tests and tools: tones as 16-bit
// samples at 44100 Hz, fed in blocks through the detector's intake.

#include <cstddef>
#include <cstdint>
#include <vector>

class FFTListener;

namespace tones {

constexpr double kSampleRate = 44100.0;

struct Partial {
  int harmonic;      // 1 = fundamental
  double amplitude;  // relative
};

// The partials of the test timbres.
std::vector<Partial> sine();
// A harmonic tone whose fundamental is a fifth of its strongest partial.
std::vector<Partial> weakFundamental();
// The same without its fundamental.
std::vector<Partial> missingFundamental();

// count samples of a tone at freq Hz whose peak reaches peakLevel (0..1 of
// full scale), starting at phase offset startSample.
std::vector<int16_t> tone(double freq, const std::vector<Partial>& partials, double peakLevel, std::size_t count,
                          std::size_t startSample = 0);

// A plucked string at freq Hz, seconds long, peak 1: harmonics weighted by
// the pluck position, the upper ones dying away faster, and a 15 ms burst of
// pick noise of the given level at the start (fixed seed).
std::vector<double> plucked(double freq, double seconds, double pickNoise, unsigned seed);
// A steady harmonic tone (partials 1..8 falling as 1/k^1.5), peak 1, with a
// vibrato of +-depth cents at rate Hz around freq.
std::vector<double> vibrato(double freq, double depth, double rate, double seconds);
// White noise of the given RMS (fixed seed).
std::vector<double> whiteNoise(std::size_t count, double rms, unsigned seed);
// Scales a wave (peak 1 is full scale) into 16-bit samples.
std::vector<int16_t> toSamples(const std::vector<double>& wave, double gain = 1.0);

// Equal-tempered frequency of note index n (0 = C0, 57 = A4 = 440 Hz).
double noteFrequency(int n);
double centsBetween(double f, double ref);

// Hands samples to the detector in blocks of blockFrames (the last may be short).
void feed(FFTListener& listener, const int16_t* samples, std::size_t count, uint32_t blockFrames);
inline void feed(FFTListener& listener, const std::vector<int16_t>& samples, uint32_t blockFrames) {
  feed(listener, samples.data(), samples.size(), blockFrames);
}

// The frequency the tuner's pitch detector reads from the last window of
// s[from, to) (floats at 44100 Hz, full scale 1), every raw estimate
// published; 0 when it reads none. Sets both filter bases to 1.
double detectedFrequency(const std::vector<float>& s, std::size_t from, std::size_t to);

// Sets both filter bases and brings the sizes in use up to date.
void useFilterBases(float median, float linear);

}  // namespace tones
