#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "audio/AudioBackend.h"
#include "audio/AudioGraph.h"
#include "audio/AudioSession.h"
#include "audio/AudioUnit.h"
#include "support/AudioTestSupport.h"
#include "support/GraphTestSupport.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"

namespace plat::test {
namespace {

namespace fs = std::filesystem;

// Counts the input callbacks of the live device's stream; runs on
// PortAudio's callback thread.
struct CountingTap {
  static constexpr UInt32 kMaxBlock = 4096;
  AudioUnit* io = nullptr;
  std::unique_ptr<OwnedBufferList> scratch;
  // Relaxed: a count the test polls; the stop's return orders the rest.
  std::atomic<uint64_t> blocks{0};

  static OSStatus input(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
                        UInt32 frames, AudioBufferList*) {
    auto* t = static_cast<CountingTap*>(refCon);
    if (frames > kMaxBlock) return kAudioUnitErr_TooManyFramesToProcess;
    t->scratch->resetSizes();
    t->io->render(flags, ts, bus, frames, &t->scratch->list());
    t->blocks.fetch_add(1, std::memory_order_relaxed);
    return noErr;
  }
  static OSStatus output(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                         AudioBufferList* data) {
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
      std::memset(data->mBuffers[c].mData, 0, data->mBuffers[c].mDataByteSize);
    return noErr;
  }
};

// A live stream stopped and started again at once, over and over (a window
// hidden and shown quickly): the stop cuts the callbacks off before it
// returns, while the library stops and closes the stream on a thread of
// its own; the next start opens the device only once that thread is done,
// and every start hears the device.
TEST(LiveDeviceConcurrencyTest, AStreamStoppedAndStartedAgainAtOnceIsNeverHeardAfterItsStop) {
  testsupport::TempDir temp;
  const fs::path dir = temp.path();
  // ALSA's null device under a name of the test's own; the one that never
  // opens keeps the library's probe from asserting.
  std::ofstream(dir / "asoundrc") << "pcm.zelvo_null { type asym\n"
                                     "  capture.pcm { type file slave.pcm { type null } infile \"/dev/zero\""
                                     " file \"/dev/null\" }\n"
                                     "  playback.pcm { type null } }\n"
                                     "pcm.zelvo_unopenable { type hw card 99 }\n";
  const testsupport::ScopedEnvironment config("ALSA_CONFIG_PATH", (dir / "asoundrc").string());
  const testsupport::ScopedEnvironment noJackServer("JACK_NO_START_SERVER", "1");
  AudioSession::shared().reset();
  AudioBackend backend;
  backend.kind = AudioBackend::Kind::Live;
  backend.inputDevice = backend.outputDevice = "zelvo_null";
  ASSERT_EQ(AudioBackend::select(backend), noErr) << AudioBackend::lastError();

  AudioGraph graph;
  CountingTap tap;
  const auto format = pcmFormat(Sample::Float32, 2, false);
  tap.scratch = std::make_unique<OwnedBufferList>(format, CountingTap::kMaxBlock);
  tap.io = openIO(graph, format, &CountingTap::input, &CountingTap::output, &tap);
  ASSERT_NE(tap.io, nullptr);
  ASSERT_EQ(graph.initialize(), noErr);
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const uint64_t before = tap.blocks.load(std::memory_order_relaxed);
    ASSERT_EQ(graph.start(), noErr) << AudioBackend::lastError();
    for (const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         tap.blocks.load(std::memory_order_relaxed) < before + 4 && std::chrono::steady_clock::now() < guard;)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(tap.blocks.load(std::memory_order_relaxed), before + 4) << "the device was not heard";
    ASSERT_EQ(graph.stop(), noErr);
    const uint64_t stopped = tap.blocks.load(std::memory_order_relaxed);
    // Longer than a few of the device's blocks: none comes after the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(tap.blocks.load(std::memory_order_relaxed), stopped) << "a callback ran after the stop returned";
  }
  AudioBackend::select({});
  AudioSession::shared().reset();
}

}  // namespace
}  // namespace plat::test
