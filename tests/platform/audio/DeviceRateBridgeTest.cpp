// A device at another rate than the session's, as the live back end drives
// it: its cycles go through the rate bridge into an I/O unit that runs at
// the session's rate.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <vector>

#include "audio/AudioGraph.h"
#include "audio/DeviceRateBridge.h"
#include "audio/IOUnit.h"
#include "support/AudioTestSupport.h"
#include "support/GraphTestSupport.h"
#include "testsupport/RealTimeGuard.h"

namespace plat::test {
namespace {

constexpr double kSessionRate = 44100.0;
constexpr UInt32 kBlock = 512;

// The app's side of the I/O unit: keeps what its input callback captures
// and plays a sine, both into storage made before the run.
struct AppSide {
  AudioUnit* io = nullptr;
  std::unique_ptr<OwnedBufferList> scratch;
  std::vector<float> heard;
  std::size_t heardFrames = 0;
  std::size_t oddBlocks = 0;
  double toneHz = 0;
  uint64_t played = 0;

  static OSStatus input(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
                        UInt32 frames, AudioBufferList*) {
    auto* a = static_cast<AppSide*>(refCon);
    if (frames != kBlock) ++a->oddBlocks;
    a->scratch->resetSizes();
    const OSStatus status = a->io->render(flags, ts, bus, frames, &a->scratch->list());
    const std::size_t n = std::min<std::size_t>(frames, a->heard.size() - a->heardFrames);
    std::memcpy(a->heard.data() + a->heardFrames, a->scratch->data<float>(0), n * sizeof(float));
    a->heardFrames += n;
    return status;
  }

  static OSStatus output(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                         AudioBufferList* data) {
    auto* a = static_cast<AppSide*>(refCon);
    for (UInt32 i = 0; i < frames; ++i) {
      const auto v = float(0.5 * std::sin(2 * M_PI * a->toneHz * double(a->played + i) / kSessionRate));
      for (UInt32 c = 0; c < data->mNumberBuffers; ++c) static_cast<float*>(data->mBuffers[c].mData)[i] = v;
    }
    a->played += frames;
    return noErr;
  }
};

// How far `samples` (from `from` on) stray from the best-fitting sine of
// exactly `hz`: a sine at another frequency drifts away from it, and a gap,
// a repeated stretch or a click at a block's edge stands out.
double worstDeviationFromSine(const std::vector<float>& samples, std::size_t from, double hz, double rate) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (std::size_t n = from; n < samples.size(); ++n) {
    const double s = std::sin(2 * M_PI * hz * double(n) / rate), c = std::cos(2 * M_PI * hz * double(n) / rate);
    ss += s * s, sc += s * c, cc += c * c, ys += samples[n] * s, yc += samples[n] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double worst = 0;
  for (std::size_t n = from; n < samples.size(); ++n) {
    const double fit = a * std::sin(2 * M_PI * hz * double(n) / rate) + b * std::cos(2 * M_PI * hz * double(n) / rate);
    worst = std::max(worst, std::abs(samples[n] - fit));
  }
  return worst;
}

class DeviceRateBridgeTest : public ManualBackendTest {
 protected:
  void SetUp() override {
    inputChannels_ = 2;
    ManualBackendTest::SetUp();
  }
};

// A sine the device captures at its rate reaches the app at the session's,
// and the app's sine reaches the device at the device's: each the same
// frequency, every frame once, whatever the device's cycles. The unit sees
// blocks of the session's size only, and a device cycle allocates nothing
// and takes no lock.
TEST_F(DeviceRateBridgeTest, SinesCrossAtTheirFrequencyWithoutGapsOrAllocation) {
  struct Case {
    double deviceRate;
    std::vector<UInt32> cycles;  // device frames per cycle, repeated
  };
  const Case cases[] = {
      {48000, {557}},
      {96000, {1115}},
      {48000, {1024}},
      {96000, {64, 4096, 333, 1}},
      {32000, {371}},
  };
  const double deviceHz = 441.3, appHz = 523.25;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.deviceRate << " Hz in cycles of " << c.cycles[0]);
    AudioGraph graph;
    AppSide app;
    const auto format = pcmFormat(Sample::Float32, 2, false);
    app.scratch = std::make_unique<OwnedBufferList>(format, 4096);
    app.toneHz = appHz;
    const std::size_t seconds = 2;
    app.heard.assign(std::size_t(seconds * kSessionRate), 0.0f);
    app.io = openIO(graph, format, &AppSide::input, &AppSide::output, &app);
    ASSERT_NE(app.io, nullptr);
    ASSERT_EQ(graph.initialize(), noErr);
    ASSERT_EQ(graph.start(), noErr);
    auto* unit = dynamic_cast<IOUnit*>(app.io);
    ASSERT_NE(unit, nullptr);

    std::string message;
    const auto bridge = DeviceRateBridge::make({c.deviceRate, kSessionRate, 2, 2, kBlock, c.cycles[0]}, &message);
    ASSERT_NE(bridge, nullptr) << message;

    const auto deviceFrames = std::size_t(seconds * c.deviceRate);
    std::vector<float> capturedL(deviceFrames + 4096), capturedR(deviceFrames + 4096);
    for (std::size_t n = 0; n < capturedL.size(); ++n)
      capturedL[n] = capturedR[n] = float(0.5 * std::sin(2 * M_PI * deviceHz * double(n) / c.deviceRate));
    std::vector<float> playedL(deviceFrames + 4096), playedR(deviceFrames + 4096);

    testsupport::RealTimeCounts counts;
    std::size_t done = 0;
    for (std::size_t k = 0; done < deviceFrames; ++k) {
      const UInt32 n = c.cycles[k % c.cycles.size()];
      alignas(AudioBufferList) unsigned char inBytes[audioBufferListSize(2)], outBytes[audioBufferListSize(2)];
      auto* in = reinterpret_cast<AudioBufferList*>(inBytes);
      auto* out = reinterpret_cast<AudioBufferList*>(outBytes);
      in->mNumberBuffers = out->mNumberBuffers = 2;
      in->mBuffers[0] = {1, n * 4u, capturedL.data() + done};
      in->mBuffers[1] = {1, n * 4u, capturedR.data() + done};
      out->mBuffers[0] = {1, n * 4u, playedL.data() + done};
      out->mBuffers[1] = {1, n * 4u, playedR.data() + done};
      testsupport::RealTimeGuard guard;
      bridge->cycle(*unit, in, out, n);
      guard.disarm();
      counts.allocations += guard.counts().allocations;
      counts.frees += guard.counts().frees;
      counts.locks += guard.counts().locks;
      done += n;
    }
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);
    EXPECT_EQ(app.oddBlocks, 0u);
    EXPECT_EQ(bridge->outputShortfall(), 0u);

    // The session-rate capture, once the resampler's start has passed.
    const double expectedFrames = double(done) * kSessionRate / c.deviceRate;
    EXPECT_NEAR(double(app.heardFrames), expectedFrames, kBlock + 64.0);
    app.heard.resize(app.heardFrames);
    EXPECT_LT(worstDeviationFromSine(app.heard, 2048, deviceHz, kSessionRate), 2e-3);
    // The device-rate playback, after the silence it starts with.
    playedL.resize(done);
    const auto lead = std::size_t(bridge->addedOutputLatency() * c.deviceRate) + 2048;
    EXPECT_LT(worstDeviationFromSine(playedL, lead, appHz, c.deviceRate), 2e-3);
    EXPECT_EQ(playedL, std::vector<float>(playedR.begin(), playedR.begin() + std::ptrdiff_t(done)));

    EXPECT_GT(bridge->addedOutputLatency(), 0.0);
    EXPECT_LT(bridge->addedInputLatency() + bridge->addedOutputLatency(), 0.05);
    std::cout << c.deviceRate << " Hz: " << bridge->addedInputLatency() * 1000 << " ms in, "
              << bridge->addedOutputLatency() * 1000 << " ms out\n";
    EXPECT_EQ(graph.stop(), noErr);
  }
}

}  // namespace
}  // namespace plat::test
