#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "audio/ExtAudioFile.h"
#include "midi/SamplerUnit.h"
#include "support/MidiTestSupport.h"
#include "testsupport/AllocationCeiling.h"
#include "testsupport/Reproducers.h"
#include "testsupport/TempDir.h"

namespace plat::test {
namespace {

// Samples are loaded for what they really hold, without allocating what a
// header claims; rates outside the load limits are refused with the file
// and the reason, and the preset before stays.
TEST(SamplerUnitSampleLoading, SamplesLoadWhatIsReallyThereWithinTheLimits) {
  testsupport::TempDir dir;
  writeSineWav(dir / "a440.wav", 440.0, 1.0);
  auto unit = makeSampler(makePreset({{1, 69}}, {{1, "a440.wav"}}), dir.path());
  struct Case {
    const char* file;
    OSStatus status;
    const char* reason;  // in the load error
  };
  const Case cases[] = {
      // 2^31 frames claimed, 441 there.
      {"claims-2e31-frames.flac", noErr, ""},
      {"rate-1hz.wav", kAudioUnitErr_InvalidFile, "1 Hz"},
  };
  for (const Case& c : cases) {
    const std::string path = testsupport::reproducer("sound_bank", c.file);
    SCOPED_TRACE(path);
    testsupport::AllocationCeiling ceiling(4 << 20);
    EXPECT_EQ(unit->setClassInfo(makePreset({{2, 69}}, {{2, path}}), dir.path()), c.status);
    EXPECT_LE(ceiling.largestRequest(), std::size_t{4 << 20});
    EXPECT_EQ(unit->loadedSampleCount(), 1u);
    if (c.status != noErr) {
      EXPECT_NE(unit->loadError().find(path), std::string::npos) << unit->loadError();
      EXPECT_NE(unit->loadError().find(c.reason), std::string::npos) << unit->loadError();
    } else {
      EXPECT_EQ(unit->loadError(), "");
    }
  }
  // The sample that loaded plays.
  ASSERT_EQ(unit->setClassInfo(makePreset({{2, 69}}, {{2, testsupport::reproducer("sound_bank", cases[0].file)}}),
                               dir.path()),
            noErr);
  ASSERT_EQ(unit->midiEvent(0x90, 69, 100, 0), noErr);
  const std::vector<float> s = renderFrames(*unit, 512);
  EXPECT_LT(firstSound(s), s.size());
}

// `frames` frames of silence in a 384 kHz FLAC file, which holds them in
// little room.
void writeSilentFlac(const std::string& path, uint64_t frames) {
  AudioStreamBasicDescription data = makeLinearPCMFormat(384000, 1, 16, kAudioFormatFlagIsSignedInteger);
  data.mFormatID = kAudioFormatFLAC;
  data.mBytesPerFrame = data.mBytesPerPacket = 0;
  std::unique_ptr<ExtAudioFile> file;
  ASSERT_EQ(ExtAudioFile::create(path, kAudioFileFLACType, data, file), noErr);
  const AudioStreamBasicDescription client = makeLinearPCMFormat(384000, 1, 16, kAudioFormatFlagIsSignedInteger);
  ASSERT_EQ(file->setClientDataFormat(client), noErr);
  std::vector<int16_t> silence(1 << 16, 0);
  for (uint64_t done = 0; done < frames;) {
    const auto n = static_cast<UInt32>(std::min<uint64_t>(silence.size(), frames - done));
    AudioBufferList list{};
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {1, n * 2, silence.data()};
    ASSERT_EQ(file->write(n, list), noErr);
    done += n;
  }
  ASSERT_EQ(file->close(), noErr);
}

// A bank holds at most kMaxBankFrames of decoded samples, whatever its
// files hold each: two files of half as much each (and the frame a loop
// adds) are one too many; the file that would pass it is named.
TEST(SamplerUnitSampleLoading, ABankHoldsAtMostItsCeilingOfDecodedSamples) {
  testsupport::TempDir dir;
  writeSineWav(dir / "a440.wav", 440.0, 1.0);
  ASSERT_NO_FATAL_FAILURE(writeSilentFlac(dir / "half.flac", SamplerUnit::kMaxBankFrames / 2));
  std::filesystem::copy_file(dir / "half.flac", dir / "other-half.flac");
  auto unit = makeSampler(makePreset({{1, 69}}, {{1, "a440.wav"}}), dir.path());
  EXPECT_EQ(unit->setClassInfo(makePreset({{1, 60}, {2, 62}}, {{1, "half.flac"}, {2, "other-half.flac"}}), dir.path()),
            kAudioUnitErr_InvalidFile);
  EXPECT_EQ(unit->loadError(), "\"" + dir / "other-half.flac" + "\" would take the sound bank past " +
                                   std::to_string(SamplerUnit::kMaxBankFrames) +
                                   " frames of samples, the most a bank may hold");
  EXPECT_EQ(unit->loadedSampleCount(), 1u);
  // Either alone loads.
  EXPECT_EQ(unit->setClassInfo(makePreset({{2, 62}}, {{2, "other-half.flac"}}), dir.path()), noErr);
}

// A 16-bit mono WAV of `frames` frames at `rate`, each at half scale.
void writeShortWav(const std::string& path, double rate, size_t frames) {
  const AudioStreamBasicDescription format = makeLinearPCMFormat(rate, 1, 16, kAudioFormatFlagIsSignedInteger);
  std::unique_ptr<ExtAudioFile> file;
  ASSERT_EQ(ExtAudioFile::create(path, kAudioFileWAVEType, format, file), noErr);
  ASSERT_EQ(file->setClientDataFormat(format), noErr);
  std::vector<int16_t> samples(frames);
  for (size_t i = 0; i < frames; ++i) samples[i] = int16_t(i % 2 ? -16000 : 16000);
  AudioBufferList list{};
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {1, UInt32(frames * 2), samples.data()};
  ASSERT_EQ(file->write(UInt32(frames), list), noErr);
  ASSERT_EQ(file->close(), noErr);
}

double rms(const std::vector<float>& s, size_t from) {
  double sum = 0;
  for (size_t i = from; i < s.size(); ++i) sum += double(s[i]) * s[i];
  return s.size() > from ? std::sqrt(sum / double(s.size() - from)) : 0;
}

// The synthesiser reads a few frames past either end of what it plays: a
// sample of one or two frames, or a loop that ends at frame 2, played on
// a high note read past the sample for as long as the note lasted (a crash
// on note 127, other memory's noise below). Every such sample now renders
// the same every time, and one that does not loop falls silent after its
// own frames.
TEST(SamplerUnitSampleLoading, TinySamplesAndLoopsPlayOnlyTheirOwnFrames) {
  testsupport::TempDir dir;
  struct Case {
    size_t frames;
    int loopEnd;  // -1: no loop
  };
  const Case cases[] = {{1, -1}, {2, -1}, {3, -1}, {44100, 1}, {44100, 2}, {44100, 3}};
  for (const double rate : {8000.0, 44100.0, 384000.0}) {
    for (const Case& c : cases) {
      const std::string name = std::to_string(c.frames) + "-" + std::to_string(int(rate)) + ".wav";
      ASSERT_NO_FATAL_FAILURE(writeShortWav(dir / name, rate, c.frames));
      Value::Dictionary zone{{"waveform", 1}, {"root key", 60}, {"min key", 0}, {"max key", 127},
                             {"loop enabled", c.loopEnd >= 0}, {"loop start", 0}, {"loop end", c.loopEnd}};
      const Value layer = Value::Dictionary{{"Zones", Value::Array{zone}}, {"release", 0.05}};
      const Value preset = Value::Dictionary{{"Instrument", Value::Dictionary{{"Layers", Value::Array{layer}}}},
                                             {"file-references", Value::Dictionary{{"Sample:1", name}}}};
      for (const int note : {60, 100, 127}) {
        SCOPED_TRACE(name + " loop end " + std::to_string(c.loopEnd) + " note " + std::to_string(note));
        std::vector<float> takes[2];
        for (std::vector<float>& take : takes) {
          auto unit = makeSampler(preset, dir.path());
          ASSERT_EQ(unit->midiEvent(0x90, note, 100, 0), noErr);
          take = renderFrames(*unit, 22050);
        }
        EXPECT_EQ(takes[0], takes[1]) << "two renders of one note differ";
        // 10 ms on, -60 dBFS: what the three frames' ring-out leaves.
        if (c.loopEnd < 0) {
          EXPECT_LT(rms(takes[0], 441), 1e-3);
        }
      }
    }
  }
}

}  // namespace
}  // namespace plat::test
