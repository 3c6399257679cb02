/*
 * Tests the shared system sound service: creating sounds from audio files, playing them, reading
 * back the log of plays, and disposing of them. Each test writes short files into its own
 * temporary directory, turns them into sound ids through the fixture, and compares the log or the
 * returned status with what it expects. The service, the back end and the session outlive a test,
 * so the fixture resets them on both sides of it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "audio/AudioBackend.h"
#include "audio/AudioSession.h"
#include "audio/SystemSoundService.h"
#include "support/AudioTestSupport.h"
#include "testsupport/TempDir.h"

namespace plat::test {
namespace {

using Played = SystemSoundService::PlayedSound;

class SystemSoundServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AudioSession::shared().reset();
    ASSERT_EQ(AudioBackend::select({}), noErr);  // manual
    service_.clearPlayedSounds();
  }
  void TearDown() override {
    // The list may hold ids that a test has already disposed of; the error status returned for
    // those is ignored here.
    for (SystemSoundID id : made_) service_.disposeSystemSound(id);
    service_.clearPlayedSounds();
    AudioBackend::select({});
    AudioSession::shared().reset();
  }

  // A sound of `seconds` of a quiet ramp, in a file of the given type.
  std::string writeSound(const std::string& name, AudioFileTypeID type, UInt32 channels, double rate,
                         double seconds) {
    // The frame count is truncated before it is multiplied by the channels, so the vector holds
    // whole frames: 0.05 s at 48000 in stereo is 2400 frames, or 4800 samples.
    std::vector<float> samples(size_t(seconds * rate) * channels);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 200) / 1000.0f;
    const std::string path = dir_ / name;
    EXPECT_EQ(writeFloatFrames(path, type, Sample::Int16, channels, rate, samples), noErr);
    return path;
  }
  SystemSoundID make(const std::string& path) {
    SystemSoundID id = 0;
    EXPECT_EQ(service_.createSystemSound(path, &id), noErr) << path;
    // An id still at 0 means creation gave nothing, so there is nothing for TearDown to dispose
    // of.
    if (id) made_.push_back(id);
    return id;
  }

  SystemSoundService& service_ = SystemSoundService::shared();
  testsupport::TempDir dir_;
  std::vector<SystemSoundID> made_;
};

TEST_F(SystemSoundServiceTest, PlaysAreRecordedOnTheManualAndFileBackEnds) {
  const std::string mono = writeSound("tick.aif", kAudioFileAIFFType, 1, 44100, 0.05);
  const std::string stereo = writeSound("click.wav", kAudioFileWAVEType, 2, 48000, 0.05);
  const SystemSoundID a = make(mono);
  const SystemSoundID b = make(stereo);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);

  service_.playSystemSound(b);
  service_.playSystemSound(a);
  // The sum is larger than either id, so it matches neither, and the log checked next must show no
  // entry for it.
  service_.playSystemSound(a + b + 1000);  // names no sound
  EXPECT_EQ(service_.playedSounds(), (std::vector<Played>{{b, stereo}, {a, mono}}));

  AudioBackend file;
  file.kind = AudioBackend::Kind::File;
  ASSERT_EQ(AudioBackend::select(file), noErr) << AudioBackend::lastError();
  service_.clearPlayedSounds();
  // The sound was created under the manual back end, and its id must still play after the switch.
  service_.playSystemSound(a);
  EXPECT_EQ(service_.playedSounds(), (std::vector<Played>{{a, mono}}));
}

TEST_F(SystemSoundServiceTest, ADisposedSoundIsGoneAndItsIdIsNotGivenAgain) {
  const std::string path = writeSound("tick.wav", kAudioFileWAVEType, 1, 44100, 0.01);
  const SystemSoundID id = make(path);
  EXPECT_EQ(service_.disposeSystemSound(id), noErr);
  EXPECT_EQ(service_.disposeSystemSound(id), kAudioServicesBadSpecifierError);
  service_.playSystemSound(id);
  EXPECT_TRUE(service_.playedSounds().empty());
  // Even the same file must come back under a new id, so a stale id cannot start naming another
  // sound.
  EXPECT_NE(make(path), id);
}

TEST_F(SystemSoundServiceTest, FilesThatCannotBeSoundsAreRefusedAndLeaveTheIdAlone) {
  testsupport::writeFile(dir_ / "text.wav", "not a sound at all");
  const std::string tooLong = writeSound("long.wav", kAudioFileWAVEType, 1, 8000,
                                         SystemSoundService::kMaxSoundSeconds + 1);
  const struct {
    std::string path;
    OSStatus status;
  } cases[] = {
      {dir_ / "missing.wav", kAudio_FileNotFoundError},
      {tooLong, kAudioFileUnsupportedDataFormatError},
  };
  for (const auto& c : cases) {
    // 77 is a marker: finding it unchanged afterwards shows that a failed create did not write to
    // the output.
    SystemSoundID id = 77;
    EXPECT_EQ(service_.createSystemSound(c.path, &id), c.status) << c.path;
    EXPECT_EQ(id, 77u) << c.path;
  }
  SystemSoundID id = 77;
  EXPECT_NE(service_.createSystemSound(dir_ / "text.wav", &id), noErr);
  EXPECT_EQ(id, 77u);
  // With both a null output and a file that is too long, the parameter error is the one reported.
  EXPECT_EQ(service_.createSystemSound(tooLong, nullptr), kAudio_ParamError);
  // Just inside the limit is taken.
  EXPECT_NE(make(writeSound("long-enough.wav", kAudioFileWAVEType, 1, 8000, SystemSoundService::kMaxSoundSeconds)),
            0u);
}

}  // namespace
}  // namespace plat::test
