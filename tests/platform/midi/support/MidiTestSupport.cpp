/*
 * Builds the input of the sampler tests and measures their output. A sine file and a preset naming
 * it go into makeSampler, which returns a unit ready to render; renderFrames pulls mono float
 * blocks out of it, and the two functions at the end turn those samples into a frequency or an
 * onset frame. Failures inside the helpers are reported through EXPECT, so the calling test
 * carries on.
 */
#include "MidiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

namespace plat::test {

void writeSineWav(const std::string& path, double frequency, double seconds) {
  const uint32_t rate = 44100, frames = static_cast<uint32_t>(seconds * rate);
  std::ofstream out(path, std::ios::binary);
  // The integers are written as they lie in memory, which matches RIFF's little-endian order on a
  // little-endian host.
  const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The size counts what follows this field: 4 bytes of "WAVE", 24 of format chunk, 8 of data
  // header, then the samples. One second gives 36 + 88200 = 88236.
  u32(36 + frames * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(frames * 2);
  for (uint32_t i = 0; i < frames; ++i)
    u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(
        20000 * std::sin(2 * std::numbers::pi * frequency * i / rate)))));
}

Value makePreset(const std::vector<ZoneSpec>& specs, const std::vector<std::pair<int, std::string>>& files) {
  Value::Array zones;
  for (const ZoneSpec& z : specs)
    zones.push_back(Value::Dictionary{{"waveform", z.waveform},
                                      {"root key", z.rootKey},
                                      {"min key", z.minKey < 0 ? z.rootKey : z.minKey},
                                      {"max key", z.maxKey < 0 ? z.rootKey : z.maxKey},
                                      {"loop enabled", true}});
  Value::Dictionary refs;
  for (const auto& [waveform, file] : files) refs["Sample:" + std::to_string(waveform)] = file;
  Value::Dictionary layer{{"Zones", zones}, {"release", 0.05}};
  return Value::Dictionary{{"Instrument", Value::Dictionary{{"Layers", Value::Array{layer}}}}, {"file-references", refs}};
}

AudioStreamBasicDescription floatFormat(UInt32 channels) {
  return makeLinearPCMFormat(44100, channels, 32,
                             kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved);
}

std::unique_ptr<SamplerUnit> makeSampler(const Value& preset, const std::string& dir) {
  auto unit = std::make_unique<SamplerUnit>(
      AudioComponentDescription{kAudioUnitType_MusicDevice, kAudioUnitSubType_Sampler, kAudioUnitManufacturer_System, 0, 0});
  // The output format and the preset are set before initialize.
  EXPECT_EQ(unit->setStreamFormat(Scope::Output, 0, floatFormat(1)), noErr);
  EXPECT_EQ(unit->setClassInfo(preset, dir), noErr);
  EXPECT_EQ(unit->initialize(), noErr);
  return unit;
}

std::vector<float> renderFrames(AudioUnit& unit, size_t frames) {
  // Rounded up to whole blocks, because render is asked for 512 frames each time: 700 frames make
  // a buffer of 1024. The last 324 are cut off below, yet the unit has moved on by all 1024.
  std::vector<float> out((frames + 511) / 512 * 512);
  for (size_t done = 0; done < frames; done += 512) {
    AudioBufferList list{};
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {1, 512 * 4, out.data() + done};
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp ts{};
    EXPECT_EQ(unit.render(&flags, &ts, 0, 512, &list), noErr);
  }
  out.resize(frames);
  return out;
}

double zeroCrossingFrequency(const std::vector<float>& s, double sampleRate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      // The straight line between the two samples crosses zero here: from -1 to 3 it is -1 / -4 =
      // 0.25 of a frame after the first.
      const double at = double(i - 1) + s[i - 1] / (s[i - 1] - s[i]);
      if (first < 0) first = at;
      else ++crossings;
      last = at;
    }
  }
  // The first crossing just opens the span, so `crossings` counts whole periods; with fewer than
  // two crossings the result is 0.
  return crossings > 0 ? crossings * sampleRate / (last - first) : 0;
}

size_t firstSound(const std::vector<float>& s, float threshold) {
  for (size_t i = 0; i < s.size(); ++i)
    if (std::fabs(s[i]) > threshold) return i;
  return s.size();
}

}  // namespace plat::test
