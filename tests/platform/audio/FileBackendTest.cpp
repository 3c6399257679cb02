/*
 * Runs audio graphs on the file back end, which reads a WAV as the input device and writes what is
 * played to another, and checks samples, sample times and clock exactly. A test selects a back
 * end, opens an I/O node whose callbacks record or generate audio, starts the graph, lets the run
 * end and compares the results once the graph has stopped. Time comes from the back end itself,
 * from a driver loop in the test, or from the real clock. The selection, session and clock are
 * shared by the whole process, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "audio/AudioBackend.h"
#include "audio/AudioGraph.h"
#include "audio/AudioSession.h"
#include "audio/AudioUnit.h"
#include "audio/ExtAudioFile.h"
#include "support/AudioTestSupport.h"
#include "support/GraphTestSupport.h"
#include "testsupport/TempDir.h"
#include "sys/HostTime.h"

namespace plat::test {
namespace {

namespace fs = std::filesystem;

class FileBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AudioSession::shared().reset();
  }
  // Undoes what a test left in process-wide state: a selection naming files in this test's
  // directory, or a virtual clock, would otherwise carry over into the next test.
  void TearDown() override {
    AudioBackend::select({});
    AudioSession::shared().reset();
    Clock::useRealTime();
  }

  // A 16-bit stereo WAV of `frames` pseudo-random frames.
  std::vector<std::vector<double>> writeWav(const fs::path& path, UInt32 frames) {
    const auto data = pcmFormat(Sample::Int16, 2, true);
    std::unique_ptr<ExtAudioFile> file;
    EXPECT_EQ(ExtAudioFile::create(path, kAudioFileWAVEType, data, file), noErr);
    const auto channels = randomInt16(2, frames, 7);
    // The client format is the file's own, so the samples go in without conversion and can later
    // be compared for equality.
    EXPECT_EQ(file->setClientDataFormat(data), noErr);
    OwnedBufferList list(data, frames);
    fillChannels(data, list.list(), channels);
    EXPECT_EQ(file->write(frames, list.list()), noErr);
    // Closed before returning, so that the back end opens a complete file.
    EXPECT_EQ(file->close(), noErr);
    return channels;
  }

  // The file back end reading `in`, paced by its driver on the virtual
  // clock from `start`.
  static AudioBackend pacedOnTheVirtualClock(const fs::path& in, uint64_t start) {
    Clock::useVirtualTime(start);
    AudioBackend backend;
    backend.kind = AudioBackend::Kind::File;
    backend.inputFile = in;
    // A paced device takes no input until the test asks for a cycle with nextPacedCycle() and then
    // moves the clock to the end it was given.
    backend.paced = true;
    return backend;
  }

  static std::vector<std::vector<double>> readWav(const fs::path& path) {
    std::unique_ptr<ExtAudioFile> file;
    EXPECT_EQ(ExtAudioFile::open(path, file), noErr);
    // EXPECT_EQ does not leave the function, so a failed open has to return here before the
    // pointer is used.
    if (!file) return {};
    const auto client = pcmFormat(Sample::Int16, 2, true);
    EXPECT_EQ(file->setClientDataFormat(client), noErr);
    const auto frames = UInt32(file->lengthInFrames());
    OwnedBufferList list(client, frames + 1);
    // Goes in as the room available and comes back as the frames read. Asking for one more than
    // the stated length makes a file that reads on past it show up as a longer result.
    UInt32 got = frames + 1;
    EXPECT_EQ(file->read(got, list.list()), noErr);
    return channelsOf(client, list.list(), got);
  }

  // Must stay declared before dir_, whose initialiser reads its path.
  testsupport::TempDir temp_;
  const fs::path dir_{temp_.path()};
};

// Plays what is captured straight back out.
struct Playthrough {
  AudioUnit* io = nullptr;
  AudioStreamBasicDescription format;
  std::unique_ptr<OwnedBufferList> captured;
  UInt32 capturedFrames = 0;
  // The 2 is a size: two empty channels, to which each input cycle appends.
  std::vector<std::vector<double>> heard{2};
  std::vector<Float64> sampleTimes;
  // Atomic because tests poll it while the device is running the callbacks. It only counts, so
  // relaxed order is enough.
  std::atomic<int> outputCycles{0};

  // Opens an I/O node on `graph` that plays through in 16-bit stereo, and
  // starts the graph.
  OSStatus start(AudioGraph& graph) {
    format = pcmFormat(Sample::Int16, 2, false);
    // Made before the graph starts, since both callbacks use it without a check.
    captured = std::make_unique<OwnedBufferList>(format, 4096);
    // The callbacks keep this object's address, so it must neither move nor go away while the
    // graph runs.
    io = openIO(graph, format, &input, &output, this);
    if (!io) return kAudioUnitErr_Uninitialized;
    const OSStatus status = graph.initialize();
    return status == noErr ? graph.start() : status;
  }

  // An input callback is handed no samples. It fetches them by rendering the unit's input bus into
  // `captured`, which the output callback then copies from.
  static OSStatus input(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
                        UInt32 frames, AudioBufferList*) {
    auto* p = static_cast<Playthrough*>(refCon);
    p->captured->resetSizes();
    const OSStatus status = p->io->render(flags, ts, bus, frames, &p->captured->list());
    p->capturedFrames = frames;
    p->sampleTimes.push_back(ts->mSampleTime);
    const auto got = channelsOf(p->format, p->captured->list(), frames);
    for (int c = 0; c < 2; ++c) p->heard[c].insert(p->heard[c].end(), got[c].begin(), got[c].end());
    return status;
  }
  static OSStatus output(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                         AudioBufferList* data) {
    auto* p = static_cast<Playthrough*>(refCon);
    p->outputCycles.fetch_add(1, std::memory_order_relaxed);
    // Each buffer holds one channel of 16-bit samples, hence two bytes a frame: 1024 bytes for a
    // block of 512.
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
      std::memcpy(data->mBuffers[b].mData, p->captured->list().mBuffers[b].mData, frames * 2);
    return noErr;
  }
};

TEST_F(FileBackendTest, WavPlaysSampleExactAndIsWrittenBackIdentically) {
  const fs::path in = dir_ / "in.wav", out = dir_ / "out.wav";
  // 44223 frames make 86 blocks of 512 and a last one of 191, which must arrive neither padded nor
  // dropped.
  const UInt32 frames = 44100 + 123;  // not a whole number of blocks
  const auto original = writeWav(in, frames);

  // This run is not paced, so the back end moves the virtual clock by itself; the test only reads
  // it at the end.
  Clock::useVirtualTime(5'000'000'000ULL);
  AudioBackend backend;
  backend.kind = AudioBackend::Kind::File;
  backend.inputFile = in;
  backend.outputFile = out;
  ASSERT_EQ(AudioBackend::select(backend), noErr);
  EXPECT_EQ(AudioSession::shared().inputChannels(), 2u);

  AudioGraph graph;
  Playthrough p;
  ASSERT_EQ(p.start(graph), noErr);
  // The end has to come before the stop, because an earlier stop only pauses the run and would
  // leave the output short.
  ASSERT_TRUE(AudioBackend::waitUntilFinished(30.0));
  ASSERT_EQ(graph.stop(), noErr);

  EXPECT_EQ(p.heard, original);
  ASSERT_GE(p.sampleTimes.size(), 2u);
  EXPECT_EQ(p.sampleTimes[1], 512.0);  // 512-frame blocks at 44.1 kHz
  EXPECT_EQ(readWav(out), original);
  // The virtual clock moved by the file's duration, to the nanosecond.
  EXPECT_EQ(hostTime(), 5'000'000'000ULL + uint64_t(std::llround(double(frames) / 44100.0 * 1e9)));
}

TEST_F(FileBackendTest, PacedRunLeavesTheClockToItsDriverAndIdlesUntilAsked) {
  const fs::path in = dir_ / "in.wav", out = dir_ / "out.wav";
  const UInt32 frames = 3 * 512 + 100;
  const auto original = writeWav(in, frames);

  const uint64_t start = 5'000'000'000ULL;
  AudioBackend backend = pacedOnTheVirtualClock(in, start);
  backend.outputFile = out;
  ASSERT_EQ(AudioBackend::select(backend), noErr);

  AudioGraph graph;
  Playthrough p;
  ASSERT_EQ(p.start(graph), noErr);

  // Unasked, the device renders output only: no input, no time.
  for (int i = 0; i < 5000 && p.outputCycles.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(p.outputCycles.load(), 2);
  EXPECT_TRUE(p.sampleTimes.empty());
  EXPECT_EQ(hostTime(), start);

  std::vector<uint64_t> ends;
  // Yields the time at which the next cycle ends, and nothing once the input is used up, which
  // ends the loop.
  while (auto end = AudioBackend::nextPacedCycle()) {
    EXPECT_EQ(hostTime(), ends.empty() ? start : ends.back());  // the device moved nothing
    ends.push_back(*end);
    Clock::advanceTo(*end);
  }
  // Stopped before the recorded vectors are compared, so that no callback is still appending to
  // them.
  ASSERT_EQ(graph.stop(), noErr);
  EXPECT_FALSE(AudioBackend::nextPacedCycle());

  // Each end is rounded from the start, not added up block by block, so errors do not gather: 512
  // frames are 11609977 ns and 1024 are 23219955, one more than twice that.
  const auto at = [&](UInt32 f) { return start + uint64_t(std::llround(double(f) / 44100.0 * 1e9)); };
  // 1636 frames give three full cycles and one of 100, so the last end is at(1636), while the last
  // sample time is that cycle's first frame, 1536.
  EXPECT_EQ(ends, (std::vector<uint64_t>{at(512), at(1024), at(1536), at(frames)}));
  EXPECT_EQ(p.sampleTimes, (std::vector<Float64>{0, 512, 1024, 1536}));
  EXPECT_EQ(p.heard, original);
  EXPECT_EQ(readWav(out), original);  // idle cycles are not written
}

// A stop before the input's end pauses the run: nothing is finished, and
// the next start of the same selection reads on where the stop left the
// input, its sample times and clock going on from there. A new selection
// starts the input again.
TEST_F(FileBackendTest, AStopBeforeTheEndPausesAndTheNextStartReadsOn) {
  const fs::path in = dir_ / "in.wav";
  const UInt32 frames = 4 * 512 + 100;
  const auto original = writeWav(in, frames);

  const uint64_t start = 5'000'000'000ULL;
  const AudioBackend backend = pacedOnTheVirtualClock(in, start);
  ASSERT_EQ(AudioBackend::select(backend), noErr);

  AudioGraph graph;
  Playthrough p;
  ASSERT_EQ(p.start(graph), noErr);
  std::vector<uint64_t> ends;
  const auto drive = [&](size_t cycles) {
    for (size_t i = 0; i < cycles; ++i) {
      const auto end = AudioBackend::nextPacedCycle();
      // Lets a caller ask for more cycles than are left.
      if (!end) return;
      ends.push_back(*end);
      Clock::advanceTo(*end);
    }
  };
  drive(2);
  ASSERT_EQ(graph.stop(), noErr);
  EXPECT_FALSE(AudioBackend::finished());
  EXPECT_FALSE(AudioBackend::nextPacedCycle());  // nothing to drive while paused

  ASSERT_EQ(graph.start(), noErr);
  // Far more than needed: after the first two, three cycles remain of the 2148 frames, the last
  // one of 100.
  drive(100);
  ASSERT_EQ(graph.stop(), noErr);
  EXPECT_TRUE(AudioBackend::finished());
  const auto at = [&](UInt32 f) { return start + uint64_t(std::llround(double(f) / 44100.0 * 1e9)); };
  EXPECT_EQ(ends, (std::vector<uint64_t>{at(512), at(1024), at(1536), at(2048), at(frames)}));
  EXPECT_EQ(p.sampleTimes, (std::vector<Float64>{0, 512, 1024, 1536, 2048}));
  EXPECT_EQ(p.heard, original);
  // The count runs on across the pause, 1024 frames before it and 1124 after.
  EXPECT_EQ(AudioBackend::capturedFrames(), frames);

  // Selected anew, the input starts over.
  ASSERT_EQ(AudioBackend::select(backend), noErr);
  EXPECT_EQ(AudioBackend::capturedFrames(), 0u);
  // Keeps only what the new selection records, so a single 0 proves that the input began again.
  p.sampleTimes.clear();
  ASSERT_EQ(graph.start(), noErr);
  drive(1);
  ASSERT_EQ(graph.stop(), noErr);
  EXPECT_EQ(p.sampleTimes, (std::vector<Float64>{0}));
}

// Held, a real-time input waits for its release: the device plays output
// only meanwhile (the engine's set-up goes on), then the input runs from its
// first frame.
TEST_F(FileBackendTest, AHeldInputBeginsAtItsRelease) {
  const fs::path in = dir_ / "in.wav";
  const UInt32 frames = 3 * 512 + 100;
  const auto original = writeWav(in, frames);
  AudioBackend backend;
  backend.kind = AudioBackend::Kind::File;
  backend.inputFile = in;
  backend.realTime = true;
  backend.holdInput = true;
  ASSERT_EQ(AudioBackend::select(backend), noErr);

  AudioGraph graph;
  Playthrough p;
  ASSERT_EQ(p.start(graph), noErr);
  for (int i = 0; i < 5000 && p.outputCycles.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(p.outputCycles.load(), 3) << "no output-only cycles within 5 s";
  EXPECT_FALSE(AudioBackend::finished());
  EXPECT_EQ(AudioBackend::capturedFrames(), 0u);

  AudioBackend::releaseInput();
  ASSERT_TRUE(AudioBackend::waitUntilFinished(30.0)) << "the input did not end within 30 s";
  ASSERT_EQ(graph.stop(), noErr);
  // Sample times count from the release: the output-only cycles before it do not shift them.
  EXPECT_EQ(p.sampleTimes, (std::vector<Float64>{0, 512, 1024, 1536}));
  EXPECT_EQ(p.heard, original);
}

TEST_F(FileBackendTest, MissingInputFileFailsWithAStatusAndAMessage) {
  AudioBackend backend;
  backend.kind = AudioBackend::Kind::File;
  backend.inputFile = (dir_ / "absent.wav").string();
  EXPECT_EQ(AudioBackend::select(backend), kAudio_FileNotFoundError);
  EXPECT_NE(AudioBackend::lastError().find("absent.wav"), std::string::npos);

  AudioGraph graph;
  AUNode io;
  ASSERT_EQ(graph.addNode(ioDescription(), &io), noErr);
  ASSERT_EQ(graph.initialize(), noErr);
  // The failed selection is remembered: initializing the graph still succeeds, and the same status
  // comes back when the device is needed.
  EXPECT_EQ(graph.start(), kAudio_FileNotFoundError);
  EXPECT_FALSE(graph.isRunning());
}

TEST_F(FileBackendTest, OutputOnlyRunStopsAfterMaxFrames) {
  Clock::useVirtualTime();
  AudioBackend backend;
  backend.kind = AudioBackend::Kind::File;
  backend.outputFile = (dir_ / "tone.wav").string();
  // With no input file to end the run, this limit does: three blocks of 256 make 768 frames, and
  // the last 232 complete the 1000.
  backend.maxFrames = 1000;
  backend.blockFrames = 256;
  ASSERT_EQ(AudioBackend::select(backend), noErr);
  EXPECT_FALSE(AudioSession::shared().inputAvailable());

  AudioGraph graph;
  SineSource sine;
  sine.format = pcmFormat(Sample::Int16, 2, false);
  ASSERT_NE(openIO(graph, sine.format, nullptr, &SineSource::render, &sine), nullptr);
  ASSERT_EQ(graph.initialize(), noErr);
  ASSERT_EQ(graph.start(), noErr);
  ASSERT_TRUE(AudioBackend::waitUntilFinished(30.0));
  graph.stop();
  const auto written = readWav(backend.outputFile);
  ASSERT_EQ(written.size(), 2u);
  ASSERT_EQ(written[0].size(), 1000u);
  // ASSERT rather than EXPECT, so that a wrong signal reports its first bad sample and not up to a
  // thousand.
  for (UInt32 i = 0; i < 1000; ++i) ASSERT_EQ(written[0][i], sine.sample16(i));
}

}  // namespace
}  // namespace plat::test
