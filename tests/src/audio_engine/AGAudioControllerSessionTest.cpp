/*
 * Drives an AGAudioController through changes of the shared audio session, such as new routes,
 * interruptions and a missing input, and compares what the controller reports with what the
 * session was left holding. The session and the notification centre are process-wide, so events
 * reach the controller without being passed to it, and expectations can follow directly because an
 * event is handled before its call returns. Further tests attach an output port that can take over
 * the route, and read group and channel meters. These depend on renderCycle(): a meter or a port
 * shows what the cycles run so far have produced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "audio/AudioGraph.h"
#include "audio/AudioSession.h"
#include "audio/MixerUnit.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGLinkbusOutputPort.h"
#include "audio_engine/internal/AGAudioControllerRecords.h"
#include "foundation/ApplicationNotifications.h"
#include "foundation/NotificationCenter.h"
#include "support/ControllerSupport.h"
#include "testsupport/RealTimeGuard.h"

namespace {

using test::ConstantChannel;
using test::ControllerTest;
using test::RecordingOutputPort;

plat::AudioSession& session() { return plat::AudioSession::shared(); }

const plat::AudioSessionRoute kHeadphones{"Headphone", {}, {{"Headphones", "Headphones", 2}}};

TEST_F(ControllerTest, RecordingFallsBackToPlaybackWithoutInput) {
  useInputChannels(0);
  AGAudioController& c = inputController();
  EXPECT_FALSE(c.audioInputAvailable());
  EXPECT_EQ(session().category(), plat::kAudioSessionCategory_MediaPlayback);
  // The controller reports the category in effect, not the PlayAndRecord it was asked for.
  EXPECT_EQ(c.audioSessionCategory(), plat::kAudioSessionCategory_MediaPlayback);
  // Lower bounds, so setting the category more than once during set-up does not break the test.
  EXPECT_GE(log_->count("AGEN: Setting audio session category to PlayAndRecord"), 1);
  EXPECT_GE(log_->count("AGEN: No input available. Using MediaPlayback category instead."), 1);
  EXPECT_TRUE(session().mixWithOthers());
  EXPECT_FALSE(session().defaultToSpeaker());

  // The microphone arrives; the category set again now records.
  session().changeRoute(plat::AudioSession::defaultRoute(), plat::kAudioSessionRouteChangeReason_NewDeviceAvailable);
  // The route change alone updates the availability; the category is asked for again below.
  EXPECT_TRUE(c.audioInputAvailable());
  c.setAudioSessionCategory(plat::kAudioSessionCategory_PlayAndRecord);
  EXPECT_EQ(session().category(), plat::kAudioSessionCategory_PlayAndRecord);
  EXPECT_EQ(c.audioSessionCategory(), plat::kAudioSessionCategory_PlayAndRecord);
  EXPECT_TRUE(session().defaultToSpeaker());

  c.setEnableBluetoothInput(true);
  EXPECT_TRUE(c.enableBluetoothInput());
  EXPECT_TRUE(session().bluetoothInput());
  c.setAllowMixingWithOtherApps(false);
  EXPECT_FALSE(session().mixWithOthers());
}

TEST_F(ControllerTest, PreferredBufferDurationIsAppliedOnceAndFlooredForVoiceProcessing) {
  AGAudioController& c = controller();
  c.setPreferredBufferDuration(0.05f);
  EXPECT_FLOAT_EQ(session().preferredBufferDuration(), 0.05f);
  // The current duration follows what the session grants, not the request: 0.05 s is 2205 frames
  // at 44100 Hz, but the session gives 4096, about 0.093 s.
  EXPECT_FLOAT_EQ(c.currentBufferDuration(), session().currentBufferDuration());
  EXPECT_EQ(log_->count("Buffer duration 0.093, 4096 frames (requested 0.05s, 2205 frames)"), 1);
  log_->clear();
  c.setPreferredBufferDuration(0.05f);
  // An empty log shows that repeating the same value does not reach the session a second time.
  EXPECT_TRUE(log_->lines().empty());

  // Voice processing in use (input, speaker route): never below 0.01 s.
  controller_ = std::make_unique<AGAudioController>(AGAudioController::nonInterleaved16BitStereoAudioDescription(),
                                                    true, true);
  // The floor depends on the voice processing unit, so without it the checks below would mean
  // nothing.
  ASSERT_TRUE(controller_->usingVPIO());
  controller_->setPreferredBufferDuration(0.005f);
  EXPECT_FLOAT_EQ(session().preferredBufferDuration(), 0.01f);
  // The controller keeps the request as made while the session gets the raised value. The literal
  // has to be a float: 0.005f widened to double is not close enough to 0.005 for this comparison.
  EXPECT_DOUBLE_EQ(controller_->preferredBufferDuration(), 0.005f);
}

TEST_F(ControllerTest, RouteChangesMoveTheSpeakerAndTheVoiceProcessingUnit) {
  controller_ = std::make_unique<AGAudioController>(AGAudioController::nonInterleaved16BitStereoAudioDescription(),
                                                    true, true);
  AGAudioController& c = *controller_;
  // Finds the output unit by probing node numbers 1 to 15, skipping those the graph does not know.
  // The graph is fetched from the controller on each probe, so the answer stays right after a
  // restart has replaced it.
  const auto ioSubType = [&] {
    AudioComponentDescription d;
    for (AUNode node = 1; node < 16; ++node) {
      if (c.audioGraph()->nodeInfo(node, &d, nullptr) == noErr && d.componentType == kAudioUnitType_Output)
        return d.componentSubType;
    }
    // Zero matches neither subtype, so a graph without an output unit fails the comparison.
    return UInt32(0);
  };
  EXPECT_TRUE(c.playingThroughDeviceSpeaker());
  EXPECT_EQ(ioSubType(), kAudioUnitSubType_VoiceProcessingIO);
  auto channel = std::make_shared<ConstantChannel>(300);
  c.addChannels({channel});
  int speakerChanges = 0;
  c.addPropertyObserver([&](AGAudioController::Property p, bool prior) {
    // Notifications flagged as prior are skipped, so one change counts once.
    if (p == AGAudioController::Property::PlayingThroughDeviceSpeaker && !prior) ++speakerChanges;
  });

  // A category change moves the route but leaves the input alone.
  plat::AudioSessionRoute receiver{"ReceiverAndMicrophone", plat::AudioSession::defaultRoute().inputs, {}};
  // The new route keeps the default inputs, which leaves the move away from the speaker as the
  // reason for giving up voice processing.
  session().changeRoute(receiver, plat::kAudioSessionRouteChangeReason_CategoryChange);
  EXPECT_EQ(c.audioRoute(), "ReceiverAndMicrophone");
  EXPECT_FALSE(c.playingThroughDeviceSpeaker());
  EXPECT_EQ(speakerChanges, 1);
  // Off the speaker, restricted voice processing gives way to the plain unit.
  EXPECT_EQ(log_->count("AGEN: Restarting audio system to use normal input unit"), 1);
  EXPECT_EQ(ioSubType(), kAudioUnitSubType_RemoteIO);

  // The route is still the receiver; lifting the restriction is enough to bring voice processing
  // back, without a start.
  c.setVoiceProcessingOnlyForSpeakerAndMicrophone(false);
  EXPECT_EQ(ioSubType(), kAudioUnitSubType_VoiceProcessingIO);
  ASSERT_TRUE(c.start());
  // The channel was added before both changes of unit, so hearing 300 on each side shows it was
  // carried over.
  EXPECT_EQ(renderCycle(), (std::array<int, 2>{300, 300}));
}

TEST_F(ControllerTest, InterruptionsStopAndRestartTheEngine) {
  AGAudioController& c = controller();
  int began = 0, ended = 0;
  auto& center = plat::NotificationCenter::defaultCenter();
  auto t1 = center.addObserverForName(AGAudioControllerSessionInterruptionBeganNotification, &c,
                                      [&](const plat::Notification&) { ++began; });
  auto t2 = center.addObserverForName(AGAudioControllerSessionInterruptionEndedNotification, &c,
                                      [&](const plat::Notification&) { ++ended; });
  ASSERT_TRUE(c.start());

  session().beginInterruption();
  EXPECT_TRUE(c.interrupted());
  EXPECT_FALSE(c.running());
  EXPECT_EQ(began, 1);
  EXPECT_EQ(log_->count("AGEN: Audio session interrupted"), 1);
  session().endInterruption();
  EXPECT_FALSE(c.interrupted());
  EXPECT_TRUE(c.running());
  EXPECT_TRUE(session().isActive());
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(log_->count("AGEN: Audio session interruption ended"), 1);

  // Stopped and in the background: the end does not wake the session.
  c.stop();
  center.post(plat::UIApplicationDidEnterBackgroundNotification, nullptr);
  session().beginInterruption();
  session().endInterruption();
  EXPECT_FALSE(session().isActive());
  EXPECT_FALSE(c.running());
  // The end is still announced, although nothing was restarted.
  EXPECT_EQ(ended, 2);

  // An interruption still recorded on the return to the foreground ends
  // there, and a running engine starts again.
  ASSERT_TRUE(c.start());
  // No endInterruption() follows: the foreground notification has to do its work.
  session().beginInterruption();
  center.post(plat::UIApplicationWillEnterForegroundNotification, nullptr);
  EXPECT_TRUE(c.running());
  EXPECT_EQ(ended, 3);
  // The handlers hold references to local counters and the centre outlives this test, so they must
  // be removed before the counters go.
  center.removeObserver(t1);
  center.removeObserver(t2);
}

TEST_F(ControllerTest, TheTopLevelInterAppOutputTakesOverTheRoute) {
  AGAudioController& c = controller();
  auto channel = std::make_shared<ConstantChannel>(16384);
  c.addChannels({channel});
  int routeChanges = 0;
  c.addPropertyObserver([&](AGAudioController::Property p, bool prior) {
    if (p == AGAudioController::Property::AudioRoute && !prior) ++routeChanges;
  });
  auto port = std::make_shared<RecordingOutputPort>();
  c.setLinkbusOutputPort(port);
  c.setLinkbusOutputPort(port);  // the same port: nothing more
  EXPECT_EQ(c.linkbusOutputPort(), port.get());
  // Attaching the port announces a route change even though the route's name stays the same until
  // the port plays live.
  EXPECT_EQ(routeChanges, 1);
  EXPECT_EQ(c.audioRoute(), "SpeakerAndMicrophone");

  port->changeAttributes(AGLinkbusOutputPort::kPlaysLiveAudio);
  EXPECT_EQ(routeChanges, 2);  // observed once, not twice
  EXPECT_EQ(c.audioRoute(), "Linkbus");
  EXPECT_FALSE(c.playingThroughDeviceSpeaker());
  ASSERT_TRUE(c.start());
  EXPECT_EQ(renderCycle(), (std::array<int, 2>{0, 0}));  // the destination plays it
  // The port gets the sample as a float: 16384 / 32768 = 0.5.
  EXPECT_FLOAT_EQ(port->firstSample[0].load(), 0.5f);

  c.stop();
  c.setLinkbusOutputPort(nullptr);
  port->changeAttributes(0);
  // Removing the port and then changing its attributes add one route change between them; a port
  // still being observed would add another.
  EXPECT_EQ(routeChanges, 3);
  EXPECT_EQ(port.use_count(), 1);
}

TEST_F(ControllerTest, GroupMetersReadTheMixedOutput) {
  AGAudioController& c = controller();
  AGChannelGroup* group = c.createChannelGroup();
  c.addChannels({std::make_shared<ConstantChannel>(16384)}, group);
  c.addChannels({std::make_shared<ConstantChannel>(8192)});
  float average = 0, peak = 0;
  c.averagePowerLevel(&average, &peak, group);
  // Nothing has rendered yet, so the peak is the logarithm of zero.
  EXPECT_TRUE(std::isinf(peak));
  c.outputAveragePowerLevel(&average, &peak);
  ASSERT_TRUE(c.start());
  renderCycle();
  c.averagePowerLevel(&average, &peak, group);
  // Group meters use a factor of 10, so 0.5 reads about -3.01 dB, where the channel meters in the
  // next test use 20 and read about -6.02 dB.
  EXPECT_NEAR(peak, 10.0f * std::log10(0.5f), 0.001f);
  EXPECT_NEAR(average, peak, 0.001f);
  c.outputAveragePowerLevel(&average, &peak);
  // Both channels meet in the top-level mix: 0.5 + 0.25 = 0.75, about -1.25 dB.
  EXPECT_NEAR(peak, 10.0f * std::log10(0.75f), 0.001f);
  renderCycle();
  c.setMuteOutput(true);  // muting happens after the top-level mixer
  c.averagePowerLevel(&average, &peak, group);
  EXPECT_NEAR(peak, 10.0f * std::log10(0.5f), 0.001f);
}

TEST_F(ControllerTest, ChannelMetersReadEachMembersPartOfItsGroupsMix) {
  AGAudioController& c = controller();
  AGChannelGroup* group = c.createChannelGroup();
  auto loud = std::make_shared<ConstantChannel>(16384);  // 0.5
  auto quiet = std::make_shared<ConstantChannel>(4096);  // 0.125
  auto silent = std::make_shared<ConstantChannel>(0);
  // Never added to the controller, for the failing lookup at the end.
  auto elsewhere = std::make_shared<ConstantChannel>();
  c.addChannels({loud, quiet, silent}, group);
  ASSERT_TRUE(c.start());
  renderCycle();  // sizes the test's output vectors
  const float floor = plat::MixerUnit::kMeterFloor;
  float average = 0, peak = 0;
  // The first reading switches metering on: nothing measured yet.
  ASSERT_TRUE(c.channelAveragePowerLevel(&average, &peak, quiet.get()));
  EXPECT_EQ(average, floor);

  // This cycle runs with metering already on, so the guard covers the measuring too. It is
  // disarmed before the checks, which are not part of the render path.
  testsupport::RealTimeGuard guard;
  renderCycle();
  guard.disarm();
  EXPECT_EQ(guard.counts().allocations, 0u);
  EXPECT_EQ(guard.counts().frees, 0u);
  // The rows run in order on the same channels and their changes stay in force: loud is still at a
  // quarter when quiet is muted. Its expected level is 0.5 * 0.25 = 0.125, about -18.06 dB.
  struct Case {
    const char* what;
    std::function<void()> change;
    ConstantChannel* channel;
    float average;
  } cases[] = {
      {"loud", [] {}, loud.get(), 20 * std::log10(0.5f)},
      {"quiet", [] {}, quiet.get(), 20 * std::log10(0.125f)},
      {"silent", [] {}, silent.get(), floor},
      {"loud at a quarter", [&] { loud->setVolume(0.25f); }, loud.get(), 20 * std::log10(0.125f)},
      {"quiet muted", [&] { quiet->setMuted(true); }, quiet.get(), floor},
  };
  for (const auto& k : cases) {
    k.change();
    // The meters hold the last cycle's measurement, so a change shows after one more render.
    renderCycle();
    average = peak = 0;
    ASSERT_TRUE(c.channelAveragePowerLevel(&average, &peak, k.channel)) << k.what;
    EXPECT_NEAR(average, k.average, 0.01f) << k.what;
    EXPECT_NEAR(peak, k.average, 0.01f) << k.what;  // constant: peak and power agree
  }
  average = 7;
  // For an unknown channel the call answers false and leaves the output as it was; 7 is a marker
  // that no reading could produce.
  EXPECT_FALSE(c.channelAveragePowerLevel(&average, nullptr, elsewhere.get()));
  EXPECT_EQ(average, 7);
}

}  // namespace
