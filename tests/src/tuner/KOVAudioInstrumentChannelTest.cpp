/*
 * Drives instrument channels through a real audio controller on a manually pumped stereo device,
 * and checks them in two ways. Tuning and graph recovery are judged by the pitch of rendered
 * audio; timing, clamping and stopping by the MIDI messages that a recorder unit logs in the
 * sampler's place. Delayed notes need the current run loop to run, while audio needs the device to
 * be pumped. The concert pitch, the registered sampler type and the selected device are shared by
 * the process, so the fixture restores them after each test.
 */
#include "tuner/KOVAudioInstrumentChannel.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioUnitChannel.h"
#include "tuner/KOVSamplerPreset.h"
#include "tuner/KOVTunerSettings.h"
#include "audio/AudioBackend.h"
#include "audio/AudioUnitRegistry.h"
#include "audio/ToneGeneratorUnit.h"
#include "foundation/RunLoop.h"
#include "midi/MusicDevice.h"
#include "midi/SamplerUnit.h"
#include "sys/HostTime.h"
#include "support/ManualStereo.h"
#include "support/NoteRecorder.h"
#include "support/Tones.h"

namespace {

using tones::NoteRecorder;

// Owns the device and the controller; channels made through it are valid just as long as the
// controller lives, so tests keep them as locals that do not outlast the body.
class KOVAudioInstrumentChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = tones::selectManualStereoDevice();
    ASSERT_TRUE(device_);
    KOVTunerSettings::sharedTunerSettings().setA4(440.0f);
    // The device is selected first, so that the controller is built on the manual one.
    controller_ = std::make_unique<AGAudioController>(AGAudioController::nonInterleaved16BitStereoAudioDescription(), false);
  }
  void TearDown() override {
    // The controller goes before the device is deselected, since it still uses it.
    controller_.reset();
    KOVTunerSettings::sharedTunerSettings().setA4(440.0f);
    // Some tests register another unit under the sampler's description; this puts the real one
    // back for the next test.
    plat::registerSamplerUnitType();
    tones::deselectManualStereoDevice();
  }
  // Uses the bank name as both arguments and joins the channel to the controller, without which
  // its sound would not reach the device. EXPECT is used because ASSERT cannot leave a function
  // that returns a value; the result may therefore be null.
  std::shared_ptr<KOVAudioInstrumentChannel> make(const std::string& bank) {
    auto channel = KOVAudioInstrumentChannel::newKOVAudioInstrumentChannel(bank, bank, *controller_);
    EXPECT_NE(channel, nullptr);
    if (channel) controller_->addChannels({channel->channel()});
    return channel;
  }
  std::vector<float> pump(size_t frames) { return tones::renderLeft(*device_, frames, 512); }
  // Plays a note, renders 44100 frames and returns how far the detected pitch lies from
  // expectedHz, in cents. The controller must be running. The first 11025 frames are left out of
  // the measurement to skip the attack, and 8192 more are rendered after the note off so that its
  // release does not leak into the next call.
  double centsOfNote(KOVAudioInstrumentChannel& channel, uint32_t note, double expectedHz) {
    channel.playNoteOn(note, 110);
    const std::vector<float> s = pump(44100);
    channel.playNoteOff(note);
    pump(8192);
    return tones::centsBetween(tones::detectedFrequency(s, 11025, s.size()), expectedHz);
  }

  std::shared_ptr<plat::ManualAudioDevice> device_;
  std::unique_ptr<AGAudioController> controller_;
};

TEST_F(KOVAudioInstrumentChannelTest, FollowsTheConcertPitch) {
  // Channels join before the start: a running controller waits for its audio thread.
  auto sine = make("sinwave");
  auto piano = make("Piano3");
  ASSERT_TRUE(controller_->start());
  sine->loadSamples();
  for (float a4 : {440.0f, 415.3f, 446.0f, 430.0f}) {
    // The channel is not told directly: it has to pick the new pitch up from the shared settings,
    // both in a440() and in what it plays. Note 69 is the concert A, so its frequency is a4
    // itself.
    KOVTunerSettings::sharedTunerSettings().setA4(a4);
    EXPECT_EQ(sine->a440(), a4);
    EXPECT_NEAR(centsOfNote(*sine, 69, a4), 0.0, 1.0) << a4;
  }
  // A sampled instrument: its fundamental, within a few cents.
  piano->loadSamples();
  piano->setA440(442.0f);
  // Note 57 is an octave below note 69, so 442 Hz becomes 221 Hz.
  EXPECT_NEAR(centsOfNote(*piano, 57, 221.0), 0.0, 5.0);
}

// Preset and pitch are set before the start, so the rebuilt graph plays in tune only if the
// channel applies both again to its new unit.
TEST_F(KOVAudioInstrumentChannelTest, ARebuiltGraphGetsItsPresetAndTuningBack) {
  auto sine = make("sinwave");
  sine->loadSamples();
  KOVTunerSettings::sharedTunerSettings().setA4(446.0f);
  device_->failNextStarts(1);  // recovery rebuilds the graph
  int recreated = 0;
  // Filtered by sender, so that a notification of another controller does not count.
  auto token = plat::NotificationCenter::defaultCenter().addObserverForName(
      AGAudioControllerDidRecreateGraphNotification, controller_.get(), [&](const plat::Notification&) { ++recreated; });
  ASSERT_TRUE(controller_->start());
  plat::NotificationCenter::defaultCenter().removeObserver(token);
  ASSERT_EQ(recreated, 1);
  // Measured on the rebuilt graph: a lost preset or a return to 440 Hz would miss by far more than
  // one cent, as 446 Hz is about 23 cents above 440.
  EXPECT_NEAR(centsOfNote(*sine, 69, 446.0), 0.0, 1.0);
}

// Counts the samples in the piano's unit to follow its state: none at first, one after unloading,
// five with the bank loaded. Unloading thus swaps in a small preset instead of leaving the sampler
// empty, and it works before any load.
TEST_F(KOVAudioInstrumentChannelTest, LoadingAndUnloading) {
  auto piano = make("Piano3");
  auto* sampler = dynamic_cast<plat::SamplerUnit*>(piano->audioUnit());
  ASSERT_NE(sampler, nullptr);
  EXPECT_EQ(sampler->loadedSampleCount(), 0u);
  piano->unloadSamples();
  EXPECT_TRUE(piano->isUnloaded());
  EXPECT_EQ(sampler->loadedSampleCount(), 1u);
  piano->loadSamples();
  EXPECT_FALSE(piano->isUnloaded());  // so the sine can be swapped in again
  EXPECT_EQ(sampler->loadedSampleCount(), 5u);
  piano->unloadSamples();
  EXPECT_EQ(sampler->loadedSampleCount(), 1u);
  // A missing preset changes nothing.
  EXPECT_EQ(piano->loadFromPresetURL("NoSuchBank.aupreset", piano->audioUnit()), 0);
  EXPECT_EQ(sampler->loadedSampleCount(), 1u);
  // A bank without a preset still yields a channel; its failed load must leave it marked as
  // unloaded.
  auto missing = make("NoSuchBank");
  missing->unloadSamples();
  missing->loadSamples();
  EXPECT_TRUE(missing->isUnloaded());
}

TEST_F(KOVAudioInstrumentChannelTest, TimedNotesArpeggiosAndBends) {
  (void)KOVSamplerDescription();  // the real sampler is registered; replace it
  // The recorder has to be installed after KOVSamplerDescription() has registered the real sampler
  // and before the channel creates its unit, or the channel would get the real one.
  const AudioComponentDescription d = KOVSamplerDescription();
  tones::installNoteRecorder(d);
  auto guitar = make("KOVGuitarMinimal");
  auto& sent = NoteRecorder::log();
  sent.clear();
  const double t0 = plat::hostTimeSeconds();
  plat::RunLoop& loop = plat::RunLoop::current();

  // Struck again 0.3 s into a 1 s sustain: one note off, 1 s after the second strike.
  guitar->playNoteOnOff(60, 100, 1.0f);
  loop.runFor(0.3);
  guitar->playNoteOnOff(60, 90, 1.0f);
  loop.runFor(2.0);
  using S = NoteRecorder::Sent;
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (S{144, 60, 100, t0}));
  EXPECT_EQ(sent[1], (S{144, 60, 90, t0 + 0.3}));
  EXPECT_EQ(sent[2].status, 128u);
  // The second strike at 0.3 s starts the sustain afresh: 0.3 + 1.0 = 1.3 s. A release left over
  // from the first strike would show up at 1.0 s and make a fourth message.
  EXPECT_NEAR(sent[2].at, t0 + 1.3, 1e-6);

  sent.clear();
  const double t1 = plat::hostTimeSeconds();
  // Strikes lie 0.1 s apart, at 0, 0.1 and 0.2 s, and the loop then runs long enough for the
  // releases too.
  guitar->playNotesARP({48, 52, 55}, 80, 0.1f, 0.5f);
  loop.runFor(1.0);
  std::vector<std::pair<UInt32, double>> ons;
  for (const S& s : sent)
    if (s.status == 144) ons.emplace_back(s.data1, s.at - t1);
  ASSERT_EQ(ons.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(ons[k].first, (std::vector<UInt32>{48, 52, 55})[k]);
    EXPECT_NEAR(ons[k].second, 0.1 * k, 1e-6);
  }
  EXPECT_EQ(sent.size(), 6u);  // and their note offs

  sent.clear();
  guitar->pitchBend(10);
  EXPECT_TRUE(guitar->isBent());
  guitar->pitchBend(0);
  EXPECT_FALSE(guitar->isBent());
  ASSERT_EQ(sent.size(), 2u);
  // Status 224 is a pitch bend on channel 0. The amount is added to the centre, 64, in the high
  // data byte: 10 gives 74, and 0 gives 64 again, which also clears isBent().
  EXPECT_EQ((std::vector<UInt32>{sent[0].status, sent[0].data1, sent[0].data2}), (std::vector<UInt32>{224, 0, 74}));
  EXPECT_EQ(sent[1].data2, 64u);
}

TEST_F(KOVAudioInstrumentChannelTest, StoppingReleasesSoundingNotesAndDropsTheRest) {
  (void)KOVSamplerDescription();
  tones::installNoteRecorder(KOVSamplerDescription());
  auto guitar = make("KOVGuitarMinimal");
  auto& sent = NoteRecorder::log();
  sent.clear();
  plat::RunLoop& loop = plat::RunLoop::current();
  guitar->playNotesARP({48, 52, 55, 60}, 30, 0.25f, 3.0f);
  // With 0.25 s between strikes, notes 48 and 52 start at 0 and 0.25 s; 55 and 60 would follow at
  // 0.5 and 0.75 s.
  loop.runFor(0.3);  // two notes sound, two to come
  EXPECT_EQ(guitar->pendingNoteCount(), 2u);
  const double stop = plat::hostTimeSeconds();
  guitar->stopAllNotes();
  EXPECT_EQ(guitar->pendingNoteCount(), 0u);
  // Runs past the last strike and the 3 s sustain, so a timer that survived the stop would add
  // messages to the log.
  loop.runFor(5.0);
  using S = NoteRecorder::Sent;
  // The times of the two strikes are taken from the log itself and so are not checked here; the
  // releases must carry the time of the stop.
  EXPECT_EQ(sent, (std::vector<S>{{144, 48, 30, sent.at(0).at},
                                  {144, 52, 30, sent.at(1).at},
                                  {128, 48, 0, stop},
                                  {128, 52, 0, stop}}));
}

// Notes outside 0 to 127 are dropped together with their releases, while velocities and bends are
// brought into range.
TEST_F(KOVAudioInstrumentChannelTest, OutOfRangeDataIsClampedOrNotSent) {
  (void)KOVSamplerDescription();
  tones::installNoteRecorder(KOVSamplerDescription());
  auto guitar = make("KOVGuitarMinimal");
  auto& sent = NoteRecorder::log();
  sent.clear();
  // As an unsigned number -5 is 4294967291, so a single upper bound catches negative notes as
  // well.
  guitar->playNoteOnOff(static_cast<uint32_t>(-5), 100, 0.1f);  // a note below 0, as a caller computes it
  guitar->playNoteOnOff(128, 100, 0.1f);
  guitar->playNotesARP({300}, 50, 0.0f, 0.1f);
  guitar->playNotesARP({60}, 500, 0.0f, 0.1f);
  guitar->playNotesARP({61}, -3, 0.0f, 0.1f);
  guitar->playNoteOn(62, 1000);
  guitar->pitchBend(100);
  EXPECT_TRUE(guitar->isBent());
  guitar->pitchBend(-100);
  plat::RunLoop::current().runFor(0.5);
  std::vector<std::vector<UInt32>> got;
  for (const auto& s : sent) got.push_back({s.status, s.data1, s.data2});
  // Arpeggio notes go out from the run loop even with no spacing, so the direct note on and the
  // bends come first although they were called later. Velocities 500 and 1000 become 127 and -3
  // becomes 0; bends of 100 and -100 would give 164 and -36 and become 127 and 0.
  EXPECT_EQ(got, (std::vector<std::vector<UInt32>>{
                     {144, 62, 127}, {224, 0, 127}, {224, 0, 0}, {144, 60, 127}, {144, 61, 0}, {128, 60, 0}, {128, 61, 0}}));
  // playNoteOn schedules no release, so note 62 is ended by hand.
  guitar->playNoteOff(62);
}

TEST_F(KOVAudioInstrumentChannelTest, AFailedSendIsReportedAndSkipped) {
  (void)KOVSamplerDescription();
  const AudioComponentDescription d = KOVSamplerDescription();
  // A unit that takes no MIDI in the sampler's place: every send fails.
  plat::registerAudioUnitType(d.componentType, d.componentSubType, d.componentManufacturer,
                              [](const AudioComponentDescription& c) { return std::make_unique<plat::ToneGeneratorUnit>(c); });
  auto channel = make("sinwave");
  ASSERT_NE(channel, nullptr);
  testing::internal::CaptureStderr();
  channel->playNoteOn(60, 100);
  channel->playNoteOnOff(62, 100, 0.2f);
  channel->pitchBend(5);
  // Runs past the 0.2 s sustain, when a release would be due if the failed note had scheduled one.
  plat::RunLoop::current().runFor(0.5);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Error: NoteOn"), std::string::npos) << said;
  EXPECT_NE(said.find("Error: PitchBend"), std::string::npos) << said;
  EXPECT_EQ(said.find("NoteOff"), std::string::npos) << said;  // no release for a note that never began
  // The bent state follows what was sent, not what was asked for.
  EXPECT_FALSE(channel->isBent());
}

TEST_F(KOVAudioInstrumentChannelTest, TheRegistryKeepsTheFirstChannelOfAnIdentifier) {
  auto a = make("sinwave");
  auto b = make("Piano3");
  // Entries outlast the test, so the identifier is one that no other test here uses.
  const std::string id = "KOVAudioInstrumentChannelTest.instrument";
  EXPECT_FALSE(KOVAudioInstrumentChannelManager::hasInstrumentChannel(id));
  EXPECT_TRUE(KOVAudioInstrumentChannelManager::addInstrumentChannelWithID(a, id));
  // A second channel under a taken identifier is refused and the first stays in place.
  EXPECT_FALSE(KOVAudioInstrumentChannelManager::addInstrumentChannelWithID(b, id));
  EXPECT_EQ(KOVAudioInstrumentChannelManager::instrumentChannelWithID(id), a);
  EXPECT_EQ(KOVAudioInstrumentChannelManager::instrumentChannelWithID("other"), nullptr);
  // The registry keeps the channel for the process, and a channel needs its
  // controller: later tests of this process retune it.
  (void)controller_.release();
}

}  // namespace
