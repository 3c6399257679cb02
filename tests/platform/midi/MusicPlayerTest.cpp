/*
 * Drives a MusicPlayer through a real AudioGraph whose output is pulled by hand, so playing time
 * advances only when a test asks for frames and each onset can be checked to the exact frame. The
 * fixture selects the manual back end, build() wires one music device into the output unit and
 * starts the graph, and pump() renders. A recording device stands in for the synthesiser where the
 * MIDI messages matter; the sampler is used where the sound or the render thread's behaviour does.
 * build() must come before a player is started.
 */
#include "midi/MusicPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio/AudioBackend.h"
#include "audio/AudioGraph.h"
#include "audio/AudioSession.h"
#include "audio/AudioUnitRegistry.h"
#include "midi/MusicDevice.h"
#include "midi/SamplerUnit.h"
#include "support/MidiTestSupport.h"
#include "testsupport/RealTimeGuard.h"
#include "testsupport/TempDir.h"

namespace plat::test {
namespace {

// A music device that writes down what it is sent, with the absolute frame.
class RecordingDevice final : public MusicDevice {
 public:
  struct Heard {
    uint8_t status, data1;
    uint64_t frame;
    bool operator==(const Heard&) const = default;
  };
  // Room is reserved up front so that push_back during a render need not grow the vector for the
  // first 4096 messages; clear() keeps that capacity between cases.
  explicit RecordingDevice(const AudioComponentDescription& d) : MusicDevice(d, 0, 1) { heard.reserve(4096); }
  OSStatus midiEvent(UInt32 status, UInt32 data1, UInt32, UInt32 offset) override {
    // rendered is still the first frame of the coming slice here, so adding the offset gives an
    // absolute frame: offset 68 in the slice that starts at 22016 is frame 22084.
    heard.push_back({uint8_t(status), uint8_t(data1), rendered + offset});
    return noErr;
  }
  OSStatus renderThreadMIDIEvent(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset) override {
    // Both ways of sending MIDI end in the same list, so the tests need not know which one the
    // player takes.
    return midiEvent(status, data1, data2, offset);
  }
  std::vector<Heard> noteOns() const {
    std::vector<Heard> on;
    // The mask drops the channel. Velocity is not recorded, so a note on of velocity 0 would count
    // as an onset too.
    std::copy_if(heard.begin(), heard.end(), std::back_inserter(on), [](const Heard& h) { return (h.status & 0xF0) == 0x90; });
    return on;
  }
  std::vector<Heard> heard;
  // Runs on for the life of the unit and is never set back; a test that starts playing later must
  // subtract the value it had then.
  uint64_t rendered = 0;

 protected:
  OSStatus renderOutput(const RenderState&, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                        AudioBufferList* data) override {
    // Each buffer is treated as one channel of floats, which fits the format build() sets.
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) std::fill_n(static_cast<float*>(data->mBuffers[b].mData), frames, 0.0f);
    // Moved on only after the slice is done, since messages for the slice are dated from its first
    // frame.
    rendered += frames;
    return noErr;
  }
};

constexpr AudioComponentDescription kRecorder{kAudioUnitType_MusicDevice, plat_fourCC("recd"), plat_fourCC("zelv"), 0, 0};
constexpr AudioComponentDescription kIO{kAudioUnitType_Output, kAudioUnitSubType_RemoteIO, kAudioUnitManufacturer_System, 0, 0};

// A running graph on the manual back end: I/O ← one music device.
class MusicPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerAudioUnitType(kRecorder.componentType, kRecorder.componentSubType, kRecorder.componentManufacturer,
                          [](const AudioComponentDescription& d) { return std::make_unique<RecordingDevice>(d); });
    registerSamplerUnitType();
    AudioSession::shared().reset();
    // At 44100 frames a second, a beat at 120 bpm is 22050 frames; the expected onsets below rest
    // on this rate.
    device_ = std::make_shared<ManualAudioDevice>(44100.0, 1, 2);
    AudioBackend backend;
    backend.manual = device_;
    ASSERT_EQ(AudioBackend::select(backend), noErr);
  }
  void TearDown() override { AudioSession::shared().reset(); }

  // Builds source → I/O and leaves the graph running. Callers cast the result to the class
  // registered for `source`, so the two must match. Checks are EXPECT_ because ASSERT_ works only
  // in functions that return void.
  AudioUnit* build(const AudioComponentDescription& source) {
    AUNode io = 0;
    AudioUnit* ioUnit = nullptr;
    AudioUnit* unit = nullptr;
    EXPECT_EQ(graph_.addNode(kIO, &io), noErr);
    EXPECT_EQ(graph_.addNode(source, &node_), noErr);
    EXPECT_EQ(graph_.open(), noErr);
    EXPECT_EQ(graph_.nodeInfo(io, nullptr, &ioUnit), noErr);
    EXPECT_EQ(graph_.nodeInfo(node_, nullptr, &unit), noErr);
    // Both ends of the connection get the same two-channel format, before initialize().
    EXPECT_EQ(unit->setStreamFormat(Scope::Output, 0, floatFormat(2)), noErr);
    EXPECT_EQ(ioUnit->setStreamFormat(Scope::Input, 0, floatFormat(2)), noErr);
    EXPECT_EQ(graph_.connectNodeInput(node_, 0, io, 0), noErr);
    EXPECT_EQ(graph_.initialize(), noErr);
    EXPECT_EQ(graph_.start(), noErr);
    return unit;
  }
  // Renders whole cycles of 512 and returns the left channel, so the length is rounded up:
  // pump(44100) runs 87 cycles, 44544 frames.
  std::vector<float> pump(size_t frames) {
    std::vector<float> left;
    std::vector<std::vector<float>> out;
    for (size_t done = 0; done < frames; done += 512) {
      EXPECT_EQ(device_->renderCycle(512, {}, &out), noErr);
      left.insert(left.end(), out[0].begin(), out[0].end());
    }
    return left;
  }

  std::shared_ptr<ManualAudioDevice> device_;
  // Declared after device_, so it is destroyed first, while the device still exists.
  AudioGraph graph_;
  AUNode node_ = 0;
};

TEST_F(MusicPlayerTest, EventsLandOnTheirFrames) {
  struct Case {
    const char* name;
    double bpm, rate, startBeat, loop;
    bool mute, soloOther;
    // Frames from the player's start. In the 3-beat loop the note falls on beats 2, 5 and 8, that
    // is 1, 2.5 and 4 s; the next, at 5.5 s, is past the 200192 frames pumped.
    std::vector<uint64_t> onsets;
  };
  // A note at beat 2 (0.5 beats long) on track 0; track 1 holds nothing.
  const Case cases[] = {
      {"120 bpm", 120, 1, 0, 0, false, false, {44100}},
      {"60 bpm", 60, 1, 0, 0, false, false, {88200}},
      {"play rate 2", 120, 2, 0, 0, false, false, {22050}},
      {"from beat 1", 120, 1, 1, 0, false, false, {22050}},
      {"3-beat loop", 120, 1, 0, 3, false, false, {44100, 110250, 176400}},
      {"muted", 120, 1, 0, 0, true, false, {}},
      {"another track solo", 120, 1, 0, 0, false, true, {}},
  };
  auto* recorder = static_cast<RecordingDevice*>(build(kRecorder));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MusicSequence seq;
    seq.setAUGraph(&graph_);
    seq.tempoTrack().newExtendedTempoEvent(0, c.bpm);
    MusicTrack* track = seq.newTrack();
    track->newMIDINoteEvent(2, {0, 60, 100, 0, 0.5f});
    // With a loop count of 0 the loop goes on without end; a duration of 0 means no loop.
    track->setLoopInfo({c.loop, 0});
    track->setMute(c.mute);
    seq.newTrack()->setSolo(c.soloOther);
    // Declared after the sequence so that it goes first: it is handed only a pointer to it.
    MusicPlayer player;
    ASSERT_EQ(player.setSequence(&seq), noErr);
    ASSERT_EQ(player.setPlayRateScalar(c.rate), noErr);
    ASSERT_EQ(player.setTime(c.startBeat), noErr);
    recorder->heard.clear();
    // Nothing renders between this reading and start(), so it is the frame of the player's
    // starting beat.
    const uint64_t start = recorder->rendered;
    ASSERT_EQ(player.start(), noErr);
    pump(200000);
    std::vector<uint64_t> onsets;
    for (const auto& h : recorder->noteOns()) onsets.push_back(h.frame - start);
    EXPECT_EQ(onsets, c.onsets);
    ASSERT_EQ(player.stop(), noErr);
    pump(512);
  }
}

TEST_F(MusicPlayerTest, NotesEndAndStopSilencesWhatSounds) {
  auto* recorder = static_cast<RecordingDevice*>(build(kRecorder));
  MusicSequence seq;
  seq.setAUGraph(&graph_);
  MusicTrack* track = seq.newTrack();
  track->newMIDINoteEvent(0, {0, 60, 100, 0, 0.5f});  // 0.25 s
  track->newMIDINoteEvent(1, {0, 62, 100, 0, 8});
  MusicPlayer player;
  ASSERT_EQ(player.setSequence(&seq), noErr);
  ASSERT_EQ(player.start(), noErr);
  EXPECT_TRUE(player.isPlaying());
  pump(44100);
  // No tempo was set, so 120 bpm holds, 2 beats a second. The tolerance is one cycle in beats, as
  // pump() overshoots by up to that much.
  EXPECT_NEAR(player.time(), 2.0, 512 * 2.0 / 44100);
  ASSERT_EQ(player.stop(), noErr);
  // One cycle more, so that what the stop sends has reached the recorder before the count. The
  // second note would have ended at beat 9, so its own note off is not among the four.
  pump(512);
  using H = RecordingDevice::Heard;
  ASSERT_EQ(recorder->heard.size(), 4u);
  EXPECT_EQ(recorder->heard[0], (H{0x90, 60, 0}));
  EXPECT_EQ(recorder->heard[1], (H{0x80, 60, 11025}));
  EXPECT_EQ(recorder->heard[2], (H{0x90, 62, 22050}));
  EXPECT_EQ(recorder->heard[3].status, 0xB0);  // all notes off
  EXPECT_EQ(recorder->heard[3].data1, 123);
  // Start resumes where it stopped.
  const double at = player.time();
  ASSERT_EQ(player.start(), noErr);
  pump(512);
  EXPECT_GT(player.time(), at);
}

TEST_F(MusicPlayerTest, PlayingASamplerNeitherAllocatesNorLocks) {
  testsupport::TempDir dir;
  writeSineWav(dir / "a.wav", 440.0, 1.0);
  auto* sampler = static_cast<SamplerUnit*>(
      build({kAudioUnitType_MusicDevice, kAudioUnitSubType_Sampler, kAudioUnitManufacturer_System, 0, 0}));
  ASSERT_EQ(sampler->setClassInfo(makePreset({{1, 69, 0, 127}}, {{1, "a.wav"}}), dir.path()), noErr);
  MusicSequence seq;
  seq.setAUGraph(&graph_);
  seq.tempoTrack().newExtendedTempoEvent(0, 480);
  MusicTrack* track = seq.newTrack();
  // Notes of 0.75 beats every half beat overlap, so voices start while others still sound.
  for (int k = 0; k < 32; ++k) track->newMIDINoteEvent(k * 0.5, {0, uint8_t(50 + k), 100, 0, 0.75f});
  track->newMIDIChannelEvent(3, {0xE0, 0, 70});
  track->setLoopInfo({8, 0});
  MusicPlayer player;
  ASSERT_EQ(player.setSequence(&seq), noErr);
  ASSERT_EQ(player.start(), noErr);
  std::vector<std::vector<float>> out;
  ASSERT_EQ(device_->renderCycle(512, {}, &out), noErr);  // sizes `out`
  testsupport::RealTimeGuard guard;
  // Between the guard and disarm() only rendering runs; a test macro here could add allocations of
  // its own to the counts.
  for (int cycle = 0; cycle < 200; ++cycle) device_->renderCycle(512, {}, &out);
  guard.disarm();
  EXPECT_EQ(guard.counts().allocations, 0u);
  EXPECT_EQ(guard.counts().frees, 0u);
  EXPECT_EQ(guard.counts().locks, 0u);
  // The 201 cycles are 102912 frames, 2.33 s; at 480 bpm that is about beat 18.7.
  EXPECT_GT(player.time(), 16.0);  // looped
}

TEST_F(MusicPlayerTest, WithoutAGraphOrSequenceNothingStarts) {
  MusicPlayer player;
  EXPECT_EQ(player.start(), kAudioToolboxErr_NoSequence);
  MusicSequence seq;
  ASSERT_EQ(player.setSequence(&seq), noErr);
  // A sequence with no graph set gives the same error as no sequence at all.
  EXPECT_EQ(player.start(), kAudioToolboxErr_NoSequence);
  EXPECT_FALSE(player.isPlaying());
  EXPECT_EQ(player.setPlayRateScalar(0), kAudio_ParamError);
  EXPECT_EQ(player.setTime(-1), kAudio_ParamError);
}

TEST_F(MusicPlayerTest, PlaysASamplerInTheGraph) {
  testsupport::TempDir dir;
  writeSineWav(dir / "a.wav", 440.0, 1.0);
  auto* sampler = static_cast<SamplerUnit*>(
      build({kAudioUnitType_MusicDevice, kAudioUnitSubType_Sampler, kAudioUnitManufacturer_System, 0, 0}));
  ASSERT_EQ(sampler->setClassInfo(makePreset({{1, 69, 0, 127}}, {{1, "a.wav"}}), dir.path()), noErr);
  MusicSequence seq;
  seq.setAUGraph(&graph_);
  // Beat 1 at the default 120 bpm is frame 22050, and four beats hold the note to 2.5 s, past the
  // end of what is pumped.
  seq.newTrack()->newMIDINoteEvent(1, {0, 69, 110, 0, 4});
  MusicPlayer player;
  ASSERT_EQ(player.setSequence(&seq), noErr);
  ASSERT_EQ(player.start(), noErr);
  const std::vector<float> s = pump(44100);
  // At the synthesiser's next 64-frame block.
  EXPECT_GE(firstSound(s, 1e-7f), 22050u);
  EXPECT_LE(firstSound(s, 1e-7f), 22050u + 65);
  // Measured from 0.75 s, a quarter second into the note, to keep its onset out. Note 69 is the
  // key in the preset's zone, so the 440 Hz file plays at its own pitch.
  EXPECT_NEAR(zeroCrossingFrequency({s.begin() + 33075, s.end()}, 44100), 440.0, 0.3);
}

}  // namespace
}  // namespace plat::test
