/*
 * Exercises AGAudioController from its plain helper functions up to a running engine whose output
 * is compared sample by sample. The usual path is to add constant-valued channels, start, call
 * renderCycle() and check the sum, so that wrong mixing, order or gain shows as a wrong number.
 * Faults are armed on the device or session just before the step meant to meet them, and the
 * retries are timed on the host clock. Tests that change channels, groups or filters do so while
 * the engine is stopped, since no separate audio thread is there to take such changes. Use counts
 * of 1 show that the controller has let go of an object.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "audio/AudioGraph.h"
#include "audio/AudioSession.h"
#include "audio/AudioUnit.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGLinkbusOutputPort.h"
#include "audio_engine/AGStatusCheck.h"
#include "audio_engine/internal/AGAudioControllerMessageExchange.h"
#include "audio_engine/internal/AGAudioControllerRecords.h"
#include "foundation/ApplicationNotifications.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "support/ControllerSupport.h"
#include "sys/HostTime.h"
#include "testsupport/RealTimeGuard.h"

namespace {

using test::ArithmeticFilter;
using test::CallOrder;
using test::ConstantChannel;
using test::ControllerTest;
using test::CountingReceiver;
using test::CountingTimingReceiver;
using test::RecordingOutputPort;

// --- Plain functions and formats --------------------------------------------

TEST(AGAudioControllerFunctions, BufferListsFollowTheFormatsLayout) {
  // For 4096 frames a planar 16-bit buffer takes 4096 * 2 = 8192 bytes. Interleaving puts both
  // channels into one buffer, 4096 * 4 = 16384, and a planar float buffer reaches the same size
  // through its 4-byte samples.
  struct Case {
    AudioStreamBasicDescription format;
    UInt32 buffers, channelsPerBuffer, bytes;
  };
  const Case cases[] = {
      {AGAudioController::nonInterleaved16BitStereoAudioDescription(), 2, 1, 8192},
      {AGAudioController::interleaved16BitStereoAudioDescription(), 1, 2, 16384},
      {AGAudioController::nonInterleavedFloatStereoAudioDescription(), 2, 1, 16384},
  };
  for (const Case& c : cases) {
    // The caller owns the list and has to hand it back to AGAudioBufferListDispose().
    AudioBufferList* list = AGAudioBufferListCreate(&c.format, 4096);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->mNumberBuffers, c.buffers);
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
      EXPECT_EQ(list->mBuffers[b].mNumberChannels, c.channelsPerBuffer);
      EXPECT_EQ(list->mBuffers[b].mDataByteSize, c.bytes);
      EXPECT_NE(list->mBuffers[b].mData, nullptr);
    }
    AGAudioBufferListDispose(list);
  }
  // No frames: no data.
  const auto format = AGAudioController::nonInterleaved16BitStereoAudioDescription();
  AudioBufferList* empty = AGAudioBufferListCreate(&format, 0);
  // The list itself still exists and is disposed of in the usual way; a null result would mean
  // something else than no frames.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->mBuffers[0].mData, nullptr);
  AGAudioBufferListDispose(empty);
}

TEST(AGAudioControllerFunctions, FormatsAndChannelCounts) {
  const auto canonical = AGAudioController::audioUnitCanonicalAudioDescription();
  EXPECT_EQ(canonical.mFormatFlags, 3116u);
  EXPECT_EQ(AGAudioController::nonInterleaved16BitStereoAudioDescription().mFormatFlags, 44u);
  EXPECT_EQ(AGAudioController::interleaved16BitStereoAudioDescription().mFormatFlags, 12u);
  EXPECT_EQ(AGAudioController::nonInterleavedFloatStereoAudioDescription().mFormatFlags, 41u);

  auto interleaved = AGAudioController::interleaved16BitStereoAudioDescription();
  // An interleaved frame holds all channels, so going from two to one shrinks it from 4 bytes to
  // 2, and the packet with it.
  AGAudioDescriptionSetChannels(&interleaved, 1);
  EXPECT_EQ(interleaved.mChannelsPerFrame, 1u);
  EXPECT_EQ(interleaved.mBytesPerFrame, 2u);
  EXPECT_EQ(interleaved.mBytesPerPacket, 2u);
  auto planar = AGAudioController::nonInterleaved16BitStereoAudioDescription();
  AGAudioDescriptionSetChannels(&planar, 4);
  EXPECT_EQ(planar.mChannelsPerFrame, 4u);
  // In a planar format the frame size counts one buffer's channel, so it stays at 2 bytes with
  // four channels.
  EXPECT_EQ(planar.mBytesPerFrame, 2u);

  // The arguments run manufacturer, type, subtype, which is not the order of the struct's fields;
  // three different values catch a mix-up.
  const auto component = AGMakeAudioComponentDescription(1, 2, 3);
  EXPECT_EQ(component.componentManufacturer, 1u);
  EXPECT_EQ(component.componentType, 2u);
  EXPECT_EQ(component.componentSubType, 3u);
  EXPECT_EQ(component.componentFlags, 0u);
}

TEST(AGStatusCheck, ErrorsCarryTheStatusAndItsCharacters) {
  const plat::Error error =
      AGAudioControllerErrorWithMessage("Couldn't start audio engine", kAudioSessionNoHardwareError);
  EXPECT_EQ(error.domain(), "NSOSStatusErrorDomain");
  EXPECT_EQ(error.code(), kAudioSessionNoHardwareError);
  // The status appears twice, as a number and as its four bytes read as characters: 1852794999 is
  // 0x6E6F6877, which spells nohw.
  EXPECT_EQ(error.localizedDescription(), "Couldn't start audio engine (error 1852794999/nohw)");
}

TEST(AGStatusCheck, QuietensDownAfterTenQuickFailures) {
  // Virtual time lets the test place failures exactly and skip the waits.
  plat::Clock::useVirtualTime();
  test::LogCapture log;
  plat::Clock::advanceBy(10);  // nothing failed in the last 2 s
  EXPECT_TRUE(AGStatusCheck(noErr, "Call", "File.cpp", 1));
  int logged = 0;
  for (int i = 1; i <= 1000; ++i) {
    EXPECT_FALSE(AGStatusCheck(kAudio_ParamError, "AUGraphStart", "File.cpp", 7));
    // Steps of 0.1 s stay well inside the 2 s window, so all 1000 failures count as one burst.
    plat::Clock::advanceBy(0.1);
  }
  // The whole line is compared, so the notice about suppressed messages is not counted. The status
  // is written in decimal, in hex and as raw bytes: -50 is FFFFFFCE.
  for (const auto& line : log.lines())
    logged += line == "File.cpp:7: AUGraphStart result -50 FFFFFFCE \xFF\xFF\xFF\xCE";
  EXPECT_EQ(logged, 9 + 2);  // the first nine, the 500th and the 1000th
  EXPECT_EQ(log.count("Suppressing some messages"), 1);

  // A pause of more than 2 s starts counting afresh.
  log.clear();
  plat::Clock::advanceBy(2.5);
  EXPECT_FALSE(AGStatusCheck(kAudio_ParamError, "AUGraphStart", "File.cpp", 7));
  // The count starts over after the pause, so this failure is logged as the first of a new burst.
  EXPECT_EQ(log.lines().size(), 1u);
  // The clock is static state, so it is put back for whatever runs next in the process.
  plat::Clock::useRealTime();
}

// --- Life cycle -------------------------------------------------------------

TEST_F(ControllerTest, StartsRendersAndStops) {
  AGAudioController& c = controller();
  ASSERT_NE(c.audioGraph(), nullptr);
  EXPECT_FALSE(c.running());
  EXPECT_EQ(log_->count("AGEN: Engine setup"), 1);
  // At 44100 Hz, 0.01 s is 441 frames, and the conversion back gives the same time.
  EXPECT_EQ(AGAudioControllerSecondsToFrames(&c, 0.01), 441);
  EXPECT_DOUBLE_EQ(AGAudioControllerFramesToSeconds(&c, 441), 0.01);

  auto channel = std::make_shared<ConstantChannel>(1000);
  c.addChannels({channel});
  plat::Error error;
  ASSERT_TRUE(c.start(&error));
  EXPECT_TRUE(c.running());
  // The poll thread lives as long as the engine runs: it is there after start() and gone after
  // stop().
  EXPECT_TRUE(c.messageExchange().hasPollThread());
  EXPECT_EQ(renderCycle(), (std::array<int, 2>{1000, 1000}));
  EXPECT_GT(channel->renders.load(), 0);

  // A second start re-reads the session but leaves the graph running.
  EXPECT_TRUE(c.start(&error));
  EXPECT_EQ(renderCycle(), (std::array<int, 2>{1000, 1000}));

  c.stop();
  EXPECT_FALSE(c.running());
  EXPECT_FALSE(c.messageExchange().hasPollThread());
  EXPECT_FALSE(plat::AudioSession::shared().isActive());
  // Updating the graph of a stopped engine is not an error.
  EXPECT_EQ(c.updateGraph(), noErr);
  // The repeated start is logged as well, but starts do not nest: a single stop() ends both.
  EXPECT_EQ(log_->count("AGEN: Starting Engine"), 2);
  EXPECT_EQ(log_->count("AGEN: Stopping Engine"), 1);
}

TEST_F(ControllerTest, AControllerWhoseAudioSystemCouldNotBeSetUpSaysWhyOnStart) {
  struct Case {
    const char* name;
    // Arms one fault. It has to run before controller() builds the new instance, because the fault
    // is meant to strike during set-up.
    std::function<void(plat::ManualAudioDevice&)> breakIt;
    const char* message;
  };
  const Case cases[] = {
      {"session",
       [](plat::ManualAudioDevice&) {
         plat::AudioSession::shared().failNext(plat::AudioSession::Operation::Initialize, 1,
                                               kAudioSessionInitializationError);
       },
       "Couldn't initialize audio session"},
      {"graph", [](plat::ManualAudioDevice& device) { device.failNextInitializations(1); },
       "Couldn't create audio graph"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The old controller goes first, so that resetting the session and arming the fault affect the
    // next instance alone.
    controller_.reset();
    plat::AudioSession::shared().reset();
    k.breakIt(*device_);
    AGAudioController& c = controller();
    EXPECT_EQ(c.audioGraph(), nullptr);
    EXPECT_TRUE(c.hasSystemError());
    EXPECT_FALSE(c.running());
    plat::Error error;
    // The one armed fault was used up during set-up, yet start() still fails and hands on the
    // reason from then.
    EXPECT_FALSE(c.start(&error));
    // A search instead of equality, because the status may follow the message.
    EXPECT_NE(error.localizedDescription().find(k.message), std::string::npos) << error.localizedDescription();
    EXPECT_FALSE(c.running());
  }
}

TEST_F(ControllerTest, RecoversFromAFailingDeviceWithinThreeAttempts) {
  // The first start() counts among the failures. With one failure the first retry succeeds after
  // 0.5 s; with three the last retry does, after 3 * 0.5 = 1.5 s; four use up the start and all
  // three retries. A rebuilt graph that fails to initialize costs a retry too, so one failed start
  // and one failed rebuild take two retries and 1.0 s.
  struct Case {
    unsigned failures;
    unsigned rebuiltGraphsThatFailToInitialize;
    bool recovers;
    // The log names the retries that remain, counting the one about to be made, so a full recovery
    // attempt logs 3, 2, 1.
    std::vector<int> retriesLogged;
    double secondsWaited;
    // Tells the last failure, not the first: when three rebuilds fail after one failed start, the
    // caller hears about the graph and not about the device.
    std::string error;  // what the caller is told, from its start
    OSStatus code;      // and the error's code
    OSStatus failure = kAudioSessionNoHardwareError;  // how the device fails
  };
  // A sound server that does not answer is tried once more, at once.
  const Case cases[] = {
      {1, 0, true, {3}, 0.5, "", noErr},
      {3, 0, true, {3, 2, 1}, 1.5, "", noErr},
      {4, 0, false, {3, 2, 1}, 1.5, "Couldn't start audio engine (error 1852794999/nohw)", kAudioSessionNoHardwareError},
      {1, 1, true, {3, 2}, 1.0, "", noErr},
      {1, 3, false, {3, 2, 1}, 1.5, "Couldn't create audio graph (error -10875/", kAudioUnitErr_FailedInitialization},
      {1, 0, true, {3}, 0.0, "", noErr, kAudioSessionServerHangsError},
      {4, 0, false, {3}, 0.0, "Couldn't start audio engine (error 1752526439/hung)", kAudioSessionServerHangsError,
       kAudioSessionServerHangsError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.failures << " " << c.rebuiltGraphsThatFailToInitialize << " "
                                    << (c.failure == kAudioSessionServerHangsError ? "hung" : "nohw"));
    controller_.reset();
    log_->clear();
    AGAudioController& ctl = controller();
    int recreated = 0;
    auto token = plat::NotificationCenter::defaultCenter().addObserverForName(
        AGAudioControllerDidRecreateGraphNotification, &ctl, [&](const plat::Notification&) { ++recreated; });
    // Armed after controller() has built its graph. Set any earlier, the initialization faults
    // would hit the set-up instead of the rebuilt graphs.
    device_->failNextStarts(c.failures, c.failure);
    device_->failNextInitializations(c.rebuiltGraphsThatFailToInitialize);
    const uint64_t before = plat::hostTime();

    plat::Error error;
    EXPECT_EQ(ctl.start(&error), c.recovers);
    // Compared as an exact value, which relies on the clock moving by the retry waits and nothing
    // else.
    EXPECT_DOUBLE_EQ(plat::hostTicksToSeconds(plat::hostTime() - before), c.secondsWaited);
    EXPECT_EQ(ctl.running(), c.recovers);
    EXPECT_EQ(ctl.hasSystemError(), !c.recovers);
    // Announced once per successful recovery, however many rebuilds it took, and not at all when
    // recovery fails.
    EXPECT_EQ(recreated, c.recovers ? 1 : 0);
    for (int retries : {3, 2, 1}) {
      const bool logged = std::find(c.retriesLogged.begin(), c.retriesLogged.end(), retries) != c.retriesLogged.end();
      // Retries missing from the row must not be logged, so a recovery that goes on too long fails
      // here as well.
      EXPECT_EQ(
          log_->count("AGEN: Trying to recover from system error (" + std::to_string(retries) + " retries remain)"),
          logged ? 1 : 0);
    }
    if (c.recovers) {
      EXPECT_EQ(log_->count("AGEN: Successfully recovered from system error"), 1);
      // A start that succeeds after recovering leaves the caller's error empty, although its first
      // attempt failed.
      EXPECT_TRUE(error.domain().empty());
      // No channel was added, so silence is the right output.
      EXPECT_EQ(renderCycle()[0], 0);  // the rebuilt graph renders
    } else {
      EXPECT_EQ(log_->count("AGEN: Could not recover from system error."), 1);
      // rfind() with position 0 tests for a prefix. The graph row needs this, as its text stops
      // before the characters of the status.
      EXPECT_EQ(error.localizedDescription().rfind(c.error, 0), 0u) << error.localizedDescription();
      EXPECT_EQ(error.code(), c.code);
    }
    // The handler refers to this pass's counter, so it must not outlive the pass.
    plat::NotificationCenter::defaultCenter().removeObserver(token);
  }
}

// The application's delegate starts the engine on a return to the
// foreground before the controller hears of it: a failed start there is the
// return's one recovery, and the failed state is tried again at the next.
TEST_F(ControllerTest, AReturnToTheForegroundRecoversOnce) {
  AGAudioController& c = controller();
  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  ASSERT_TRUE(c.start());
  center.post(plat::UIApplicationDidEnterBackgroundNotification, nullptr);
  c.stop();
  // Four failures are just enough for one start and its three retries, so the device works again
  // by the time the foreground notification arrives.
  device_->failNextStarts(4);
  const uint64_t before = plat::hostTime();
  EXPECT_FALSE(c.start());
  center.post(plat::UIApplicationWillEnterForegroundNotification, nullptr);
  // One recovery waits 3 * 0.5 = 1.5 s. If the notification set off a second one, it would wait
  // longer and, with the faults used up, leave the engine running.
  EXPECT_DOUBLE_EQ(plat::hostTicksToSeconds(plat::hostTime() - before), 1.5);
  EXPECT_FALSE(c.running());
  EXPECT_TRUE(c.hasSystemError());
  EXPECT_EQ(log_->count("AGEN: Could not recover from system error."), 1);

  // The next return, the device fine again: the controller itself recovers.
  center.post(plat::UIApplicationDidEnterBackgroundNotification, nullptr);
  center.post(plat::UIApplicationWillEnterForegroundNotification, nullptr);
  EXPECT_TRUE(c.running());
  EXPECT_FALSE(c.hasSystemError());
  EXPECT_EQ(log_->count("AGEN: Successfully recovered from system error"), 1);
}

TEST_F(ControllerTest, AStartWithoutRecoveryFailsAtOnce) {
  AGAudioController& c = controller();
  device_->failNextStarts(1);
  plat::Error error;
  // Passing false turns recovery off: the device's own error comes back after a single attempt,
  // with no retry logged.
  EXPECT_FALSE(c.start(&error, false));
  EXPECT_EQ(error.localizedDescription(), "Couldn't start audio engine (error 1852794999/nohw)");
  EXPECT_EQ(log_->count("AGEN: Trying to recover from system error (3 retries remain)"), 0);
  // The device is fine again: the next start works.
  EXPECT_TRUE(c.start(&error));
}

TEST_F(ControllerTest, HousekeepingFollowsTheBufferDurationEverySecond) {
  AGAudioController& c = controller();
  ASSERT_NE(c.housekeepingTimer(), nullptr);
  const float before = c.currentBufferDuration();
  std::vector<float> seen;
  c.currentBufferDurationProperty().observe([&](const float&, const float& now) { seen.push_back(now); });
  // Set on the session directly, behind the controller's back, so that the timer has to notice the
  // difference.
  ASSERT_EQ(plat::AudioSession::shared().setPreferredBufferDuration(0.05f), noErr);
  // Without a real change in duration there would be nothing for the observer to see.
  ASSERT_NE(plat::AudioSession::shared().currentBufferDuration(), before);
  plat::RunLoop::main().runFor(0.5);
  EXPECT_TRUE(seen.empty());
  // Now 1.1 s have passed in all: beyond the first tick at 1 s and short of the second, hence
  // exactly one change.
  plat::RunLoop::main().runFor(0.6);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], plat::AudioSession::shared().currentBufferDuration());
}

// --- Channels and groups ----------------------------------------------------

TEST_F(ControllerTest, ChannelsMixAndMoveBetweenGroups) {
  AGAudioController& c = controller();
  auto a = std::make_shared<ConstantChannel>(100);
  auto b = std::make_shared<ConstantChannel>(20);
  auto d = std::make_shared<ConstantChannel>(3);
  // 100, 20 and 3 keep their own decimal places, so the sum tells which channels are being heard.
  c.addChannels({a, b, d});
  ASSERT_TRUE(c.start());
  EXPECT_EQ(renderCycle()[0], 123);

  // Structural changes while running need an audio thread to take them
  // (see the concurrency tests); here the graph stops for them.
  c.stop();
  AGChannelGroup* group = c.createChannelGroup();
  ASSERT_NE(group, nullptr);
  c.addChannels({b}, group);  // moves
  EXPECT_EQ(c.channelsInChannelGroup(nullptr), (std::vector<AGAudioPlayable*>{a.get(), d.get()}));
  EXPECT_EQ(c.channelsInChannelGroup(group), (std::vector<AGAudioPlayable*>{b.get()}));
  // The top group's own channels come first and those of its subgroups after them, so b moves to
  // the end.
  EXPECT_EQ(c.channels(), (std::vector<AGAudioPlayable*>{a.get(), d.get(), b.get()}));
  EXPECT_EQ(c.topLevelChannelGroups(), (std::vector<AGChannelGroup*>{group}));
  ASSERT_TRUE(c.start());
  EXPECT_EQ(renderCycle()[0], 123);

  c.setVolume(0.5f, group);
  // Half of b's 20 is 10: 100 + 3 + 10 = 113.
  EXPECT_EQ(renderCycle()[0], 113);
  c.setMuted(true, group);
  EXPECT_TRUE(c.channelGroupIsMuted(group));
  EXPECT_EQ(renderCycle()[0], 103);

  c.stop();
  // Takes the group's channels out along with it, so b needs no removal of its own.
  c.removeChannelGroup(group);
  EXPECT_TRUE(c.topLevelChannelGroups().empty());
  EXPECT_EQ(c.channels(), (std::vector<AGAudioPlayable*>{a.get(), d.get()}));
  EXPECT_EQ(b.use_count(), 1);  // let go with its group
  EXPECT_EQ(b->propertyObserver(), nullptr);
  ASSERT_TRUE(c.start());
  EXPECT_EQ(renderCycle()[0], 103);
}

TEST_F(ControllerTest, RemovingTheMiddleChannelCompactsTheSlots) {
  AGAudioController& c = controller();
  auto a = std::make_shared<ConstantChannel>(100);
  auto b = std::make_shared<ConstantChannel>(20);
  auto d = std::make_shared<ConstantChannel>(3);
  AGChannelGroup* group = c.createChannelGroup();
  c.addChannels({a, b, d}, group);
  // d moves from slot 2 down to slot 1, and the freed last slot is cleared.
  c.removeChannels({b.get()});
  EXPECT_EQ(c.channelsInChannelGroup(group), (std::vector<AGAudioPlayable*>{a.get(), d.get()}));
  EXPECT_EQ(group->channelCount, 2);
  EXPECT_EQ(group->channels[2], nullptr);
  EXPECT_EQ(b.use_count(), 1);

  // Bus 2 lost its callback; buses 0 and 1 render a and d.
  std::vector<plat::NodeInteraction> interactions(200);
  // Goes in as the room in the vector and comes back as the number of entries filled.
  UInt32 count = 200;
  ASSERT_EQ(c.audioGraph()->nodeInteractions(group->mixerNode, &count, interactions.data()), noErr);
  int callbacks = 0;
  for (UInt32 i = 0; i < count; ++i) {
    const auto& it = interactions[i];
    // The list also holds the link from this mixer to the one above it; what counts here is what
    // feeds the mixer.
    if (it.destNode != group->mixerNode) continue;
    // Slots and mixer buses match, so a callback left on bus 2 would still render after the move.
    EXPECT_LT(it.destInput, 2u);
    callbacks += it.kind == plat::NodeInteraction::Kind::InputCallback;
  }
  EXPECT_EQ(callbacks, 2);
  ASSERT_TRUE(c.start());
  EXPECT_EQ(renderCycle()[0], 103);
}

TEST_F(ControllerTest, AGroupTakesAtMostOneHundredMembers) {
  AGAudioController& c = controller();
  AGChannelGroup* group = c.createChannelGroup();
  std::vector<std::shared_ptr<AGAudioPlayable>> many;
  for (int i = 0; i < 99; ++i) many.push_back(std::make_shared<ConstantChannel>(1));
  c.addChannels(many, group);
  auto x = std::make_shared<ConstantChannel>(1);
  auto y = std::make_shared<ConstantChannel>(1);
  auto z = std::make_shared<ConstantChannel>(1);
  // One place is left of the 100: x takes it, y and z are refused, and the whole batch gives a
  // single warning.
  c.addChannels({x, y, z}, group);
  EXPECT_EQ(group->channelCount, 100);
  EXPECT_EQ(log_->count("Warning: Channel limit reached"), 1);
  EXPECT_EQ(c.channelsInChannelGroup(group).back(), x.get());
  EXPECT_EQ(y.use_count(), 1);  // refused, not kept
  EXPECT_EQ(z->propertyObserver(), nullptr);
  // A subgroup takes up a member's place too, so a full group cannot hold one, and the caller must
  // expect null.
  EXPECT_EQ(c.createChannelGroupWithinChannelGroup(group), nullptr);
  // Checked as a prefix, because the message goes on to name the group.
  EXPECT_EQ(log_->lines().back().rfind("Maximum channels reached in group ", 0), 0u);

  ASSERT_TRUE(c.start());
  EXPECT_EQ(renderCycle()[0], 100);
}

TEST_F(ControllerTest, ChannelPropertiesReachTheMixer) {
  AGAudioController& c = controller();
  auto a = std::make_shared<ConstantChannel>(1000);
  auto silent = std::make_shared<ConstantChannel>(7);
  AudioStreamBasicDescription zeroRate = AGAudioController::nonInterleavedFloatStereoAudioDescription();
  // The float layout is there to show that a zero rate discards the whole description, flags
  // included, and not just the rate.
  zeroRate.mSampleRate = 0;
  silent->setFormat(zeroRate);
  c.addChannels({a, silent});
  // Channels added without a group land here, in the order given, so silent is in slot 1.
  AGChannelGroup* top = c.topGroup();
  // A description without a rate means the controller's format.
  EXPECT_EQ(top->channels[1]->audioDescription.mFormatFlags,
            AGAudioController::nonInterleaved16BitStereoAudioDescription().mFormatFlags);
  ASSERT_TRUE(c.start());
  EXPECT_EQ(renderCycle()[0], 1007);

  silent->setPlaying(false);
  // Taken after playing is switched off; an unchanged count shows that the channel is left out,
  // not rendered and then dropped.
  const int renders = silent->renders.load();
  EXPECT_EQ(renderCycle()[0], 1000);
  EXPECT_EQ(silent->renders.load(), renders);  // not asked to render

  a->setVolume(0.5f);
  EXPECT_EQ(renderCycle()[0], 500);
  a->setPan(1.0f);
  float pan = 0;
  ASSERT_EQ(top->mixerAudioUnit->getParameter(plat::MixerParam::Pan, plat::Scope::Input, 0, &pan), noErr);
  // The mixer is sent 0.999 for a pan of 1, while the record keeps the value that was set.
  EXPECT_FLOAT_EQ(pan, 0.999f);
  EXPECT_FLOAT_EQ(top->channels[0]->pan.load(), 1.0f);
  a->setMuted(true);
  EXPECT_EQ(renderCycle()[0], 0);
}

TEST_F(ControllerTest, GroupPanOfOneIsStoredButSentAsPointNineNineNine) {
  AGAudioController& c = controller();
  AGChannelGroup* group = c.createChannelGroup();
  // Both ends are pulled in to 0.999 in size; a value between them, such as 0.25, goes through
  // unchanged.
  for (float value : {1.0f, -1.0f, 0.25f}) {
    c.setPan(value, group);
    EXPECT_FLOAT_EQ(c.panForChannelGroup(group), value);
    float sent = 0;
    // The group is the top mixer's sole member and therefore sits on input bus 0.
    ASSERT_EQ(c.topGroup()->mixerAudioUnit->getParameter(plat::MixerParam::Pan, plat::Scope::Input, 0, &sent), noErr);
    EXPECT_FLOAT_EQ(sent, value == 1.0f ? 0.999f : value == -1.0f ? -0.999f : value);
  }
}

// --- Filters and receivers --------------------------------------------------

TEST_F(ControllerTest, FiltersRunLastAddedFirstAndProcessInAddedOrder) {
  AGAudioController& c = controller();
  auto channel = std::make_shared<ConstantChannel>(10);
  c.addChannels({channel});
  CallOrder order;
  auto f1 = std::make_shared<ArithmeticFilter>(1, 1, 5, &order);  // s + 5
  auto f2 = std::make_shared<ArithmeticFilter>(2, 3, 0, &order);  // s * 3
  ASSERT_TRUE(c.addFilter(f1, channel.get()));
  ASSERT_TRUE(c.addFilter(f2, channel.get()));
  EXPECT_EQ(c.filtersForChannel(channel.get()), (std::vector<AGAudioFilter*>{f1.get(), f2.get()}));
  ASSERT_TRUE(c.start());
  // The order shows in the result: adding first gives 45, while multiplying first would give 10 *
  // 3 + 5 = 35.
  EXPECT_EQ(renderCycle()[0], (10 + 5) * 3);
  // The filter added last is called first and pulls its audio through the earlier one. Calls
  // therefore run 2, 1, while the samples pass through 1 and then 2.
  EXPECT_EQ(order.take(), (std::vector<int>{2, 1}));

  c.stop();
  EXPECT_TRUE(c.removeFilter(f2.get(), channel.get()));
  EXPECT_EQ(f2.use_count(), 1);
  ASSERT_TRUE(c.start());
  EXPECT_EQ(renderCycle()[0], 15);
}

TEST_F(ControllerTest, ATableHoldsFifteenCallbacks) {
  AGAudioController& c = controller();
  auto channel = std::make_shared<ConstantChannel>(1);
  c.addChannels({channel});
  std::vector<std::shared_ptr<ArithmeticFilter>> filters;
  for (int i = 0; i < 15; ++i) {
    filters.push_back(std::make_shared<ArithmeticFilter>(i, 1, 0));
    ASSERT_TRUE(c.addFilter(filters.back(), channel.get()));
  }
  auto sixteenth = std::make_shared<ArithmeticFilter>(16, 1, 0);
  // A full table refuses the filter and keeps no reference to it, so callers have to check the
  // result.
  EXPECT_FALSE(c.addFilter(sixteenth, channel.get()));
  EXPECT_EQ(log_->count("Warning: Maximum number of callbacks reached"), 1);
  EXPECT_EQ(sixteenth.use_count(), 1);
  EXPECT_EQ(c.filtersForChannel(channel.get()).size(), 15u);

  // Removing what was never added answers no and lets go of nothing.
  auto stranger = std::make_shared<ArithmeticFilter>(17, 1, 0);
  EXPECT_FALSE(c.removeFilter(stranger.get(), channel.get()));
  // The cast picks the overload for channels; a bare null pointer could equally mean a group.
  EXPECT_FALSE(c.removeFilter(filters[0].get(), static_cast<AGAudioPlayable*>(nullptr)));
  // One reference is the vector's and the other the controller's, so the refused removals released
  // nothing.
  EXPECT_EQ(filters[0].use_count(), 2);
  // Unregistered channels have no tables.
  ConstantChannel unregistered;
  EXPECT_FALSE(c.addFilter(stranger, &unregistered));
  EXPECT_TRUE(c.filtersForChannel(&unregistered).empty());
}

TEST_F(ControllerTest, AGroupIsConnectedUntilItHasAFilter) {
  AGAudioController& c = controller();
  AGChannelGroup* group = c.createChannelGroup();
  auto channel = std::make_shared<ConstantChannel>(40);
  c.addChannels({channel}, group);
  AGChannelGroup* top = c.topGroup();
  // Tells how bus 0 of the top mixer is fed, where the group is the sole member. A direct
  // connection and an input callback are the two ways told apart below.
  auto busKind = [&] {
    std::vector<plat::NodeInteraction> interactions(200);
    UInt32 count = 200;
    EXPECT_EQ(c.audioGraph()->nodeInteractions(top->mixerNode, &count, interactions.data()), noErr);
    for (UInt32 i = 0; i < count; ++i) {
      if (interactions[i].destNode == top->mixerNode && interactions[i].destInput == 0) return interactions[i].kind;
    }
    ADD_FAILURE() << "bus 0 is not wired";
    // The failure is already recorded; this value just lets the lambda return.
    return plat::NodeInteraction::Kind::Connection;
  };
  EXPECT_EQ(busKind(), plat::NodeInteraction::Kind::Connection);
  EXPECT_FALSE(group->channel->setRenderNotification);

  auto receiver = std::make_shared<CountingReceiver>();
  ASSERT_TRUE(c.addOutputReceiver(receiver, group));
  // A receiver only listens, so a render notification is enough and the direct connection stays. A
  // filter has to change the samples, which needs an input callback in the connection's place.
  EXPECT_EQ(busKind(), plat::NodeInteraction::Kind::Connection);
  EXPECT_TRUE(group->channel->setRenderNotification);

  ASSERT_TRUE(c.start());
  EXPECT_EQ(renderCycle()[0], 40);
  EXPECT_EQ(receiver->calls.load(), 1);
  EXPECT_EQ(receiver->lastSource.load(), group);
  EXPECT_EQ(receiver->lastFirstSample.load(), 40);

  c.stop();
  auto filter = std::make_shared<ArithmeticFilter>(1, 2, 0);
  ASSERT_TRUE(c.addFilter(filter, group));
  ASSERT_TRUE(c.start());
  EXPECT_EQ(busKind(), plat::NodeInteraction::Kind::InputCallback);
  // The callback now serves the receiver too; keeping the notification as well would deliver the
  // audio twice.
  EXPECT_FALSE(group->channel->setRenderNotification);
  EXPECT_EQ(renderCycle()[0], 80);
  EXPECT_EQ(receiver->lastFirstSample.load(), 80);  // receivers see the filtered audio

  c.stop();
  ASSERT_TRUE(c.removeFilter(filter.get(), group));
  // Without its filter the group goes back to the direct connection, even though the receiver is
  // still registered.
  EXPECT_EQ(busKind(), plat::NodeInteraction::Kind::Connection);
  ASSERT_TRUE(c.start());
  EXPECT_EQ(renderCycle()[0], 40);
}

TEST_F(ControllerTest, TimingReceiversAndMuteFrameEveryCycle) {
  AGAudioController& c = controller();
  auto channel = std::make_shared<ConstantChannel>(9);
  c.addChannels({channel});
  auto timing = std::make_shared<CountingTimingReceiver>();
  ASSERT_TRUE(c.addTimingReceiver(timing));
  EXPECT_EQ(c.timingReceivers(), (std::vector<AGAudioTimingReceiver*>{timing.get()}));
  ASSERT_TRUE(c.start());
  renderCycle();
  renderCycle();
  // Output timing arrives once per cycle, so two cycles give two calls, while this controller
  // delivers no input timing.
  EXPECT_EQ(timing->outputCalls.load(), 2);
  EXPECT_EQ(timing->inputCalls.load(), 0);
  c.setMuteOutput(true);
  EXPECT_EQ(renderCycle()[0], 0);
  c.stop();
  EXPECT_TRUE(c.removeTimingReceiver(timing.get()));
  EXPECT_EQ(timing.use_count(), 1);
}

TEST_F(ControllerTest, InterAppOutputGetsTheChannelScaledByPan) {
  AGAudioController& c = controller();
  auto channel = std::make_shared<ConstantChannel>(16384);  // 0.5
  c.addChannels({channel});
  auto port = std::make_shared<RecordingOutputPort>();
  c.setLinkbusOutputPort(port, channel.get());
  // The controller gives the port its stream format when attaching it: float, although the channel
  // renders 16-bit samples.
  EXPECT_EQ(port->clientFormat.mFormatFlags,
            AGAudioController::nonInterleavedFloatStereoAudioDescription().mFormatFlags);
  ASSERT_TRUE(c.start());

  channel->setPan(-1.0f);
  renderCycle(512);
  // Sent in pieces of at most 256 frames.
  ASSERT_EQ(port->sends.load(), 2);
  EXPECT_EQ(port->largestSend.load(), 256u);
  EXPECT_EQ(port->buffers.load(), 2u);
  // Fully left leaves the left side at its full 0.5 and scales the right to zero; centred, as
  // below, both sides stay at 0.5.
  EXPECT_FLOAT_EQ(port->firstSample[0].load(), 0.5f);
  EXPECT_FLOAT_EQ(port->firstSample[1].load(), 0.0f);

  // A destination that plays the audio live silences the device.
  port->attributes = AGLinkbusOutputPort::kPlaysLiveAudio;
  channel->setPan(0.0f);
  EXPECT_EQ(renderCycle(), (std::array<int, 2>{0, 0}));
  EXPECT_FLOAT_EQ(port->firstSample[1].load(), 0.5f);

  c.stop();
  c.setLinkbusOutputPort(nullptr, channel.get());
  EXPECT_EQ(port.use_count(), 1);
  ASSERT_TRUE(c.start());
  // With the port gone, the channel is heard on the device again.
  EXPECT_EQ(renderCycle()[0], 16384);
}

TEST_F(ControllerTest, TheRenderPathNeitherAllocatesNorFrees) {
  AGAudioController& c = controller();
  AGChannelGroup* group = c.createChannelGroup();
  auto a = std::make_shared<ConstantChannel>(10);
  auto b = std::make_shared<ConstantChannel>(20);
  c.addChannels({a});
  c.addChannels({b}, group);
  // The set-up puts a filter, a receiver, a timing receiver and a port into use together, on a
  // channel and on a group, so that one guarded cycle passes through all of these paths.
  c.addFilter(std::make_shared<ArithmeticFilter>(1, 2, 0), a.get());
  c.addFilter(std::make_shared<ArithmeticFilter>(2, 1, 1), group);
  c.addOutputReceiver(std::make_shared<CountingReceiver>(), group);
  c.addOutputReceiver(std::make_shared<CountingReceiver>(), a.get());
  c.addTimingReceiver(std::make_shared<CountingTimingReceiver>());
  auto port = std::make_shared<RecordingOutputPort>();
  c.setLinkbusOutputPort(port, b.get());
  ASSERT_TRUE(c.start());
  renderCycle();  // the first cycle sizes the device's own buffers

  // A queued message is served at the end of the cycle, allocation-free.
  std::atomic<bool> ran{false};
  // Queued before the guard is armed: the claim covers serving a message on the render path, not
  // sending one.
  c.performAsynchronousMessageExchangeWithBlock([&ran] { ran = true; }, {});
  testsupport::RealTimeGuard guard;
  // Kept for later, so that the comparison happens after the guard is disarmed.
  const auto first = renderCycle();
  renderCycle();
  guard.disarm();
  EXPECT_EQ(guard.counts().allocations, 0u);
  EXPECT_EQ(guard.counts().frees, 0u);
  // a gives 10 * 2 = 20 through its own filter, and b gives 20 + 1 = 21 through the group's.
  EXPECT_EQ(first[0], 20 + 21);
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(port->sends.load(), 6);  // three cycles of two pieces
}

}  // namespace
