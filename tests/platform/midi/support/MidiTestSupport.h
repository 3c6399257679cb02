#pragma once
// Fixtures for the MIDI layer's tests: sample files written on the spot, a
// preset naming them, a directly rendered sampler, and pitch by zero
// crossings.

#include <memory>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "midi/SamplerUnit.h"

namespace plat::test {

// A 16-bit mono WAV of a sine at `frequency`, `seconds` long, 44.1 kHz.
void writeSineWav(const std::string& path, double frequency, double seconds);

struct ZoneSpec {
  int waveform, rootKey, minKey = -1, maxKey = -1;  // -1: the root key only
};
// A preset with one looping zone per spec; `files` maps waveform → file
// name for "file-references" (missing waveforms are thinned out).
Value makePreset(const std::vector<ZoneSpec>& zones, const std::vector<std::pair<int, std::string>>& files);

AudioStreamBasicDescription floatFormat(UInt32 channels);

// A sampler with the given preset, mono 44.1 kHz, initialised.
std::unique_ptr<SamplerUnit> makeSampler(const Value& preset, const std::string& dir);

// Renders `frames` frames in blocks of 512.
std::vector<float> renderFrames(AudioUnit& unit, size_t frames);

// Frequency by the interpolated upward zero crossings of `s`.
double zeroCrossingFrequency(const std::vector<float>& s, double sampleRate);

// First frame whose magnitude exceeds `threshold`; s.size() if none.
size_t firstSound(const std::vector<float>& s, float threshold = 1e-3f);

}  // namespace plat::test
