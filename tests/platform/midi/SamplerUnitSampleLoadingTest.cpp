#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace plat::test
