// The audio-unit wrapper on a small app of its own I/O unit (the manual
// device, one cycle at a time on the test's thread): filters played through
// the app's output, the output sent and silenced for destinations that play
// it, and the input port's audio recorded at the pace it arrives.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioSession.h"
#include "audio/PcmSamples.h"
#include "foundation/ApplicationNotifications.h"
#include "foundation/NotificationCenter.h"
#include "interapp/LBLinkbus.h"
#include "interapp/LBLinkbusAudioUnitWrapper.h"
#include "interapp/LBMixerBuffer.h"
#include "interapp/LBPort.h"
#include "interapp/LBRealTimeLog.h"
#include "support/DBTestSupport.h"
#include "support/LBAudioUnitTestSupport.h"
#include "sys/HostTime.h"
#include "testsupport/RealTimeGuard.h"
#include "testsupport/RunLoopWait.h"

namespace {

using lbtest::PlayingFilter;
using lbtest::ToneApp;

constexpr int16_t kSent = 3000;
// 16-bit samples are scaled by 32768 to compare them with the app's float audio: 3000 becomes
// about 0.0916.
constexpr float kSentLevel = float(kSent) / 32768.0f;

// The tolerance of 0.001 is about 33 steps of a 16-bit sample, room enough for rounding in
// conversion and mixing.
bool near(float a, float b) { return std::fabs(a - b) < 1e-3f; }

// The peak of the absolute values, and 0 for no samples at all.
float loudest(const std::vector<float>& samples) {
  float m = 0;
  for (float s : samples) m = std::max(m, std::fabs(s));
  return m;
}

class LBLinkbusAudioUnitWrapperTest : public ::testing::Test {
 protected:
  // Cycles, each filter fed what a cycle plays, until a whole cycle's
  // output is `level` on both channels.
  ::testing::AssertionResult playsSteadily(float level, const std::vector<PlayingFilter*>& filters) {
    std::vector<std::vector<float>> out;
    // A change may take some cycles to come through, so earlier cycles may differ; one cycle that
    // matches in each sample of both channels is enough. The limit of 200 turns a level that is
    // never reached into a failure instead of an endless loop.
    for (int cycle = 0; cycle < 200; ++cycle) {
      // Each filter gets the 512 frames a cycle uses up, so its queue neither runs dry nor grows
      // while the test waits.
      for (PlayingFilter* f : filters) f->feed(512);
      out = app->cycle();
      // Without the check for two channels, an output with no channel would count as steady, since
      // the loops below would find nothing to compare.
      bool steady = out.size() == 2;
      for (const auto& channel : out)
        for (float s : channel) steady = steady && near(s, level);
      if (steady) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "expected " << level << " throughout, the last cycle began "
                                         << out.at(0).front() << " and ended " << out.at(0).back();
  }

  // The ports are made on the link, so it is declared first and destroyed last. The app is held by
  // pointer so that a test can put another in its place.
  lbtest::Link link{false};
  lbtest::WrapperPorts ports{link};
  std::unique_ptr<ToneApp> app = std::make_unique<ToneApp>();
};

// Filters come and go in the order none, one, two, one, none, and the output is checked at each
// stage. The filters are declared before the wrapper, so the wrapper is destroyed first.
TEST_F(LBLinkbusAudioUnitWrapperTest, OneFilterReplacesTheAppsOutputTwoPlayTheirMix) {
  PlayingFilter echo(link.b.get(), ports.hub(), "Echo", 8192);
  PlayingFilter chorus(link.b.get(), ports.hub(), "Chorus", 4096);
  LBLinkbusAudioUnitWrapper wrapper(nullptr, app->unit(), nullptr, nullptr);
  EXPECT_FALSE(wrapper.renderNotifyInstalled());
  EXPECT_GT(loudest(app->cycle()[0]), 0.4f);  // the app's own tone

  // 2048 frames are four cycles' worth, so audio is already on its way when the port is added.
  echo.feed(2048);
  ASSERT_TRUE(wrapper.addFilterPort(echo.port()));
  EXPECT_TRUE(wrapper.renderNotifyInstalled());
  // A single filter is played without a mixer; one is made for the second filter and goes again
  // when only one is left.
  EXPECT_EQ(wrapper.filterPortsMixer(), nullptr);
  EXPECT_TRUE(playsSteadily(echo.level(), {&echo}));

  chorus.feed(2048);
  ASSERT_TRUE(wrapper.addFilterPort(chorus.port()));
  ASSERT_NE(wrapper.filterPortsMixer(), nullptr);
  EXPECT_EQ(wrapper.filterPortsMixer()->sourceCount(), 2);
  // The mix is a plain sum: neither filter is turned down because the other plays.
  EXPECT_TRUE(playsSteadily(echo.level() + chorus.level(), {&echo, &chorus}));

  wrapper.removeFilterPort(chorus.port());
  EXPECT_EQ(wrapper.filterPortsMixer(), nullptr);
  EXPECT_TRUE(playsSteadily(echo.level(), {&echo}));

  wrapper.removeFilterPort(echo.port());
  // With no filter and no output port the wrapper has nothing to do in the render, so its
  // notification is taken out and the app's tone is heard again.
  EXPECT_FALSE(wrapper.renderNotifyInstalled());
  EXPECT_GT(loudest(app->cycle()[0]), 0.4f);
}

// The limit is five filters. A refused port must leave the count, the mixer's sources and the
// sound as they were, and so must the removal of a port that was never added.
TEST_F(LBLinkbusAudioUnitWrapperTest, ASixthFilterIsRefusedAndTheFivePlayOn) {
  std::vector<std::unique_ptr<PlayingFilter>> filters;
  std::vector<PlayingFilter*> five;
  for (int i = 0; i < 6; ++i)
    filters.push_back(std::make_unique<PlayingFilter>(link.b.get(), ports.hub(), "F" + std::to_string(i), 1000));
  LBLinkbusAudioUnitWrapper wrapper(nullptr, app->unit(), nullptr, nullptr);
  for (int i = 0; i < 5; ++i) {
    filters[i]->feed(2048);
    ASSERT_TRUE(wrapper.addFilterPort(filters[i]->port()));
    five.push_back(filters[i].get());
  }
  EXPECT_FALSE(wrapper.addFilterPort(filters[5]->port()));
  EXPECT_FALSE(wrapper.addFilterPort(filters[0]->port()));  // already played
  EXPECT_EQ(wrapper.filterPortCount(), 5);
  EXPECT_EQ(wrapper.filterPortsMixer()->sourceCount(), 5);
  // Five equal filters must add up to five times the level of one, so a filter that is missing or
  // played twice would show.
  EXPECT_TRUE(playsSteadily(5 * filters[0]->level(), five));
  wrapper.removeFilterPort(filters[5]->port());  // never added: nothing changes
  EXPECT_EQ(wrapper.filterPortCount(), 5);
  EXPECT_TRUE(playsSteadily(5 * filters[0]->level(), five));
}

// An app whose render says it is silent is still heard through a filter,
// and the render's caller is told it is not silent.
TEST_F(LBLinkbusAudioUnitWrapperTest, ASilentAppIsHeardThroughItsFilter) {
  PlayingFilter echo(link.b.get(), ports.hub(), "Echo", 8192);
  LBLinkbusAudioUnitWrapper wrapper(nullptr, app->unit(), nullptr, nullptr);
  // The app's render will now report silence through its action flags, and a caller may skip a
  // buffer marked so; a filter's audio written into it must therefore clear the flag.
  app->rendersSilence = true;
  echo.feed(2048);
  ASSERT_TRUE(wrapper.addFilterPort(echo.port()));
  ASSERT_TRUE(playsSteadily(echo.level(), {&echo}));

  AudioStreamBasicDescription hardware;
  // The direct render needs buffers in the unit's own output format, so that is asked for instead
  // of assumed.
  ASSERT_EQ(app->unit()->getStreamFormat(plat::Scope::Output, 0, &hardware), noErr);
  plat::PcmBuffer out(hardware, 512);
  AudioTimeStamp ts{};
  ts.mHostTime = plat::hostTime();
  ts.mFlags = kAudioTimeStampSampleHostTimeValid;
  // The unit is rendered without the device here because the test has to see the flags handed back
  // to the caller. The buffers are prepared anew for each call.
  const auto renderDirectly = [&] {
    out.prepare(512);
    AudioUnitRenderActionFlags flags = 0;
    EXPECT_EQ(app->unit()->render(&flags, &ts, 0, 512, out.list()), noErr);
    return flags;
  };
  echo.feed(512);
  EXPECT_FALSE(renderDirectly() & kAudioUnitRenderAction_OutputIsSilence);
  // Index 511 is the last frame of the render, so the filter's audio has to reach the end of the
  // buffer.
  EXPECT_TRUE(near(static_cast<const float*>(out.list()->mBuffers[0].mData)[511], echo.level()));
  wrapper.removeFilterPort(echo.port());
  // Once the filter is removed the flag comes through again, which shows that the filter was what
  // cleared it.
  EXPECT_TRUE(renderDirectly() & kAudioUnitRenderAction_OutputIsSilence);
}

TEST_F(LBLinkbusAudioUnitWrapperTest, DestinationsThatPlayLiveSilenceTheAppButNotItsFilter) {
  PlayingFilter echo(link.b.get(), ports.hub(), "Echo", 8192);
  // The output is connected before the wrapper exists, so the constructor itself must find the
  // connection: the render notification is there at once, without any filter.
  ports.connectOutput(LBPortAttributePlaysLiveAudio);
  LBLinkbusAudioUnitWrapper wrapper(nullptr, app->unit(), ports.outputW, nullptr);
  EXPECT_TRUE(wrapper.renderNotifyInstalled());
  // The wrapper gives the output port the format it read from the unit, so the app's audio can be
  // sent as it is rendered. The two descriptions must agree byte for byte.
  EXPECT_EQ(std::memcmp(&ports.outputW->clientFormat(), &wrapper.outputAudioDescription(),
                        sizeof(AudioStreamBasicDescription)),
            0);

  // The other app hears the tone; this one plays nothing.
  float loudestHere = 0;
  // Each round of the wait runs one device cycle, which also produces the audio being waited for.
  // The peak is kept over all the cycles, so a single audible one would fail the check for 0.
  ASSERT_TRUE(lbtest::until([&] { return LBInputPortPeek(ports.inputA.get(), nullptr) >= 1024; },
                            [&] { loudestHere = std::max(loudestHere, loudest(app->cycle()[0])); }));
  EXPECT_EQ(loudestHere, 0.0f);
  std::vector<int16_t> heard(2 * 1024);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {2, UInt32(heard.size() * 2), heard.data()};
  UInt32 frames = 1024;
  LBInputPortReceive(ports.inputA.get(), nullptr, &list, &frames, nullptr, nullptr);
  ASSERT_EQ(frames, 1024u);
  int16_t top = 0;
  for (int16_t s : heard) top = std::max<int16_t>(top, int16_t(std::abs(s)));
  // This is the same limit of 0.4 as for the tone played here, on the 16-bit scale: about 13107 of
  // 32768.
  EXPECT_GT(top, int16_t(0.4 * 32768));

  // A connected filter still plays here.
  echo.feed(2048);
  // The silencing applies to the app's own sound only, so a filter's audio must still reach the
  // output at its full level.
  ASSERT_TRUE(wrapper.addFilterPort(echo.port()));
  EXPECT_TRUE(playsSteadily(echo.level(), {&echo}));
  wrapper.removeFilterPort(echo.port());

  // Destinations that do not play it leave the app heard.
  ports.outputW->setConnectedPortAttributes(0);
  // A single cycle is run, so the app must be audible in the very next one after the attributes
  // change.
  EXPECT_GT(loudest(app->cycle()[0]), 0.4f);
}

TEST_F(LBLinkbusAudioUnitWrapperTest, TheAppsInputCallbackRunsOncePerBufferOfQueuedAudio) {
  ports.connectInput();
  LBLinkbusAudioUnitWrapper wrapper(nullptr, app->unit(), nullptr, ports.inputW);
  EXPECT_TRUE(wrapper.isReceiving());
  EXPECT_TRUE(wrapper.interceptsInputCallback());
  // All the counts below rest on this buffer length of 512 frames.
  ASSERT_EQ(wrapper.ioBufferLength(), 512);
  AURenderCallback callback = nullptr;
  void* refCon = nullptr;
  ASSERT_EQ(app->unit()->getInputCallback(&callback, &refCon), noErr);
  // While the input port receives, the unit holds a callback that is not the app's. The wrapper
  // calls the app's own when a buffer of audio is queued.
  EXPECT_NE(callback, &ToneApp::input);

  // Nothing queued: the device's cycles do not reach the app.
  app->cycle();
  EXPECT_TRUE(app->callbackFrames.empty());

  // The audio arrives some time after it was sent, so the cycle runs only once all of it is
  // queued. An assertion in a lambda leaves only the lambda, which is why the calls are wrapped in
  // ASSERT_NO_FATAL_FAILURE.
  const auto sendAndCycle = [&](UInt32 frames) {
    ports.send(frames, kSent);
    ASSERT_TRUE(lbtest::until([&] { return LBInputPortPeek(ports.inputW.get(), nullptr) >= frames; }));
    app->cycle();
  };
  ASSERT_NO_FATAL_FAILURE(sendAndCycle(2048));
  // One device cycle empties the queue: 2048 frames make four calls of 512.
  EXPECT_EQ(app->callbackFrames, std::vector<UInt32>(4, 512));
  ASSERT_NO_FATAL_FAILURE(sendAndCycle(1024));
  // Another 1024 frames add two calls, six in all since the start.
  ASSERT_EQ(app->callbackFrames, std::vector<UInt32>(6, 512));
  // The app sees one unbroken timeline: each call starts 512 frames after the last, within a cycle
  // and also from the fourth call to the fifth, which belong to different cycles.
  for (size_t i = 1; i < app->callbackSampleTimes.size(); ++i)
    EXPECT_EQ(app->callbackSampleTimes[i], app->callbackSampleTimes[i - 1] + 512) << "call " << i;
  for (AudioUnitRenderActionFlags flags : app->callbackFlags)
    EXPECT_EQ(flags, LBLinkbusAudioUnitWrapper::kInputCallbackActionFlags);
  // What the app recorded is the other app's audio, not the microphone's.
  ASSERT_EQ(app->recorded.size(), 6u * 512);
  size_t sent = 0;
  // Each sample of all six buffers has to match, so no microphone audio may be mixed in or left at
  // an edge.
  for (float s : app->recorded) sent += near(s, kSentLevel) ? 1 : 0;
  EXPECT_EQ(sent, app->recorded.size());

  // Disconnected, the app has its own callback back, at the device's pace.
  ports.disconnectInput();
  // The wrapper looks at its connections again on this notification, so it is posted before the
  // state is checked.
  lbtest::postConnectionsChanged();
  EXPECT_FALSE(wrapper.isReceiving());
  EXPECT_FALSE(wrapper.interceptsInputCallback());
  ASSERT_EQ(app->unit()->getInputCallback(&callback, &refCon), noErr);
  EXPECT_EQ(callback, &ToneApp::input);
  // The callback's pointer argument has to come back with it; the app's function would otherwise
  // run with the wrong object.
  EXPECT_EQ(refCon, app.get());
  // 256 frames are less than the wrapper's buffer length, yet the app is called with just that
  // many: the device drives it directly again.
  app->cycle(256, 0.75f);
  EXPECT_EQ(app->callbackFrames.back(), 256u);
  EXPECT_TRUE(near(app->recorded.back(), 0.75f));
}

// An app whose callback fetches nothing leaves the queue as it was; it is
// called once, not over and over within the cycle.
TEST_F(LBLinkbusAudioUnitWrapperTest, AnAppThatFetchesNothingIsCalledOnceACycle) {
  ports.connectInput();
  LBLinkbusAudioUnitWrapper wrapper(nullptr, app->unit(), nullptr, ports.inputW);
  // The app will be called but will not render its input, so the queue stays at 2048 frames and
  // cannot by itself tell the wrapper when to stop calling.
  app->fetchesNothing = true;
  ports.send(2048, kSent);
  ASSERT_TRUE(lbtest::until([&] { return LBInputPortPeek(ports.inputW.get(), nullptr) >= 2048; }));
  app->cycle();
  EXPECT_EQ(app->callbackFrames.size(), 1u);
  app->fetchesNothing = false;
  app->cycle();
  // One call from the first cycle and four from the second, 2048 / 512: the idle call lost no
  // audio.
  EXPECT_EQ(app->callbackFrames.size(), 5u);  // the four buffers queued
}

// The live stream is read at the device's pace: at most one call of the
// app's callback per device cycle, however much is queued.
TEST_F(LBLinkbusAudioUnitWrapperTest, TheLowLatencyStreamCallsTheAppAtMostOncePerDeviceCycle) {
  ports.connectInput();
  LBLinkbusAudioUnitWrapper wrapper(nullptr, app->unit(), nullptr, ports.inputW);
  // From here on the queue no longer sets the number of calls. The same 2048 frames that make four
  // calls on the buffered path make one per cycle.
  wrapper.setUseLowLatencyInputStream(true);
  ports.send(2048, kSent);
  ASSERT_TRUE(lbtest::until([&] { return LBInputPortPeek(ports.inputW.get(), nullptr) >= 2048; }));
  app->cycle();
  EXPECT_EQ(app->callbackFrames, std::vector<UInt32>(1, 512));
  // 256 device frames are less than the buffer length of 512, so the app is not called; the next
  // cycle of 512 brings the total to 768 and one call.
  app->cycle(256);  // less than a buffer length: no call
  app->cycle();
  ASSERT_EQ(app->callbackFrames, std::vector<UInt32>(2, 512));
  // The app's timeline counts the frames given to it, so it moves on by 512 although the device
  // has run 768 since the first call.
  EXPECT_EQ(app->callbackSampleTimes[1], app->callbackSampleTimes[0] + 512);
}

TEST_F(LBLinkbusAudioUnitWrapperTest, WithoutAnAppCallbackInputRendersAreReplacedAndNothingIntercepted) {
  // The old app goes first, so two of them never exist side by side. The new one is made without
  // an input callback and fetches its input by itself.
  app.reset();
  app = std::make_unique<ToneApp>(false);
  ports.connectInput();
  LBLinkbusAudioUnitWrapper wrapper(nullptr, app->unit(), nullptr, ports.inputW);
  EXPECT_TRUE(wrapper.isReceiving());
  EXPECT_FALSE(wrapper.interceptsInputCallback());
  // The variable starts as a real function, so finding null afterwards proves that the unit wrote
  // it.
  AURenderCallback callback = &ToneApp::input;
  void* refCon = nullptr;
  ASSERT_EQ(app->unit()->getInputCallback(&callback, &refCon), noErr);
  EXPECT_EQ(callback, nullptr);

  ports.send(2048, kSent);
  ASSERT_TRUE(lbtest::until([&] { return LBInputPortPeek(ports.inputW.get(), nullptr) >= 2048; }));
  app->cycle();
  // With no callback to repeat, the app fetches one buffer per cycle and gets 512 of the 2048
  // queued frames, in place of the microphone's audio.
  ASSERT_EQ(app->recorded.size(), 512u);
  EXPECT_TRUE(near(app->recorded.front(), kSentLevel));
  EXPECT_TRUE(near(app->recorded.back(), kSentLevel));
  EXPECT_TRUE(app->callbackFrames.empty());
}

TEST_F(LBLinkbusAudioUnitWrapperTest, RouteChangesAndBecomingActiveAreReadAgain) {
  LBLinkbusAudioUnitWrapper wrapper(nullptr, app->unit(), ports.outputW, ports.inputW);
  // The whole hardware buffer (the session's duration is a float a hair short).
  EXPECT_EQ(wrapper.ioBufferLength(), int32_t(plat::AudioSession::shared().bufferFrames()));
  EXPECT_EQ(ports.inputW->clientFormat().mChannelsPerFrame, 2u);

  const AudioStreamBasicDescription mono =
      makeLinearPCMFormat(44100.0, 1, 32, kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved);
  // Output scope of element 1 is the side of an I/O unit's input that faces the app, so this is
  // the format in which the app receives recorded audio.
  ASSERT_EQ(app->unit()->setStreamFormat(plat::Scope::Output, 1, mono), noErr);
  plat::AudioSession::shared().changeRoute(plat::AudioSession::defaultRoute(),
                                           plat::kAudioSessionRouteChangeReason_NewDeviceAvailable);
  // The route change is dealt with later, on the main loop. Until that has run, the port keeps its
  // old format of two channels.
  EXPECT_EQ(ports.inputW->clientFormat().mChannelsPerFrame, 2u);  // not at once
  EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return ports.inputW->clientFormat().mChannelsPerFrame == 1; }, 5));
  EXPECT_EQ(wrapper.inputAudioDescription().mChannelsPerFrame, 1u);

  ASSERT_EQ(plat::AudioSession::shared().setPreferredBufferDuration(0.09f), noErr);
  // A duration of 0.09 s would be 3969 frames at 44100 Hz, but the session decides what it grants,
  // so the length is read back from it.
  const auto frames = int32_t(plat::AudioSession::shared().bufferFrames());
  // If the session had stayed at 512 frames, the checks below could not tell an old value from a
  // new one.
  ASSERT_NE(frames, 512);
  // The wrapper keeps the length it has read and does not follow the session by itself; it reads
  // it again when the app becomes active.
  EXPECT_EQ(wrapper.ioBufferLength(), 512);
  plat::NotificationCenter::defaultCenter().post(plat::UIApplicationDidBecomeActiveNotification);
  EXPECT_EQ(wrapper.ioBufferLength(), frames);
}

TEST_F(LBLinkbusAudioUnitWrapperTest, FailedUnitCallsAreLogged) {
  // A unit that is no I/O unit has neither an input callback nor an input element.
  plat::AudioGraph graph;
  AUNode node = 0;
  plat::AudioUnit* mixer = nullptr;
  ASSERT_EQ(graph.addNode({kAudioUnitType_Mixer, kAudioUnitSubType_MultiChannelMixer, kAudioUnitManufacturer_System,
                           0, 0},
                          &node),
            noErr);
  // The graph is opened before the node's unit is asked for, because opening is what creates the
  // units.
  ASSERT_EQ(graph.open(), noErr);
  ASSERT_EQ(graph.nodeInfo(node, nullptr, &mixer), noErr);
  // The log holds its lines until it is drained. Draining before the capture keeps older lines out
  // of the counts, and draining again after the constructor brings its own lines in.
  LBRealTimeLogDrain();  // lines of earlier tests
  dbtest::LogCapture lines;
  ports.connectInput();
  LBLinkbusAudioUnitWrapper wrapper(nullptr, mixer, nullptr, ports.inputW);
  LBRealTimeLogDrain();
  EXPECT_EQ(lines.countContaining("AudioUnitGetProperty(kAudioUnitProperty_StreamFormat) result"), 1u);
  // One line for each call shows that the failed format query did not stop the wrapper from asking
  // for the callback too.
  EXPECT_EQ(lines.countContaining("AudioUnitGetProperty(kAudioOutputUnitProperty_SetInputCallback) result"), 1u);
  EXPECT_FALSE(wrapper.interceptsInputCallback());
}

// Everything at once, each device cycle run by hand under the guard: the
// notification and the input callback neither allocate nor lock.
TEST_F(LBLinkbusAudioUnitWrapperTest, TheCallbacksStayRealTimeSafe) {
  PlayingFilter echo(link.b.get(), ports.hub(), "Echo", 8192);
  PlayingFilter chorus(link.b.get(), ports.hub(), "Chorus", 4096);
  // With an output that destinations play, an input and two filters, the app is silenced, sent,
  // mixed over and fed in the same cycle.
  ports.connectOutput(LBPortAttributePlaysLiveAudio);
  ports.connectInput();
  LBLinkbusAudioUnitWrapper wrapper(nullptr, app->unit(), ports.outputW, ports.inputW);
  // The six guarded cycles use 6 * 512 = 3072 frames of each filter, so 8192 queued beforehand
  // spare the test from feeding under the guard.
  echo.feed(8192);
  chorus.feed(8192);
  ASSERT_TRUE(wrapper.addFilterPort(echo.port()));
  ASSERT_TRUE(wrapper.addFilterPort(chorus.port()));
  ASSERT_TRUE(wrapper.interceptsInputCallback());
  // 4096 frames are eight buffers, enough for the six calls of the app expected at the end.
  ports.send(4096, kSent);
  ASSERT_TRUE(lbtest::until([&] { return LBInputPortPeek(ports.inputW.get(), nullptr) >= 4096; }));

  std::vector<float> microphone(512, 0.9f), left(512), right(512);
  alignas(AudioBufferList) unsigned char inBytes[audioBufferListSize(1)];
  alignas(AudioBufferList) unsigned char outBytes[audioBufferListSize(2)];
  auto* in = reinterpret_cast<AudioBufferList*>(inBytes);
  auto* out = reinterpret_cast<AudioBufferList*>(outBytes);
  in->mNumberBuffers = 1;
  in->mBuffers[0] = {1, 512 * 4, microphone.data()};
  out->mNumberBuffers = 2;
  AudioTimeStamp ts{};
  ts.mFlags = kAudioTimeStampSampleHostTimeValid;
  ts.mHostTime = plat::hostTime();
  // Vectors and buffer lists are set up before this point, since the guard counts whatever
  // allocates from here to disarm.
  testsupport::RealTimeGuard guard;
  for (int cycle = 0; cycle < 6; ++cycle) {
    // The buffers are described afresh in every cycle, as a render may change their sizes or
    // pointers.
    out->mBuffers[0] = {1, 512 * 4, left.data()};
    out->mBuffers[1] = {1, 512 * 4, right.data()};
    // The device cycle is called directly, since app->cycle() hands its output back in vectors and
    // would itself allocate.
    app->ioUnit().deviceCycle(in, out, 512, ts);
    ts.mSampleTime += 512;
    // Host time moves on in step with the sample time: 512 / 44100 s is about 11.6 ms.
    ts.mHostTime += plat::secondsToHostTicks(512 / 44100.0);
  }
  guard.disarm();
  EXPECT_EQ(guard.counts().allocations, 0u);
  EXPECT_EQ(guard.counts().frees, 0u);
  EXPECT_EQ(guard.counts().locks, 0u);
  EXPECT_EQ(guard.counts().systemCalls, 0u);
  // Counts of zero would also come from callbacks that did nothing, so the app must have been
  // called at least six times and the output must not be silent.
  EXPECT_GE(app->callbackFrames.size(), 6u);  // the paths ran
  EXPECT_GT(loudest(left), 0.0f);
}

}  // namespace
