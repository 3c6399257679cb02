/*
 * Builds small audio graphs and checks what they render against numbers worked out by hand. Sound
 * is pulled, not pushed: a cycle of the manual device, or a direct render call on a unit, draws
 * frames back through the connections to callbacks that supply a sine, a constant or a silence
 * flag. Most graphs here follow one order: add nodes, open, configure the units, wire, initialize,
 * then start or render. Wiring changed after that is seen by rendering only once the graph is
 * updated. Error statuses are checked as closely as samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "audio/AudioGraph.h"
#include "audio/AudioUnit.h"
#include "audio/AudioUnitRegistry.h"
#include "audio/MixerUnit.h"
#include "support/AudioTestSupport.h"
#include "support/GraphTestSupport.h"

namespace plat::test {
namespace {

// sine -> mixer (bus 0) -> converter -> I/O unit -> manual device
struct SineChain {
  AudioGraph graph;
  AUNode io = 0, mixer = 0, converter = 0;
  AudioUnit *ioUnit = nullptr, *mixerUnit = nullptr, *converterUnit = nullptr;
  SineSource sine;

  // The sine and the mixer run at sourceRate, the device at 44.1 kHz.
  OSStatus build(double sourceRate) {
    // Both formats carry sourceRate, so the mixer only changes the sample type; any change of rate
    // is left to the converter.
    const auto f16 = pcmFormat(Sample::Int16, 2, false, sourceRate);
    const auto ffloat = pcmFormat(Sample::Float32, 2, false, sourceRate);
    sine.format = f16;
    // The checks are EXPECT because gtest's ASSERT macros return void and cannot be used in a
    // function that returns a status.
    EXPECT_EQ(graph.addNode(ioDescription(), &io), noErr);
    EXPECT_EQ(graph.addNode(mixerDescription(), &mixer), noErr);
    EXPECT_EQ(graph.addNode(converterDescription(), &converter), noErr);
    EXPECT_EQ(graph.open(), noErr);
    graph.nodeInfo(io, nullptr, &ioUnit);
    graph.nodeInfo(mixer, nullptr, &mixerUnit);
    graph.nodeInfo(converter, nullptr, &converterUnit);
    EXPECT_EQ(mixerUnit->setElementCount(Scope::Input, 1), noErr);
    EXPECT_EQ(mixerUnit->setStreamFormat(Scope::Output, 0, ffloat), noErr);
    EXPECT_EQ(mixerUnit->setStreamFormat(Scope::Input, 0, f16), noErr);
    // Set before the converter is connected to the I/O unit, because that connection hands this
    // output format on. With a source at 48000 Hz this is the point where the rate drops to 44100.
    EXPECT_EQ(converterUnit->setStreamFormat(Scope::Output, 0, pcmFormat(Sample::Int16, 2, false, 44100.0)), noErr);
    EXPECT_EQ(graph.setNodeInputCallback(mixer, 0, &SineSource::render, &sine), noErr);
    EXPECT_EQ(graph.connectNodeInput(mixer, 0, converter, 0), noErr);
    EXPECT_EQ(graph.connectNodeInput(converter, 0, io, 0), noErr);
    // A failed initialize is returned as it is and start is not tried, so the caller sees the
    // first error.
    OSStatus status = graph.initialize();
    if (status == noErr) status = graph.start();
    return status;
  }
};

using AudioGraphTest = ManualBackendTest;

TEST_F(AudioGraphTest, SinePassesThroughMixerAndConverterBitExact) {
  SineChain chain;
  ASSERT_EQ(chain.build(44100.0), noErr);
  // The connection carried the converter's output format to the I/O unit.
  AudioStreamBasicDescription ioClient;
  ASSERT_EQ(chain.ioUnit->getStreamFormat(Scope::Input, 0, &ioClient), noErr);
  EXPECT_EQ(ioClient.mBitsPerChannel, 16u);

  std::vector<std::vector<float>> out;
  // Runs on across cycles instead of restarting at 0, so a block dropped or repeated between two
  // cycles shows as a mismatch.
  uint64_t frame = 0;
  for (int cycle = 0; cycle < 8; ++cycle) {
    ASSERT_EQ(device_->renderCycle(512, {}, &out), noErr);
    ASSERT_EQ(out.size(), 2u);
    for (UInt32 i = 0; i < 512; ++i, ++frame) {
      // 16-bit -> float -> 16-bit -> float changes nothing.
      const float expected = float(chain.sine.sample16(frame)) / 32768.0f;
      // Exact comparison works because dividing a 16-bit integer by 32768, a power of two, loses
      // nothing in a float.
      ASSERT_EQ(out[0][i], expected) << "frame " << frame;
      ASSERT_EQ(out[1][i], expected) << "frame " << frame;
    }
  }
  EXPECT_EQ(device_->sampleTime(), 8 * 512.0);
}

TEST_F(AudioGraphTest, AManualDeviceToldToFailRefusesThatManyStarts) {
  AudioGraph graph;
  AUNode io = 0;
  ASSERT_EQ(graph.addNode(ioDescription(), &io), noErr);
  ASSERT_EQ(graph.initialize(), noErr);
  device_->failNextStarts(2, kAudioSessionNoHardwareError);
  // Two refusals were ordered, so attempts one and two fail with the given code and leave the
  // graph stopped and the device detached. The third start, after the loop, goes through without
  // the graph being initialized again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(graph.start(), kAudioSessionNoHardwareError);
    EXPECT_FALSE(graph.isRunning());
    EXPECT_FALSE(device_->isAttached());
  }
  EXPECT_EQ(AudioBackend::lastError(), "The manual audio device refused to start.");
  EXPECT_EQ(graph.start(), noErr);
  EXPECT_TRUE(device_->isAttached());
}

TEST_F(AudioGraphTest, SineThroughRateConversionKeepsFrequencyAndLevel) {
  SineChain chain;
  ASSERT_EQ(chain.build(48000.0), noErr);
  std::vector<std::vector<float>> out;
  std::vector<double> left;
  // 40 cycles of 512 give 20480 frames; dropping the first 4096 leaves 16384, about 0.37 seconds
  // at 44100 Hz, to measure.
  for (int cycle = 0; cycle < 40; ++cycle) {
    ASSERT_EQ(device_->renderCycle(512, {}, &out), noErr);
    left.insert(left.end(), out[0].begin(), out[0].end());
  }
  // Past the resampler's start-up: within 0.5 Hz and 1 % of the level.
  const std::vector<double> settled(left.begin() + 4096, left.end());
  EXPECT_NEAR(sineFrequency(settled, 44100.0), 1000.0, 0.5);
  // A sine's RMS is its amplitude over the square root of two, so a peak of 0.5 should measure
  // about 0.3536.
  EXPECT_NEAR(rms(settled, 0, settled.size()), 0.5 / std::sqrt(2.0), 0.005);
}

// Constant sources for the mixer's arithmetic.
OSStatus constant(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                  AudioBufferList* data) {
  // refCon points at a float the test owns, which must outlive rendering. The loop writes one
  // float per frame into each buffer, so a buffer has to hold a single channel.
  const float value = *static_cast<float*>(refCon);
  for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
    for (UInt32 i = 0; i < frames; ++i) static_cast<float*>(data->mBuffers[b].mData)[i] = value;
  return noErr;
}

// The notify callback is registered with a null refCon, so it counts in these globals instead of
// in an object of the test.
int gPre = 0, gPost = 0;
OSStatus countNotify(void*, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32,
                     AudioBufferList*) {
  // The same callback runs before and after a render; the flag tells which of the two this call
  // is.
  if (*flags & kAudioUnitRenderAction_PreRender) ++gPre;
  if (*flags & kAudioUnitRenderAction_PostRender) ++gPost;
  return noErr;
}

TEST_F(AudioGraphTest, MixerAppliesVolumePanEnableAndMeters) {
  AudioGraph graph;
  AUNode mixer;
  AudioUnit* unit;
  // A failed ASSERT inside a helper returns only from the helper; this wrapper ends the test as
  // well, before the unset unit pointer is used.
  ASSERT_NO_FATAL_FAILURE(openMixer(graph, 2, &mixer, &unit));
  float a = 0.25f, b = 0.5f;
  ASSERT_EQ(graph.setNodeInputCallback(mixer, 0, &constant, &a), noErr);
  ASSERT_EQ(graph.setNodeInputCallback(mixer, 1, &constant, &b), noErr);
  ASSERT_EQ(unit->addRenderNotify(&countNotify, nullptr), noErr);
  ASSERT_EQ(unit->setMeteringMode(true), noErr);
  ASSERT_EQ(graph.initialize(), noErr);

  const auto format = pcmFormat(Sample::Float32, 2, false);
  OwnedBufferList list(format, 64);
  // Renders one block of 64 frames and returns frame 10 of the left and right buffers. One frame
  // can stand for the block because both sources are constant.
  const auto renderOnce = [&] {
    list.resetSizes();
    AudioUnitRenderActionFlags flags = 0;
    EXPECT_EQ(unit->render(&flags, nullptr, 0, 64, &list.list()), noErr);
    return std::pair{list.data<float>(0)[10], list.data<float>(1)[10]};
  };
  // The changes add up, since no case undoes an earlier one. The sum starts at 0.25 + 0.5 = 0.75;
  // halving bus 1 gives 0.25 + 0.25 = 0.5. Panning bus 0 hard right leaves the left side only bus
  // 1's 0.25 and the right side at 0.5, with no boost from the pan. Without bus 1 the right side
  // keeps 0.25, which the output volume doubles to 0.5. Reordering the cases changes the expected
  // values.
  struct Case {
    const char* what;
    std::function<void()> change;
    float left, right;
  } cases[] = {
      {"plain sum", [] {}, 0.75f, 0.75f},
      {"bus 1 at half volume", [&] { unit->setParameter(MixerParam::Volume, Scope::Input, 1, 0.5f); }, 0.5f, 0.5f},
      {"bus 0 panned right", [&] { unit->setParameter(MixerParam::Pan, Scope::Input, 0, 1.0f); }, 0.25f, 0.5f},
      {"bus 1 disabled", [&] { unit->setParameter(MixerParam::Enable, Scope::Input, 1, 0.0f); }, 0.0f, 0.25f},
      {"output volume 2", [&] { unit->setParameter(MixerParam::Volume, Scope::Output, 0, 2.0f); }, 0.0f, 0.5f},
  };
  for (const auto& c : cases) {
    // The change runs here, right before its render, and not while the table is built; that is why
    // the table holds functions.
    c.change();
    const auto [l, r] = renderOnce();
    EXPECT_FLOAT_EQ(l, c.left) << c.what;
    EXPECT_FLOAT_EQ(r, c.right) << c.what;
  }
  float peak = 0, average = 0;
  ASSERT_EQ(unit->getParameter(MixerParam::PostPeakHoldLevel, Scope::Output, 0, &peak), noErr);
  ASSERT_EQ(unit->getParameter(MixerParam::PostAveragePower, Scope::Output, 0, &average), noErr);
  // The meters describe the last render, after the output volume: left 0, right 0.5. The peak is
  // therefore 0.5, about -6.02 dB, although the first case reached 0.75. The average is (0 + 0.25)
  // / 2 = 0.125, about -9.03 dB.
  EXPECT_NEAR(peak, 20 * std::log10(0.5), 1e-4);
  EXPECT_NEAR(average, 10 * std::log10(0.125), 1e-4);  // mean square of 0 and 0.5 over both sides
  // Five cases make five renders, with one call before and one after each.
  EXPECT_EQ(gPre, 5);
  EXPECT_EQ(gPost, 5);
}

// Sets the silence flag and leaves the buffers unwritten, so the mixer has to go by the flag and
// not by what the buffers hold.
OSStatus flagSilenceOnly(void*, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32,
                         AudioBufferList*) {
  *flags |= kAudioUnitRenderAction_OutputIsSilence;
  return noErr;
}

TEST_F(AudioGraphTest, MixerMetersEachInputAsItWentIntoTheMix) {
  AudioGraph graph;
  AUNode mixer;
  AudioUnit* unit;
  ASSERT_NO_FATAL_FAILURE(openMixer(graph, 3, &mixer, &unit));
  float a = 0.25f, b = 0.5f;
  ASSERT_EQ(graph.setNodeInputCallback(mixer, 0, &constant, &a), noErr);
  ASSERT_EQ(graph.setNodeInputCallback(mixer, 1, &constant, &b), noErr);
  ASSERT_EQ(graph.setNodeInputCallback(mixer, 2, &flagSilenceOnly, nullptr), noErr);
  ASSERT_EQ(graph.initialize(), noErr);
  float value = 0;
  // With metering off the read is refused with an error instead of giving a stale or zero level.
  EXPECT_EQ(unit->getParameter(MixerParam::PostAveragePower, Scope::Input, 0, &value), kAudioUnitErr_PropertyNotInUse);
  ASSERT_EQ(unit->setMeteringMode(true), noErr);
  // Nothing rendered yet: every meter at the floor.
  ASSERT_EQ(unit->getParameter(MixerParam::PostAveragePower, Scope::Input, 1, &value), noErr);
  EXPECT_EQ(value, MixerUnit::kMeterFloor);

  OwnedBufferList list(pcmFormat(Sample::Float32, 2, false), 64);
  // Renders a fresh block first, so the levels returned belong to the settings in force now, then
  // reads both meters of the one bus asked for.
  const auto meters = [&](UInt32 bus) {
    list.resetSizes();
    AudioUnitRenderActionFlags flags = 0;
    EXPECT_EQ(unit->render(&flags, nullptr, 0, 64, &list.list()), noErr);
    float average = 0, peak = 0;
    EXPECT_EQ(unit->getParameter(MixerParam::PostAveragePower, Scope::Input, bus, &average), noErr);
    EXPECT_EQ(unit->getParameter(MixerParam::PostPeakHoldLevel, Scope::Input, bus, &peak), noErr);
    return std::pair{average, peak};
  };
  const float floor = MixerUnit::kMeterFloor;
  // As the changes add up here too, bus 1 stays at half volume until it is set to 0. Levels are
  // taken after volume, pan and enable: bus 1 at half volume is 0.25, so its mean square is
  // 0.0625, about -12.04 dB. Panned right, bus 0 has 0 and 0.25 on its sides, which averages to
  // 0.03125, about -15.05 dB, while its peak stays at 0.25.
  struct Case {
    const char* what;
    std::function<void()> change;
    UInt32 bus;
    float average, peak;
  } cases[] = {
      {"bus 0 as it is", [] {}, 0, float(10 * std::log10(0.0625)), float(20 * std::log10(0.25))},
      {"bus 1 as it is", [] {}, 1, float(10 * std::log10(0.25)), float(20 * std::log10(0.5))},
      {"a silent bus", [] {}, 2, floor, floor},
      {"bus 1 at half volume", [&] { unit->setParameter(MixerParam::Volume, Scope::Input, 1, 0.5f); }, 1,
       float(10 * std::log10(0.0625)), float(20 * std::log10(0.25))},
      // One side of two at 0.25: half the power.
      {"bus 0 panned right", [&] { unit->setParameter(MixerParam::Pan, Scope::Input, 0, 1.0f); }, 0,
       float(10 * std::log10(0.03125)), float(20 * std::log10(0.25))},
      {"bus 1 at volume 0", [&] { unit->setParameter(MixerParam::Volume, Scope::Input, 1, 0.0f); }, 1, floor, floor},
      {"bus 0 disabled", [&] { unit->setParameter(MixerParam::Enable, Scope::Input, 0, 0.0f); }, 0, floor, floor},
  };
  for (const auto& c : cases) {
    c.change();
    const auto [average, peak] = meters(c.bus);
    EXPECT_NEAR(average, c.average, 1e-4) << c.what;
    EXPECT_NEAR(peak, c.peak, 1e-4) << c.what;
  }
  // The output of silence reads the floor as well.
  ASSERT_EQ(unit->getParameter(MixerParam::PostAveragePower, Scope::Output, 0, &value), noErr);
  // By now bus 0 is disabled, bus 1 is at volume 0 and bus 2 flags silence, so nothing reaches the
  // output.
  EXPECT_EQ(value, floor);
  // The mixer was opened with three inputs, so elements 0 to 2 exist and 3 is the first one
  // refused.
  EXPECT_EQ(unit->getParameter(MixerParam::PostAveragePower, Scope::Input, 3, &value), kAudioUnitErr_InvalidElement);
}

// State shared between a test and captureInput, handed over as the refCon. Before the first cycle
// the test must set io and buffer, give format the layout of that buffer, and size frames to one
// vector per channel, because the callback indexes frames without growing it.
struct Capture {
  AudioUnit* io = nullptr;
  AudioStreamBasicDescription format;
  std::unique_ptr<OwnedBufferList> buffer;
  std::vector<std::vector<double>> frames;
  // Starts at a value other than noErr, so a callback that never ran cannot pass for one that
  // succeeded.
  OSStatus lastStatus = -1;
};

OSStatus captureInput(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
                      UInt32 frames, AudioBufferList*) {
  auto* c = static_cast<Capture*>(refCon);
  c->buffer->resetSizes();
  // The callback's own buffer list is ignored. Captured frames are fetched by rendering the I/O
  // unit, with the timestamp, bus and frame count of this call, into the buffer the test made.
  c->lastStatus = c->io->render(flags, ts, bus, frames, &c->buffer->list());
  auto got = channelsOf(c->format, c->buffer->list(), frames);
  for (std::size_t ch = 0; ch < got.size(); ++ch)
    c->frames[ch].insert(c->frames[ch].end(), got[ch].begin(), got[ch].end());
  // A failed fetch does not show in this result; the test reads it from lastStatus.
  return noErr;
}

TEST_F(AudioGraphTest, InputCallbackFetchesCapturedFramesInTheClientFormat) {
  AudioGraph graph;
  Capture capture;
  // The mono microphone reaches a stereo 16-bit client as two equal sides.
  capture.format = pcmFormat(Sample::Int16, 2, false);
  capture.buffer = std::make_unique<OwnedBufferList>(capture.format, 4096);
  capture.frames.resize(2);
  capture.io = openIO(graph, capture.format, &captureInput, nullptr, &capture);
  ASSERT_NE(capture.io, nullptr);
  AudioStreamBasicDescription hardware;
  ASSERT_EQ(capture.io->getStreamFormat(Scope::Input, 1, &hardware), noErr);
  EXPECT_EQ(hardware.mChannelsPerFrame, 1u);
  ASSERT_EQ(graph.initialize(), noErr);
  ASSERT_EQ(graph.start(), noErr);

  std::vector<float> mic(512);
  // A ramp from -256 to 255 in steps of one 16-bit unit. Each value converts exactly, so the
  // captured integers can be compared for equality, and a shifted or repeated frame would show.
  for (UInt32 i = 0; i < 512; ++i) mic[i] = float(int(i) - 256) / 32768.0f;
  std::vector<std::vector<float>> out;
  ASSERT_EQ(device_->renderCycle(512, {mic}, &out), kAudioUnitErr_NoConnection);  // nothing feeds element 0
  // The cycle as a whole reports the unconnected output, yet the input callback ran and its fetch
  // succeeded: the two directions do not depend on each other.
  EXPECT_EQ(capture.lastStatus, noErr);
  ASSERT_EQ(capture.frames[0].size(), 512u);
  for (UInt32 i = 0; i < 512; ++i) {
    EXPECT_EQ(capture.frames[0][i], double(int(i) - 256));
    EXPECT_EQ(capture.frames[1][i], double(int(i) - 256));
  }
  EXPECT_EQ(out[0], std::vector<float>(512, 0.0f));  // silence, not garbage

  // Outside a device cycle there is nothing to fetch.
  capture.buffer->resetSizes();
  EXPECT_EQ(capture.io->render(nullptr, nullptr, 1, 16, &capture.buffer->list()), kAUGraphErr_CannotDoInCurrentContext);

  ASSERT_EQ(graph.stop(), noErr);
  // The device can still be cycled after the stop, but the cycle now gets an error instead of
  // sound.
  EXPECT_EQ(device_->renderCycle(512, {mic}, &out), kAudioUnitErr_Uninitialized);
}

TEST_F(AudioGraphTest, UnsupportedRequestsAnswerThePlatformCodes) {
  AudioGraph graph;
  AUNode io, mixer, other;
  AudioUnit *ioUnit, *mixerUnit;
  ASSERT_EQ(graph.addNode(ioDescription(), &io), noErr);
  ASSERT_EQ(graph.addNode(mixerDescription(), &mixer), noErr);
  EXPECT_EQ(graph.nodeInfo(mixer, nullptr, &mixerUnit), kAUGraphErr_InvalidAudioUnit);  // not open yet
  ASSERT_EQ(graph.open(), noErr);
  graph.nodeInfo(io, nullptr, &ioUnit);
  graph.nodeInfo(mixer, nullptr, &mixerUnit);
  auto bigEndian = pcmFormat(Sample::Int16, 2, true);
  bigEndian.mFormatFlags |= kAudioFormatFlagIsBigEndian;
  // Room for 8192 frames, so the oversized render at the end is refused for its frame count and
  // not for a short buffer.
  OwnedBufferList list(pcmFormat(Sample::Float32, 2, false), 8192);
  float value = 0;

  // The calls run while this table is built, from top to bottom, and the loop below only compares
  // results. Order matters: the first connection has to take the I/O unit's input before the
  // second can be refused, and the early render has to come before initialize.
  struct Case {
    const char* what;
    OSStatus got, expected;
  } cases[] = {
      {"unknown unit type", graph.addNode({plat_fourCC("zzzz"), 1, 2, 0, 0}, &other), kAUGraphErr_InvalidAudioUnit},
      {"unknown node", graph.nodeInfo(999, nullptr, nullptr), kAUGraphErr_NodeNotFound},
      {"connect unknown node", graph.connectNodeInput(999, 0, io, 0), kAUGraphErr_NodeNotFound},
      {"first connection", graph.connectNodeInput(mixer, 0, io, 0), noErr},
      {"second connection to one input", graph.setNodeInputCallback(io, 0, &constant, &value),
       kAUGraphErr_InvalidConnection},
      {"render before initialise", mixerUnit->render(nullptr, nullptr, 0, 16, &list.list()),
       kAudioUnitErr_Uninitialized},
      {"mixer: unknown parameter", mixerUnit->setParameter(77, Scope::Input, 0, 1), kAudioUnitErr_InvalidParameter},
      {"mixer: element beyond count", mixerUnit->setParameter(MixerParam::Volume, Scope::Input, 8, 1),
       kAudioUnitErr_InvalidElement},
      {"mixer: meter while metering is off",
       mixerUnit->getParameter(MixerParam::PostAveragePower, Scope::Output, 0, &value), kAudioUnitErr_PropertyNotInUse},
      {"mixer: enable-IO", mixerUnit->setEnableIO(Scope::Input, 1, true), kAudioUnitErr_InvalidProperty},
      {"mixer: big-endian input", mixerUnit->setStreamFormat(Scope::Input, 0, bigEndian),
       kAudioUnitErr_FormatNotSupported},
      {"mixer: input at another rate",
       mixerUnit->setStreamFormat(Scope::Input, 0, pcmFormat(Sample::Float32, 2, false, 22050)),
       kAudioUnitErr_FormatNotSupported},
      {"mixer: global-scope format", mixerUnit->setStreamFormat(Scope::Global, 0, pcmFormat(Sample::Float32, 2, false)),
       kAudioUnitErr_InvalidScope},
      {"mixer: too many inputs", mixerUnit->setElementCount(Scope::Input, 129), kAudioUnitErr_InvalidPropertyValue},
      {"mixer: output count", mixerUnit->setElementCount(Scope::Output, 2), kAudioUnitErr_PropertyNotWritable},
      {"I/O: hardware format", ioUnit->setStreamFormat(Scope::Input, 1, pcmFormat(Sample::Float32, 1, false)),
       kAudioUnitErr_PropertyNotWritable},
      {"I/O: client at another rate",
       ioUnit->setStreamFormat(Scope::Output, 1, pcmFormat(Sample::Int16, 2, false, 22050)),
       kAudioUnitErr_FormatNotSupported},
      {"I/O: enable-IO on element 3", ioUnit->setEnableIO(Scope::Input, 3, true), kAudioUnitErr_InvalidElement},
      {"I/O: parameter", ioUnit->setParameter(MixerParam::Volume, Scope::Input, 0, 1), kAudioUnitErr_InvalidParameter},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

  ASSERT_EQ(graph.initialize(), noErr);
  list.resetSizes();
  EXPECT_EQ(mixerUnit->render(nullptr, nullptr, 0, 8192, &list.list()), kAudioUnitErr_TooManyFramesToProcess);

  AudioGraph noOutput;
  AUNode lone;
  ASSERT_EQ(noOutput.addNode(mixerDescription(), &lone), noErr);
  // A graph without an I/O node initializes normally; the lack of an output is reported only by
  // start.
  ASSERT_EQ(noOutput.initialize(), noErr);
  EXPECT_EQ(noOutput.start(), kAUGraphErr_OutputNodeErr);
}

TEST_F(AudioGraphTest, WiringChangesTakeEffectAtUpdate) {
  SineChain chain;
  ASSERT_EQ(chain.build(44100.0), noErr);
  std::vector<std::vector<float>> out;
  ASSERT_EQ(device_->renderCycle(512, {}, &out), noErr);
  // At 1000 Hz a period is 44.1 frames, so frame 100 lies about 2.27 periods in, near a peak and
  // far from a zero crossing.
  EXPECT_NE(out[0][100], 0.0f);

  // Interactions of the converter: one connection in, one out.
  NodeInteraction found[4];
  // Goes in as the capacity of the array and comes back as the number of interactions found, so it
  // has to be set to 4 again before the next query.
  UInt32 count = 4;
  ASSERT_EQ(chain.graph.nodeInteractions(chain.converter, &count, found), noErr);
  EXPECT_EQ(count, 2u);

  ASSERT_EQ(chain.graph.disconnectNodeInput(chain.io, 0), noErr);
  ASSERT_EQ(device_->renderCycle(512, {}, &out), noErr);  // still wired until update
  EXPECT_NE(out[0][100], 0.0f);
  ASSERT_EQ(chain.graph.update(), noErr);
  EXPECT_EQ(device_->renderCycle(512, {}, &out), kAudioUnitErr_NoConnection);
  // A failed cycle must overwrite the last block with zeros, or the old sound would be heard
  // again.
  EXPECT_EQ(out[0], std::vector<float>(512, 0.0f));

  // Removing a node drops its interactions; the graph keeps running.
  ASSERT_EQ(chain.graph.removeNode(chain.converter), noErr);
  ASSERT_EQ(chain.graph.update(), noErr);
  count = 4;
  ASSERT_EQ(chain.graph.nodeInteractions(chain.mixer, &count, found), noErr);
  EXPECT_EQ(count, 1u);  // the sine callback only
  // The converter's removal freed the mixer's output, so it can feed the I/O unit directly. That
  // needs no conversion of rate, because this chain was built at 44.1 kHz.
  ASSERT_EQ(chain.graph.connectNodeInput(chain.mixer, 0, chain.io, 0), noErr);
  ASSERT_EQ(chain.graph.update(), noErr);
  ASSERT_EQ(device_->renderCycle(512, {}, &out), noErr);
  EXPECT_NE(out[0][100], 0.0f);
}

// Shows that a type the graph could not create becomes usable once a factory is registered for its
// type, subtype and manufacturer. That triple must not have been registered before, or the first
// check fails. The factory ignores the description and returns a mixer, which gives the graph a
// working unit to initialize.
TEST(AudioUnitRegistryTest, LaterUnitTypesRegisterAFactory) {
  const AudioComponentDescription reverb{kAudioUnitType_Effect, plat_fourCC("test"), plat_fourCC("zelv"), 0, 0};
  EXPECT_FALSE(isAudioUnitTypeRegistered(reverb));
  registerAudioUnitType(kAudioUnitType_Effect, plat_fourCC("test"), plat_fourCC("zelv"),
                        [](const AudioComponentDescription&) { return makeAudioUnit(mixerDescription()); });
  AudioGraph graph;
  AUNode node;
  EXPECT_EQ(graph.addNode(reverb, &node), noErr);
  EXPECT_EQ(graph.initialize(), noErr);
}

}  // namespace
}  // namespace plat::test
