/*
 * Tests the engine that plays a piano and a drum sampler through one audio graph and also drives a
 * music player over a sequence. Sound is checked by rendering from a manual device, presets by the
 * number of samples a unit holds, and playback by setting the player's time and calling tick() by
 * hand. The engine starts its graph when constructed, so the device has to be selected before
 * that. Bar changes arrive as notifications, which the fixture counts.
 */
#include "tuner/KOVLiteSoundEngine.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "midi/MusicPlayer.h"
#include "midi/MusicSequence.h"
#include "midi/SamplerUnit.h"
#include "support/ManualStereo.h"
#include "support/Tones.h"

namespace {

class KOVLiteSoundEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = tones::selectManualStereoDevice();
    ASSERT_TRUE(device_);
    engine_ = std::make_unique<KOVLiteSoundEngine>();
    // No sender is given, so the count takes in bar changes from any object.
    barChanges_ = plat::NotificationCenter::defaultCenter().addObserverForName(
        kBarChanged, nullptr, [this](const plat::Notification&) { ++bars_; });
  }
  void TearDown() override {
    // The callback writes to this fixture, so it is removed before the engine and the fixture go
    // away.
    plat::NotificationCenter::defaultCenter().removeObserver(barChanges_);
    engine_.reset();
    tones::deselectManualStereoDevice();
  }
  std::vector<float> pump(size_t frames) { return tones::renderLeft(*device_, frames, 512); }
  std::string sinePreset() const { return plat::Bundle::mainBundle().pathForResource("sinwave", "aupreset"); }

  std::shared_ptr<plat::ManualAudioDevice> device_;
  std::unique_ptr<KOVLiteSoundEngine> engine_;
  plat::NotificationCenter::Token barChanges_;
  int bars_ = 0;
};

TEST_F(KOVLiteSoundEngineTest, ItsGraphPlaysThePianoAndTheDrums) {
  ASSERT_TRUE(engine_->isPlaying());
  EXPECT_GT(tones::samplesIn(engine_->samplerUnit()), 0u);
  EXPECT_GT(tones::samplesIn(engine_->samplerUnitDrum()), 0u);
  engine_->playNoteOn(57, 110);
  const std::vector<float> s = pump(44100);
  engine_->playNoteOff(57);
  // Note 57 is 220 Hz at a concert pitch of 440; the first 11025 frames are skipped so that the
  // attack does not disturb the detection.
  EXPECT_NEAR(tones::centsBetween(tones::detectedFrequency(s, 11025, s.size()), 220.0), 0.0, 5.0);
  engine_->stopAUGraph();
  EXPECT_FALSE(engine_->isPlaying());
}

TEST_F(KOVLiteSoundEngineTest, PresetsFromTheBankAndFromProgramChanges) {
  // The sample count stands for the preset: the bank's own count is kept to recognise it later,
  // and the sine preset has exactly one sample.
  const size_t piano = tones::samplesIn(engine_->samplerUnit());
  ASSERT_EQ(engine_->loadFromPresetURL(sinePreset(), engine_->samplerUnit()), noErr);
  ASSERT_EQ(tones::samplesIn(engine_->samplerUnit()), 1u);
  // A failed load returns an error and leaves the sine in place, as the count after the next call
  // shows.
  EXPECT_NE(engine_->loadFromPresetURL("/no/such/file.aupreset", engine_->samplerUnit()), noErr);
  engine_->setupSampler(200);  // a negative preset loads nothing
  EXPECT_EQ(tones::samplesIn(engine_->samplerUnit()), 1u);

  plat::MusicTrack track;
  // The status byte holds the channel in its low half: 193 is a program change on channel 1, 192
  // one on channel 0.
  track.newMIDIChannelEvent(0, {193, 7, 0});  // another channel: logged only
  engine_->iterate(track);
  EXPECT_EQ(engine_->presetNumber(), 0);
  EXPECT_EQ(tones::samplesIn(engine_->samplerUnit()), 1u);
  // The program change on channel 0 sets preset 5 and loads the bank over the sine. The tempo and
  // note events are there to show that iterate() passes over other kinds of event.
  track.newMIDIChannelEvent(1, {192, 5, 0});
  track.newExtendedTempoEvent(0, 90);
  track.newMIDINoteEvent(2, {0, 60, 100, 0, 1});
  engine_->iterate(track);
  EXPECT_EQ(engine_->presetNumber(), 5);
  EXPECT_EQ(tones::samplesIn(engine_->samplerUnit()), piano);  // reloaded
}

// Covers a whole playback: routing of the tracks, the bar and beat at given times, stopping and
// starting again, and the final cleanup.
TEST_F(KOVLiteSoundEngineTest, TrackOneGoesToTheDrumsAndTheBarIsFollowed) {
  auto sequence = std::make_shared<plat::MusicSequence>();
  for (int i = 0; i < 3; ++i) sequence->newTrack()->newMIDINoteEvent(0.5, {0, uint8_t(60 + i), 100, 0, 1});
  auto player = std::make_shared<plat::MusicPlayer>();
  engine_->playMIDI(player, sequence);
  EXPECT_EQ(sequence->auGraph(), engine_->processingGraph());
  EXPECT_EQ(sequence->track(0)->destNode(), 0);
  // Routing goes by index: the second track gets the drum node and the others stay at node 0.
  EXPECT_EQ(sequence->track(1)->destNode(), engine_->samplerNodeDrum());
  EXPECT_EQ(sequence->track(2)->destNode(), 0);
  EXPECT_TRUE(player->isPlaying());
  // No bar is known until the first tick.
  EXPECT_EQ(engine_->currentBar(), -1);

  // Four beats make a bar, counted from 0: at 9.7 the bar is 2 and the beat 9 - 8 = 1, at 12.0
  // they are 3 and 0. A notification is posted when the bar differs from the last one seen, so the
  // jump from -1 to 2 posts once and 9.9 posts nothing.
  const struct {
    double time;
    int32_t bar, beat;
    int posted;
  } steps[] = {{9.7, 2, 1, 1}, {9.9, 2, 1, 1}, {12.0, 3, 0, 2}, {12.5, 3, 0, 2}};
  for (const auto& s : steps) {
    ASSERT_EQ(player->setTime(s.time), noErr);
    engine_->tick();
    EXPECT_EQ(engine_->currentBar(), s.bar) << s.time;
    EXPECT_EQ(engine_->currentBeat(), s.beat) << s.time;
    EXPECT_EQ(bars_, s.posted) << s.time;
  }
  engine_->loadNext(4);
  engine_->loadNext(5);
  // A pending request is kept: the second loadNext() does not replace the first.
  EXPECT_EQ(engine_->nextBar(), 4);

  engine_->stopPlayintMIDIFile();
  EXPECT_FALSE(player->isPlaying());
  engine_->playMIDIFile();
  EXPECT_EQ(player->time(), 28.0);
  // The test still holds the player and the sequence, so it can see that cleanup empties the
  // sequence itself besides dropping the engine's own references.
  engine_->cleanup();
  EXPECT_EQ(sequence->trackCount(), 0u);
  EXPECT_EQ(engine_->musicPlayer(), nullptr);
  EXPECT_EQ(engine_->processingGraph(), nullptr);
  engine_->playNoteOn(60, 100);  // no graph: reported, nothing else
}

}  // namespace
