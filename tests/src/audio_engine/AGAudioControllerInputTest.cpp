/*
 * Checks what the controller makes of captured audio: which channels reach which receiver, in what
 * format, and what happens when the input changes, fails or goes away. Each captured channel
 * carries its own constant, so a received sample tells where it came from. Cycles are rendered one
 * at a time with inputCycle; a change to a running controller is made under an AudioPump instead,
 * because it needs a rendering thread to take it over. The last test leaves the fixture aside and
 * plays a file through its own back end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "audio/AudioBackend.h"
#include "audio/AudioSession.h"
#include "audio/ExtAudioFile.h"
#include "audio/IOUnit.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGLinkbusOutputPort.h"
#include "audio_engine/internal/AGAudioControllerRecords.h"
#include "foundation/NotificationCenter.h"
#include "support/ControllerSupport.h"
#include "sys/HostTime.h"
#include "testsupport/RealTimeGuard.h"
#include "testsupport/TempDir.h"

namespace {

using test::ArithmeticFilter;
using test::ConstantInputPort;
using test::ControllerTest;
using test::CountingTimingReceiver;
using test::InputRecorder;

// Channel c of every captured frame holds (c + 1) x 1000 in 16-bit terms.
std::vector<std::vector<float>> numberedChannels(UInt32 channels, UInt32 frames = 512) {
  std::vector<std::vector<float>> input;
  // Dividing by a power of two loses nothing here, so the 16-bit samples can be compared exactly:
  // channel 2 holds 3000 / 32768 and comes out as 3000.
  for (UInt32 c = 0; c < channels; ++c) input.emplace_back(frames, float(c + 1) * 1000.0f / 32768.0f);
  return input;
}

TEST_F(ControllerTest, InputChannelSelectionsReachTheDefaultReceiver) {
  struct Case {
    UInt32 inputChannels;
    std::vector<int> selection;
    int left, right;
    // Part of the expected log line, which is compared where the selection is empty.
    bool converter;
  };
  const Case cases[] = {
      {1, {}, 1000, 1000, true},      // a mono microphone fills both sides
      {2, {}, 1000, 2000, false},     // rendered straight in the controller's format
      {4, {2}, 3000, 3000, true},     // one channel of an interface
      {2, {1, 0}, 2000, 1000, true},  // swapped: not the identity
      {2, {5}, 2000, 2000, true},     // beyond the input: the last channel
      {4, {3, 1}, 4000, 2000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inputChannels << " channels, selection of " << c.selection.size());
    // The controller of the row before goes first, so that each row builds its own on the new
    // channel count.
    controller_.reset();
    useInputChannels(c.inputChannels);
    log_->clear();
    AGAudioController& ctl = inputController();
    auto recorder = std::make_shared<InputRecorder>();
    ASSERT_TRUE(ctl.addInputReceiver(recorder));
    // Set before the start, so the first cycle already uses it and no running audio thread has to
    // take it over.
    ctl.setInputChannelSelection(c.selection);
    ASSERT_TRUE(ctl.start());
    inputCycle(numberedChannels(c.inputChannels));

    EXPECT_EQ(ctl.numberOfInputChannels(), c.inputChannels);
    EXPECT_TRUE(ctl.audioInputAvailable());
    EXPECT_EQ(ctl.inputAudioDescription().mChannelsPerFrame, 2u);
    ASSERT_EQ(recorder->calls.load(), 1);
    EXPECT_EQ(recorder->source.load(), AGAudioSourceInput);
    EXPECT_EQ(recorder->buffers.load(), 2u);
    EXPECT_EQ(recorder->frames.load(), 512u);
    // The first index is the side, the second the frame; as a channel is constant, frame 3 must
    // show the same value as frame 0.
    EXPECT_EQ(recorder->sample(0, 0), c.left);
    EXPECT_EQ(recorder->sample(1, 3), c.right);
    const std::string logged = "AGEN: Input status updated (" + std::to_string(c.inputChannels) +
                               " channel, non-interleaved" + (c.converter ? ", with converter" : "") + ")";
    // The first update logs; a selection changes no count or format.
    if (c.selection.empty()) {
      EXPECT_EQ(log_->count(logged), 1);
    }
    if (!c.selection.empty()) {
      EXPECT_EQ(ctl.inputChannelSelection(), c.selection);
    }
  }
  // The last row's controller still holds its selection after the cycle.
  EXPECT_EQ(inputController().inputChannelSelection(), (std::vector<int>{3, 1}));
}

TEST_F(ControllerTest, AMixedInputReachesTheReceiverAsTheMeanOfItsChannelsUnlessOneIsChosen) {
  struct Case {
    UInt32 inputChannels;
    std::vector<int> selection;
    int both;  // left and right alike
  };
  // The eight channels add up to 36000, and 36000 / 8 = 4500. A mean of the first two alone would
  // be 1500, so this row tells the two apart.
  const Case cases[] = {
      {1, {}, 1000},   // a mono input is its own mean
      {2, {}, 1500},   // (1000 + 2000) / 2
      {8, {}, 4500},   // channels 3 to 8 count too
      {8, {2}, 3000},  // a chosen channel alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inputChannels << " channels, selection of " << c.selection.size());
    controller_.reset();
    useInputChannels(c.inputChannels);
    AGAudioController& ctl = inputController();
    auto recorder = std::make_shared<InputRecorder>();
    ASSERT_TRUE(ctl.addInputReceiver(recorder));
    // Mixing and the selection are both set here: the selection wins when it names a channel, and
    // an empty one leaves the mean.
    ctl.setMixesInputChannels(true);
    ctl.setInputChannelSelection(c.selection);
    ASSERT_TRUE(ctl.start());
    inputCycle(numberedChannels(c.inputChannels));
    ASSERT_EQ(recorder->calls.load(), 1);
    EXPECT_EQ(recorder->sample(0, 0), c.both);
    EXPECT_EQ(recorder->sample(1, 3), c.both);
  }

  // Turned off while running, channel k is channel k again.
  auto recorder = std::make_shared<InputRecorder>();
  {
    // The pump lives only for this block, so the cycle after it is again driven by hand and its
    // samples are those of numberedChannels.
    test::AudioPump pump(device_);
    inputController().setMixesInputChannels(false);
    inputController().setInputChannelSelection({});
    ASSERT_TRUE(inputController().addInputReceiver(recorder));
  }
  // Eight channels, as in the last row above, whose controller is still in use. Left and right are
  // now 1000 and 2000 rather than the mean of 4500 or the chosen 3000.
  inputCycle(numberedChannels(8));
  EXPECT_EQ(recorder->sample(0, 0), 1000);
  EXPECT_EQ(recorder->sample(1, 0), 2000);
}

TEST_F(ControllerTest, SelectionsShareTablesAndVariableModeNarrowsTheFormat) {
  useInputChannels(4);
  AGAudioController& c = inputController();
  auto pair = std::make_shared<InputRecorder>();
  auto first = std::make_shared<InputRecorder>();
  auto samePair = std::make_shared<InputRecorder>();
  ASSERT_TRUE(c.addInputReceiver(pair, {2, 3}));
  ASSERT_TRUE(c.addInputReceiver(first, {0}));
  ASSERT_TRUE(c.addInputReceiver(samePair, {2, 3}));
  // Table by table: the second [2, 3] joined the first one's table.
  EXPECT_EQ(c.inputReceivers(), (std::vector<AGAudioReceiver*>{pair.get(), samePair.get(), first.get()}));

  ASSERT_TRUE(c.start());
  inputCycle(numberedChannels(4));
  EXPECT_EQ(pair->sample(0, 0), 3000);
  EXPECT_EQ(pair->sample(1, 0), 4000);
  // The receiver that joined an existing table gets the same audio as the one that made it.
  EXPECT_EQ(samePair->sample(1, 0), 4000);
  EXPECT_EQ(first->buffers.load(), 2u);  // mode 0: the controller's stereo
  EXPECT_EQ(first->sample(1, 0), 1000);

  // Mode 1: every table delivers the raw format narrowed to its selection.
  {
    // Changes while running reach the audio thread at the end of a cycle.
    test::AudioPump pump(device_);
    c.setInputMode(1);
  }
  // The controller reports the raw four channels; the narrowing shows only in the buffers each
  // receiver gets, one for [0] and two for [2, 3].
  EXPECT_EQ(c.inputAudioDescription().mChannelsPerFrame, 4u);
  inputCycle(numberedChannels(4));
  EXPECT_EQ(first->buffers.load(), 1u);
  EXPECT_EQ(first->sample(0, 0), 1000);
  EXPECT_EQ(pair->buffers.load(), 2u);
  EXPECT_EQ(pair->sample(0, 1), 3000);

  c.stop();
  // The first removal finds the receiver and the second does not. The count of 1 then shows that
  // the controller keeps no reference of its own.
  EXPECT_TRUE(c.removeInputReceiver(samePair.get()));
  EXPECT_FALSE(c.removeInputReceiver(samePair.get()));
  EXPECT_EQ(samePair.use_count(), 1);
}

TEST_F(ControllerTest, InputFiltersRunBeforeTheReceivers) {
  useInputChannels(2);
  AGAudioController& c = inputController();
  auto recorder = std::make_shared<InputRecorder>();
  auto timing = std::make_shared<CountingTimingReceiver>();
  ASSERT_TRUE(c.addInputReceiver(recorder));
  // The two filters are chosen so that their order shows: doubling and then adding 5 turns 1000
  // into 2005, while the other order would give 2010.
  ASSERT_TRUE(c.addInputFilter(std::make_shared<ArithmeticFilter>(1, 2, 0)));
  ASSERT_TRUE(c.addInputFilter(std::make_shared<ArithmeticFilter>(2, 1, 5)));
  ASSERT_TRUE(c.addTimingReceiver(timing));
  EXPECT_EQ(c.inputFilters().size(), 2u);
  ASSERT_TRUE(c.start());
  inputCycle(numberedChannels(2));
  // The filter added first processes the captured audio first.
  EXPECT_EQ(recorder->sample(0, 0), 1000 * 2 + 5);
  EXPECT_EQ(recorder->sample(1, 0), 2000 * 2 + 5);
  // One device cycle reports to the timing receiver twice, once for its input side and once for
  // its output side.
  EXPECT_EQ(timing->inputCalls.load(), 1);
  EXPECT_EQ(timing->outputCalls.load(), 1);
}

TEST_F(ControllerTest, InputThatDisappearsAndReturnsFollowsTheRoute) {
  AGAudioController& c = inputController();
  auto recorder = std::make_shared<InputRecorder>();
  ASSERT_TRUE(c.addInputReceiver(recorder));
  std::vector<std::pair<AGAudioController::Property, bool>> told;
  c.addPropertyObserver([&](AGAudioController::Property p, bool prior) { told.emplace_back(p, prior); });
  ASSERT_TRUE(c.start());
  inputCycle(numberedChannels(1));
  ASSERT_EQ(recorder->calls.load(), 1);

  // The empty list is the route's inputs: only a two-channel output is left, which is what takes
  // the microphone away.
  plat::AudioSessionRoute headphones{"Headphone", {}, {{"Headphones", "Headphones", 2}}};
  {
    test::AudioPump pump(device_);
    plat::AudioSession::shared().changeRoute(headphones, plat::kAudioSessionRouteChangeReason_OldDeviceUnavailable);
  }
  EXPECT_FALSE(c.audioInputAvailable());
  // Without an input the count is 2 where the microphone had 1. That is a change, so observers of
  // the count are told as well.
  EXPECT_EQ(c.numberOfInputChannels(), 2u);
  EXPECT_EQ(c.audioRoute(), "Headphone");
  EXPECT_EQ(log_->count("AGEN: Input status updated: No input avaliable"), 1);
  EXPECT_EQ(log_->count("AGEN: Changed audio route to Headphone"), 1);
  EXPECT_EQ(c.audioSessionCategory(), plat::kAudioSessionCategory_MediaPlayback);
  using P = AGAudioController::Property;
  // Counts only the calls whose `prior` flag is false, so a call with the flag set for the same
  // change is not counted twice.
  const auto heard = [&](P p) { return std::count(told.begin(), told.end(), std::make_pair(p, false)); };
  EXPECT_EQ(heard(P::AudioInputAvailable), 1);
  EXPECT_EQ(heard(P::NumberOfInputChannels), 1);
  EXPECT_EQ(heard(P::PlayingThroughDeviceSpeaker), 1);
  EXPECT_FALSE(c.playingThroughDeviceSpeaker());
  // Captured data is still offered, but with no input the receiver's count stays at 1. It reaches
  // 2 only after the microphone is back.
  inputCycle(numberedChannels(1));
  EXPECT_EQ(recorder->calls.load(), 1);

  // The microphone returns: the session is switched back to recording.
  {
    test::AudioPump pump(device_);
    plat::AudioSession::shared().changeRoute(plat::AudioSession::defaultRoute(),
                                             plat::kAudioSessionRouteChangeReason_NewDeviceAvailable);
  }
  EXPECT_TRUE(c.audioInputAvailable());
  EXPECT_EQ(plat::AudioSession::shared().category(), plat::kAudioSessionCategory_PlayAndRecord);
  inputCycle(numberedChannels(1));
  EXPECT_EQ(recorder->calls.load(), 2);
  EXPECT_EQ(recorder->sample(1, 0), 1000);
}

TEST_F(ControllerTest, InputTablesStayWhileTheAudioThreadCannotTakeNewOnes) {
  // A full exchange ring (the audio thread has not run): the hand-over of
  // new tables fails, and the tables in use must survive it.
  useInputChannels(2);
  // One normal cycle comes first, so that working tables exist and the receiver is known to get
  // 1000 on the left before the ring is filled.
  AGAudioController& ctl = inputController();
  auto recorder = std::make_shared<InputRecorder>();
  ASSERT_TRUE(ctl.addInputReceiver(recorder));
  ASSERT_TRUE(ctl.start());
  inputCycle(numberedChannels(2));
  // Queues empty blocks until one is refused. No cycle runs during the loop, so nothing makes room
  // and the ring fills up.
  while (ctl.performAsynchronousMessageExchangeWithBlock([] {}, {})) {
  }
  ctl.setInputChannelSelection({1, 0});  // would replace table 0's converter
  // The setter itself returns nothing, so the refused hand-over is seen in this result and in
  // lastError().
  EXPECT_FALSE(ctl.updateInputDeviceStatus());
  ASSERT_TRUE(ctl.lastError());
  EXPECT_NE(ctl.lastError()->localizedDescription().find("did not take"), std::string::npos);
  auto late = std::make_shared<InputRecorder>();
  // A receiver that can't be handed over is refused outright and must not be called later, which
  // the count of 0 below confirms.
  EXPECT_FALSE(ctl.addInputReceiver(late));

  inputCycle(numberedChannels(2));  // drains the ring with the old tables
  // Still the unswapped order: the new selection would have put 2000 on the left.
  EXPECT_EQ(recorder->sample(0, 0), 1000);
  EXPECT_EQ(late->calls.load(), 0);
  {
    // Room again, and an audio thread to take them: the selection goes through.
    test::AudioPump pump(device_);
    // The selection isn't set again here. The controller kept it although its tables were refused,
    // so a repeated update is enough to swap the sides.
    EXPECT_TRUE(ctl.updateInputDeviceStatus());
  }
  inputCycle(numberedChannels(2));
  EXPECT_EQ(recorder->sample(0, 0), 2000);
}

TEST_F(ControllerTest, AHostProgramOfTheIOUnitIsTheInputWhileItIsConnected) {
  // No microphone: only the host program can be the input.
  plat::AudioSession::shared().changeRoute({"Speaker", {}, {{"Speaker", "Speaker", 2}}},
                                           plat::kAudioSessionRouteChangeReason_OldDeviceUnavailable);
  AGAudioController& c = inputController();
  ASSERT_FALSE(c.audioInputAvailable());
  auto* io = dynamic_cast<plat::IOUnit*>(c.audioUnit());
  ASSERT_NE(io, nullptr);
  // Building the controller without a microphone may log the same line as the disconnection below,
  // which is expected exactly once.
  log_->clear();

  io->setInterAppConnected(true);
  EXPECT_TRUE(c.audioInputAvailable());
  EXPECT_EQ(c.numberOfInputChannels(), 2u);
  // The host program's two channels already fit the controller's stereo, so the log line names no
  // converter.
  EXPECT_EQ(c.inputAudioDescription().mChannelsPerFrame, 2u);
  EXPECT_EQ(log_->count("AGEN: Input status updated (2 channel, non-interleaved)"), 1);

  io->setInterAppConnected(false);
  EXPECT_FALSE(c.audioInputAvailable());
  EXPECT_EQ(log_->count("AGEN: Input status updated: No input avaliable"), 1);
}

TEST_F(ControllerTest, AnInputCycleWithoutFramesAnswersMinus2222AndCallsNoReceiver) {
  AGAudioController& c = inputController();
  auto recorder = std::make_shared<InputRecorder>();
  ASSERT_TRUE(c.addInputReceiver(recorder));
  ASSERT_TRUE(c.start());
  // Zero frames with one empty channel: the error comes back from the device's cycle, and no
  // receiver is handed an empty buffer.
  EXPECT_EQ(device_->renderCycle(0, {{}}, &output_), -2222);
  EXPECT_EQ(recorder->calls.load(), 0);
  // The failed cycle leaves nothing behind; the next one with frames is delivered as usual.
  inputCycle(numberedChannels(1));
  EXPECT_EQ(recorder->calls.load(), 1);
}

TEST_F(ControllerTest, AnUnreadableInputChannelCountIsRetriedThenReported) {
  // The first answer asks for a recording category; the controller lends it
  // one and asks again, then power-cycles the session and asks a last time.
  const std::string powerCycle =
      "AGEN: Audio session error while reading the input channel count (defect report 13022588); "
      "power-cycling the audio session";
  struct Case {
    unsigned failures;
    bool readable;
    int powerCycles;
  };
  // There are three reads at most. One failure is cured by the lent category, two need the power
  // cycle before the third read succeeds, and three leave no read that could.
  for (const Case k : {Case{1, true, 0}, Case{2, true, 1}, Case{3, false, 1}}) {
    SCOPED_TRACE(k.failures);
    controller_.reset();
    useInputChannels(4);
    plat::AudioSession::shared().changeRoute(
        {"SpeakerAndMicrophone", {{"LineIn", "Interface", 4}}, {{"Speaker", "Speaker", 2}}},
        plat::kAudioSessionRouteChangeReason_NewDeviceAvailable);
    AGAudioController& c = inputController();
    ASSERT_EQ(c.numberOfInputChannels(), 4u);
    // A category other than the usual one for input and output, so that the check after the update
    // can tell whether it was given back.
    c.setAudioSessionCategory(plat::kAudioSessionCategory_RecordAudio);
    log_->clear();

    // Armed only now, after the controller has been built and has read its four channels, so that
    // the update meets all of the failures.
    plat::AudioSession::shared().failNext(plat::AudioSession::Operation::InputChannelCount, k.failures,
                                          kAudioSessionIncompatibleCategory);
    EXPECT_EQ(c.updateInputDeviceStatus(), k.readable);
    EXPECT_EQ(log_->count(powerCycle), k.powerCycles);
    // The lent category is given back.
    EXPECT_EQ(plat::AudioSession::shared().category(), plat::kAudioSessionCategory_RecordAudio);
    if (k.readable) {
      EXPECT_FALSE(c.lastError());
      EXPECT_EQ(c.numberOfInputChannels(), 4u);
    } else {
      ASSERT_TRUE(c.lastError());
      EXPECT_NE(c.lastError()->localizedDescription().find("Audio system error while determining input channel count"),
                std::string::npos);
      EXPECT_EQ(c.numberOfInputChannels(), 2u);  // the controller format's count
      // A start runs the graph but hands the input error out.
      plat::AudioSession::shared().failNext(plat::AudioSession::Operation::InputChannelCount, 3,
                                            kAudioSessionIncompatibleCategory);
      plat::Error error;
      // False here doesn't mean stopped: the graph runs, and a caller must look at running() to
      // tell the two apart.
      EXPECT_FALSE(c.start(&error));
      EXPECT_TRUE(c.running());
      EXPECT_NE(error.localizedDescription().find("Audio system error while determining input channel count"),
                std::string::npos);
    }
  }
}

TEST_F(ControllerTest, InputMeterReadsDecibelsAndResetsOnReading) {
  AGAudioController& c = inputController();
  ASSERT_TRUE(c.start());
  float average = 0, peak = 0;
  // Nothing has been captured yet, and a level of zero is minus infinity in decibels.
  c.inputAveragePowerLevel(&average, &peak);
  EXPECT_TRUE(std::isinf(average) && average < 0);
  EXPECT_TRUE(std::isinf(peak) && peak < 0);

  // A full-scale 441 Hz sine, five whole periods per cycle.
  std::vector<float> sine(500);
  // A period is 100 samples, which at 44100 Hz makes 441 Hz. With 500 samples a cycle holds no
  // part of a period, which would shift the average.
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = float(std::sin(2 * std::numbers::pi * double(i) / 100.0));
  for (int i = 0; i < 4; ++i) inputCycle({sine});
  c.inputAveragePowerLevel(&average, &peak);
  EXPECT_NEAR(peak, 0.0f, 0.001f);
  // The mean of a rectified sine is 2 / pi, about 0.637, and the meter takes 10 x log10 of the
  // amplitude: -1.96 dB. A factor of 20 would give -3.92.
  EXPECT_NEAR(average, 10.0f * std::log10(2.0f / float(std::numbers::pi)), 0.02f);
  EXPECT_NEAR(average, -1.96f, 0.02f);

  // Each reading covers the audio since the one before.
  inputCycle({std::vector<float>(500, 0.0f)});
  c.inputAveragePowerLevel(&average, &peak);
  EXPECT_TRUE(std::isinf(average) && average < 0);
  EXPECT_TRUE(std::isinf(peak) && peak < 0);
}

TEST_F(ControllerTest, InterAppInputReplacesTheDevice) {
  AGAudioController& c = inputController();
  auto recorder = std::make_shared<InputRecorder>();
  ASSERT_TRUE(c.addInputReceiver(recorder));
  auto port = std::make_shared<ConstantInputPort>();
  // Different from the microphone's 1000, so the samples show which source was heard.
  port->value = 777;
  c.setLinkbusInputPort(port);
  EXPECT_FALSE(port->muteLive);
  EXPECT_EQ(c.numberOfInputChannels(), 2u);
  EXPECT_EQ(port->format.mChannelsPerFrame, 2u);
  EXPECT_EQ(log_->lines().back(), "AGEN: Input status updated (2 channel, using Linkbus, non-interleaved)");
  ASSERT_TRUE(c.start());
  inputCycle(numberedChannels(1));
  EXPECT_EQ(port->receives.load(), 1);
  EXPECT_EQ(recorder->sample(0, 0), 777);
  EXPECT_EQ(recorder->sample(1, 0), 777);

  // Its source leaves: the microphone is back.
  port->connected = false;
  {
    test::AudioPump pump(device_);
    // The port's flag alone tells the controller nothing; the notification makes it look again.
    // The pump is there because the input of a running controller changes.
    plat::NotificationCenter::defaultCenter().post(AGLinkbusConnectionsChangedNotification, nullptr);
  }
  inputCycle(numberedChannels(1));
  // The port is no longer asked for audio: its count stays at the one receive from before it was
  // disconnected.
  EXPECT_EQ(port->receives.load(), 1);
  EXPECT_EQ(recorder->sample(0, 0), 1000);
  c.stop();
  c.setLinkbusInputPort(nullptr);
  // Taking the port away also clears the block the controller had given it, and the last check
  // shows that its reference is gone too.
  EXPECT_FALSE(port->hasBlock);
  EXPECT_EQ(port.use_count(), 1);
}

TEST_F(ControllerTest, TheInputPathNeitherAllocatesNorLocks) {
  useInputChannels(4);
  AGAudioController& c = inputController();
  // Two receivers with different selections, a filter, a timing receiver and a swapped selection
  // bring the branches of the input path into the guarded cycles.
  c.addInputReceiver(std::make_shared<InputRecorder>());
  c.addInputReceiver(std::make_shared<InputRecorder>(), {2});
  c.addInputFilter(std::make_shared<ArithmeticFilter>(1, 1, 1), {2});
  c.addTimingReceiver(std::make_shared<CountingTimingReceiver>());
  c.setInputChannelSelection({3, 1});
  ASSERT_TRUE(c.start());
  float average, peak;
  // A reading before the first cycle, so that metering is at work in the guarded ones as well.
  c.inputAveragePowerLevel(&average, &peak);
  // Built ahead of the guard, because making these vectors allocates.
  const auto input = numberedChannels(4);
  inputCycle(input);  // the first cycle sizes the device's own buffers

  testsupport::RealTimeGuard guard;
  inputCycle(input);
  inputCycle(input);
  // Disarmed before the checks, so that nothing the test framework allocates is counted.
  guard.disarm();
  EXPECT_EQ(guard.counts().allocations, 0u);
  EXPECT_EQ(guard.counts().frees, 0u);
  EXPECT_EQ(guard.counts().locks, 0u);
  c.inputAveragePowerLevel(&average, &peak);
  // The loudest sample is the 4000 of the fourth channel: 10 x log10(4000 / 32768) is about -9.13
  // dB.
  EXPECT_NEAR(peak, 10.0f * std::log10(4000.0f / 32768.0f), 0.01f);
}

// A mono recording played through the file back end reaches the receiver on
// both sides.
TEST(AGAudioControllerFileInput, AMonoRecordingArrivesOnBothChannels) {
  const testsupport::TempDir dir;
  const std::string path = dir / "mono.wav";
  AudioStreamBasicDescription mono;
  mono.mSampleRate = 44100;
  mono.mFormatID = kAudioFormatLinearPCM;
  mono.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
  // One channel of 16 bits makes 2 bytes a frame, and uncompressed audio has one frame to a
  // packet.
  mono.mBytesPerPacket = mono.mBytesPerFrame = 2;
  mono.mFramesPerPacket = 1;
  mono.mChannelsPerFrame = 1;
  mono.mBitsPerChannel = 16;
  // Six whole blocks and a tail of 100 frames, 3172 in all, so the end of the file doesn't fall on
  // a block's edge.
  constexpr UInt32 kFrames = 512 * 6 + 100;
  std::vector<int16_t> samples(kFrames);
  long expectedSum = 0;
  for (UInt32 i = 0; i < kFrames; ++i) {
    // A ramp from -1000 to 999 that starts over every 2000 frames. The tail holds 72 to 171, which
    // add up to 12150, so losing it would change the sum; silence after it would not.
    samples[i] = int16_t(int(i % 2000) - 1000);
    expectedSum += samples[i];
  }
  {
    std::unique_ptr<plat::ExtAudioFile> file;
    ASSERT_EQ(plat::ExtAudioFile::create(path, kAudioFileWAVEType, mono, file), noErr);
    ASSERT_EQ(file->setClientDataFormat(mono), noErr);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {1, kFrames * 2, samples.data()};
    ASSERT_EQ(file->write(kFrames, list), noErr);
    // The file is closed before the back end is told to play it, so all of its frames are written
    // by then.
    ASSERT_EQ(file->close(), noErr);
  }

  // Clock, session and back end are set up before the controller, which looks at its input while
  // it is built: the log line expected below is written before any start.
  plat::Clock::useVirtualTime();
  plat::AudioSession::shared().reset();
  plat::AudioBackend backend;
  backend.kind = plat::AudioBackend::Kind::File;
  backend.inputFile = path;
  ASSERT_EQ(plat::AudioBackend::select(backend), noErr);
  {
    // The controller lives inside this block, so it is gone before the back end and the session
    // under it are reset.
    test::LogCapture log;
    AGAudioController c(AGAudioController::nonInterleaved16BitStereoAudioDescription(), true);
    EXPECT_EQ(log.count("AGEN: Input status updated (1 channel, non-interleaved, with converter)"), 1);

    // Sums the left side and notes any frame whose sides differ.
    struct Summer : AGAudioReceiver {
      AGAudioReceiverCallback receiverCallback() const override { return &receive; }
      static void receive(AGAudioReceiver* self, AGAudioController*, void*, const AudioTimeStamp*, UInt32 frames,
                          AudioBufferList* audio) {
        // The callback is a static function without an object of its own, so it reaches its totals
        // through the receiver it is handed.
        auto* s = static_cast<Summer*>(self);
        const auto* left = static_cast<const int16_t*>(audio->mBuffers[0].mData);
        const auto* right = static_cast<const int16_t*>(audio->mBuffers[1].mData);
        for (UInt32 i = 0; i < frames; ++i) {
          s->sum += left[i];
          if (left[i] != right[i]) ++s->mismatches;
        }
      }
      // Atomic because the callback adds to them while the test's own thread reads them at the
      // end.
      std::atomic<long> sum{0};
      std::atomic<long> mismatches{0};
    };
    auto summer = std::make_shared<Summer>();
    ASSERT_TRUE(c.addInputReceiver(summer));
    ASSERT_TRUE(c.start());
    // Waits until the whole file has been played, with a limit of ten seconds, and stops the
    // controller before the totals are read.
    ASSERT_TRUE(plat::AudioBackend::waitUntilFinished(10.0));
    c.stop();
    EXPECT_EQ(summer->mismatches.load(), 0);
    EXPECT_EQ(summer->sum.load(), expectedSum);
  }
  // These settings are shared by the whole process, so they are put back for the tests that
  // follow.
  plat::AudioBackend::select({});
  plat::AudioSession::shared().reset();
  plat::Clock::useRealTime();
}

}  // namespace
