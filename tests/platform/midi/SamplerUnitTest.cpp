/*
 * Drives a sampler with MIDI bytes, parameters and presets and judges it largely by the sound it
 * renders: pitch by zero crossings, the frame where sound begins, and peak level. The fixture
 * writes two sines into a temporary directory, and the presets refer to them by file name.
 * Rendering is what moves a note along, so a test sends an event, renders to let it take effect,
 * and renders past the release before it measures something else on the same unit.
 */
#include "midi/SamplerUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/AudioUnitRegistry.h"
#include "support/MidiTestSupport.h"
#include "testsupport/RealTimeGuard.h"
#include "testsupport/TempDir.h"

namespace plat::test {
namespace {

// Distance of `f` from `ref` in hundredths of a semitone, positive when `f` is higher: 880 against
// 440 gives 1200 * log2(2) = 1200.
double cents(double f, double ref) { return 1200.0 * std::log2(f / ref); }

class SamplerUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whole frequencies over one second make whole periods, so the end of a sample meets its start
    // in phase when a zone loops.
    writeSineWav(dir_ / "a440.wav", 440.0, 1.0);
    writeSineWav(dir_ / "c.wav", 262.0, 1.0);
  }
  // Holds `note` for a second and measures the last half.
  double pitchOf(SamplerUnit& unit, UInt32 note) {
    EXPECT_EQ(unit.midiEvent(0x90, note, 110, 0), noErr);
    // Played an octave up, the one-second sample is used up in half a second; the zones of
    // makePreset loop, so the half that is measured still sounds.
    const std::vector<float> s = renderFrames(unit, 44100);
    EXPECT_EQ(unit.midiEvent(0x80, note, 0, 0), noErr);
    // 4096 frames are about 93 ms, past the 50 ms release, so this note does not leak into the
    // next measurement on the same unit.
    renderFrames(unit, 4096);
    return zeroCrossingFrequency({s.begin() + 22050, s.end()}, 44100);
  }
  testsupport::TempDir dir_;
};

TEST_F(SamplerUnitTest, PlaysTheSampleTransposedAndTuned) {
  // The key ranges meet without overlapping: keys 40 to 63 play the 262 Hz sine from root 60, keys
  // 64 to 90 the 440 Hz sine from root 69. Note 48 is thus twelve semitones below its root and
  // sounds at 131 Hz.
  Value preset = makePreset({{1, 69, 64, 90}, {2, 60, 40, 63}}, {{1, "a440.wav"}, {2, "c.wav"}});
  auto unit = makeSampler(preset, dir_.path());
  struct Case {
    UInt32 note;
    float coarse, fine;
    double hz;
  };
  // Coarse tuning counts semitones and fine tuning cents, and they add up: note 69 with 1 and 99
  // is 199 cents up, 440 * 2^(199/1200) = 493.598 Hz.
  const Case cases[] = {
      {69, 0, 0, 440.0},    {81, 0, 0, 880.0},           {60, 0, 0, 262.0},  {48, 0, 0, 131.0},
      {69, 0, 23.45f, 446}, {69, 0, 7.85f, 442},       {69, -1, -0.0198f, 415.3}, {69, 0, -39.8f, 430.0},
      {81, 0, 0.3f, 880.1524}, {69, 1, 99.0f, 493.5981},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(unit->setParameter(kAUSamplerParam_CoarseTuning, Scope::Global, 0, c.coarse), noErr);
    ASSERT_EQ(unit->setParameter(kAUSamplerParam_FineTuning, Scope::Global, 0, c.fine), noErr);
    // Fractions of a cent included.
    EXPECT_NEAR(cents(pitchOf(*unit, c.note), c.hz), 0.0, 0.05) << c.note << " " << c.coarse << " " << c.fine;
  }
}

TEST_F(SamplerUnitTest, PitchBendMovesTheSoundingNote) {
  auto unit = makeSampler(makePreset({{1, 69}}, {{1, "a440.wav"}}), dir_.path());
  ASSERT_EQ(unit->midiEvent(0x90, 69, 110, 0), noErr);
  // High byte 74: 10/64 of the two-semitone range up.
  ASSERT_EQ(unit->midiEvent(0xE0, 0, 74, 0), noErr);
  const std::vector<float> s = renderFrames(*unit, 44100);
  // The bend is (74 - 64) / 64 of 200 cents, which is 31.25. The note started before the bend, so
  // this shows a sounding note being moved.
  EXPECT_NEAR(cents(zeroCrossingFrequency({s.begin() + 22050, s.end()}, 44100), 440.0), 31.25, 0.5);
}

TEST_F(SamplerUnitTest, NoteStartsAtItsFrameAndEndsWithItsRelease) {
  auto unit = makeSampler(makePreset({{1, 69}}, {{1, "a440.wav"}}), dir_.path());
  ASSERT_EQ(unit->midiEvent(0x90, 69, 100, 320), noErr);
  // The block spans the start at frame 320. The sine's first sample is sin 0 = 0, so frame 321 is
  // the first that can be heard even at the tiny threshold.
  std::vector<float> s = renderFrames(*unit, 512);
  // Silent before its frame, sounding within the 1 ms attack after it.
  EXPECT_EQ(firstSound(s, 1e-7f), 320u + 1);
  // 44 frames are 1 ms at 44.1 kHz, rounded down.
  EXPECT_LT(firstSound(s, 1e-3f), 320u + 44);
  s = renderFrames(*unit, 4096);
  // The block may begin near a zero crossing of the sine, so a few quiet frames are allowed.
  EXPECT_LT(firstSound(s), 10u);
  // Velocity 0 is a note off; after the 50 ms release all is quiet.
  ASSERT_EQ(unit->midiEvent(0x90, 69, 0, 0), noErr);
  // 8820 frames are 200 ms, four times the release.
  renderFrames(*unit, 44100 / 5);
  s = renderFrames(*unit, 2048);
  EXPECT_EQ(firstSound(s, 1e-4f), s.size());
}

TEST_F(SamplerUnitTest, ALinearPresetsLoudnessFollowsTheVelocity) {
  // Peak of one note at the given velocity. The first 4096 frames are left out to pass the attack,
  // and a second is rendered after the note off, so that the next call on the same unit starts
  // from silence.
  const auto peakAt = [](SamplerUnit& unit, UInt32 velocity) {
    EXPECT_EQ(unit.midiEvent(0x90, 69, velocity, 0), noErr);
    const std::vector<float> s = renderFrames(unit, 8192);
    EXPECT_EQ(unit.midiEvent(0x80, 69, 0, 0), noErr);
    renderFrames(unit, 44100);
    float peak = 0;
    for (size_t i = 4096; i < s.size(); ++i) peak = std::max(peak, std::fabs(s[i]));
    return peak;
  };
  for (const bool linear : {false, true}) {
    Value preset = makePreset({{1, 69}}, {{1, "a440.wav"}});
    if (linear) {
      Value instrument = preset["Instrument"];
      instrument.set("velocity curve", "linear");
      preset.set("Instrument", std::move(instrument));
    }
    auto unit = makeSampler(preset, dir_.path());
    const float full = peakAt(*unit, 127);
    // The full-velocity peak is the divisor below, so a silent unit has to stop the test here.
    ASSERT_GT(full, 0.1f);
    for (const UInt32 velocity : {100u, 64u, 25u}) {
      const double share = velocity / 127.0;
      // Without the curve entry loudness goes with the square of the velocity: velocity 64 gives
      // 0.504 of the full peak when linear and 0.254 otherwise.
      EXPECT_NEAR(peakAt(*unit, velocity) / full, linear ? share : share * share, 0.02) << linear << " " << velocity;
    }
  }
}

TEST_F(SamplerUnitTest, ZonesWithoutTheirSampleAreSkipped) {
  // Waveform 3 has no file reference: its key stays silent and nothing is read for it.
  auto unit = makeSampler(makePreset({{1, 69}, {2, 60}, {3, 62}}, {{1, "a440.wav"}, {2, "c.wav"}}), dir_.path());
  EXPECT_EQ(unit->loadedSampleCount(), 2u);
  // The key without a sample is tried first, while no other note sounds; after note 60 the output
  // would not be silent.
  ASSERT_EQ(unit->midiEvent(0x90, 62, 100, 0), noErr);
  std::vector<float> s = renderFrames(*unit, 2048);
  EXPECT_EQ(firstSound(s), s.size());
  ASSERT_EQ(unit->midiEvent(0x90, 60, 100, 0), noErr);
  s = renderFrames(*unit, 2048);
  EXPECT_LT(firstSound(s), s.size());
}

TEST_F(SamplerUnitTest, BadPresetsAreRefusedWithTheReasonAndTheOldOneStays) {
  auto unit = makeSampler(makePreset({{1, 69}}, {{1, "a440.wav"}}), dir_.path());
  const struct {
    Value preset;
    OSStatus status;
    std::string reason;
  } cases[] = {
      {Value("sampler"), kAudioUnitErr_InvalidPropertyValue, "not a sampler preset"},
      {makePreset({{1, 69}}, {{1, "missing.wav"}}), kAudioUnitErr_InvalidFile, dir_ / "missing.wav"},
      // Every zone thinned out, or none at all: it would play nothing.
      {makePreset({{1, 69}, {2, 60}}, {}), kAudioUnitErr_InvalidPropertyValue, "no zone with a sample"},
      {makePreset({}, {{1, "a440.wav"}}), kAudioUnitErr_InvalidPropertyValue, "no zone with a sample"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unit->setClassInfo(c.preset, dir_.path()), c.status) << c.reason;
    EXPECT_NE(unit->loadError().find(c.reason), std::string::npos) << unit->loadError();
  }
  // The refused presets must have changed nothing: one sample is still loaded, and the note at the
  // end still sounds on the same unit.
  EXPECT_EQ(unit->loadedSampleCount(), 1u);
  // 0x12 lacks the high bit that marks a MIDI status byte, and note 128 is past the seven-bit
  // range of 0 to 127.
  EXPECT_EQ(unit->midiEvent(0x12, 69, 100, 0), kAudio_ParamError);
  EXPECT_EQ(unit->midiEvent(0x90, 128, 100, 0), kAudio_ParamError);
  EXPECT_EQ(unit->setParameter(903, Scope::Global, 0, 1), kAudioUnitErr_InvalidParameter);
  ASSERT_EQ(unit->midiEvent(0x90, 69, 100, 0), noErr);
  const std::vector<float> s = renderFrames(*unit, 1024);
  EXPECT_LT(firstSound(s), s.size());
}

// A sample is read once however its file is named: as written, through
// "." and "..", from the root, or through a link. Each name's zone plays it.
TEST_F(SamplerUnitTest, OneFileNamedManyWaysIsReadOnce) {
  // The directory has to exist, or the system could not resolve "sub/../a440.wav".
  std::filesystem::create_directory(dir_ / "sub");
  std::filesystem::create_symlink(dir_ / "a440.wav", dir_ / "alias.wav");
  const std::vector<std::string> names = {"a440.wav", "./a440.wav", "sub/../a440.wav", dir_ / "a440.wav", "alias.wav"};
  std::vector<ZoneSpec> zones;
  std::vector<std::pair<int, std::string>> files;
  for (size_t i = 0; i < names.size(); ++i) {
    // Keys 60, 62, 64, 66 and 68: with no range given a zone answers to its root key alone, so
    // each note tests one spelling of the name.
    const int key = 60 + 2 * static_cast<int>(i);
    zones.push_back({static_cast<int>(i) + 1, key});
    files.emplace_back(static_cast<int>(i) + 1, names[i]);
  }
  auto unit = makeSampler(makePreset(zones, files), dir_.path());
  EXPECT_EQ(unit->loadedSampleCount(), 1u);
  // Each zone's root key sounds the file as it is.
  for (const ZoneSpec& z : zones) EXPECT_NEAR(cents(pitchOf(*unit, z.rootKey), 440.0), 0.0, 0.5) << z.rootKey;
  // Another file of the same content is another sample.
  std::filesystem::copy_file(dir_ / "a440.wav", dir_ / "copy.wav");
  ASSERT_EQ(unit->setClassInfo(makePreset({{1, 69}, {2, 70}}, {{1, "a440.wav"}, {2, "copy.wav"}}), dir_.path()), noErr);
  EXPECT_EQ(unit->loadedSampleCount(), 2u);
}

TEST_F(SamplerUnitTest, ANewPresetReplacesTheSoundingOne) {
  auto unit = makeSampler(makePreset({{1, 69}}, {{1, "a440.wav"}}), dir_.path());
  // Both presets answer to note 69, so the pitch tells which one is in force: 440 Hz for the old,
  // 262 Hz for the new.
  ASSERT_EQ(unit->setClassInfo(makePreset({{2, 69}}, {{2, "c.wav"}}), dir_.path()), noErr);
  ASSERT_EQ(unit->midiEvent(0x90, 69, 100, 0), noErr);
  const std::vector<float> s = renderFrames(*unit, 44100);
  // The c sample, played at its own root key 69: its own frequency.
  EXPECT_NEAR(cents(zeroCrossingFrequency({s.begin() + 22050, s.end()}, 44100), 262.0), 0.0, 0.5);
}

TEST_F(SamplerUnitTest, RenderingNeitherAllocatesNorLocks) {
  auto unit = makeSampler(makePreset({{1, 69}, {2, 60}}, {{1, "a440.wav"}, {2, "c.wav"}}), dir_.path());
  ASSERT_EQ(unit->renderThreadMIDIEvent(0x90, 69, 100, 0), noErr);
  // The unit, its first note and the output buffer are set up before the guard exists, so that
  // their allocations stay outside the guarded stretch.
  std::vector<float> out(512);
  AudioBufferList list{};
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {1, 512 * 4, out.data()};
  AudioUnitRenderActionFlags flags = 0;
  AudioTimeStamp ts{};
  testsupport::RealTimeGuard guard;
  for (int cycle = 0; cycle < 20; ++cycle) {
    // Even cycles start note 60 and odd ones end it, at frame 100 of the block; the bend at frame
    // 200 climbs from the centre, 64, to 83. Note handling, bending and tuning are thus under the
    // guard together with rendering.
    unit->renderThreadMIDIEvent(cycle % 2 ? 0x80 : 0x90, 60, 90, 100);
    unit->renderThreadMIDIEvent(0xE0, 0, 64 + cycle, 200);
    unit->setParameter(kAUSamplerParam_FineTuning, Scope::Global, 0, float(cycle));
    unit->render(&flags, &ts, 0, 512, &list);
  }
  // Disarming comes first, so that the checks themselves run outside the guarded stretch.
  guard.disarm();
  EXPECT_EQ(guard.counts().allocations, 0u);
  EXPECT_EQ(guard.counts().frees, 0u);
  EXPECT_EQ(guard.counts().locks, 0u);
}

TEST_F(SamplerUnitTest, RegisteredUnderTheSamplerDescription) {
  // The type is registered before a unit is asked for by its description; the cast then shows that
  // the description yields this class and not just some unit.
  registerSamplerUnitType();
  auto unit = makeAudioUnit(
      {kAudioUnitType_MusicDevice, kAudioUnitSubType_Sampler, kAudioUnitManufacturer_System, 0, 0});
  EXPECT_NE(dynamic_cast<SamplerUnit*>(unit.get()), nullptr);
}

}  // namespace
}  // namespace plat::test
