/*
 * Exercises ExtAudioFile end to end against real files: a test usually creates a file, writes
 * known samples through a client format, closes or destroys the object, then opens the path again
 * and compares what comes back. fileFormat and flacFormat describe what is on disk, pcmFormat
 * describes the client's side, and writeAll and readAll move samples between the two in pieces.
 * The same unique_ptr is handed from writer to reader, so the writer is reset first wherever its
 * finished file is read back. Other tests pin down the statuses and messages of refused files,
 * rates and formats, and the bounds on loading and on file size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "audio/AudioConverter.h"
#include "audio/ExtAudioFile.h"
#include "support/AudioTestSupport.h"
#include "testsupport/AllocationCeiling.h"
#include "testsupport/Reproducers.h"
#include "testsupport/TempDir.h"

namespace plat {
namespace {

namespace fs = std::filesystem;
using test::channelsOf;
using test::fillChannels;
using test::OwnedBufferList;
using test::pcmFormat;
using test::randomInt16;
using test::Sample;

// Gives every test a temporary directory of its own, so names such as "a.wav" can recur from test
// to test without one seeing another's file.
class ExtAudioFileTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Must stay declared above dir_: members are initialised in declaration order, and dir_ is built
  // from temp_.path().
  testsupport::TempDir temp_;
  const fs::path dir_{temp_.path()};
};

// Describes packed, interleaved linear PCM as stored in a file. One packet is one frame, so both
// byte counts are the same: 24 bits in 2 channels gives 24 / 8 * 2 = 6 bytes. The bits must be a
// multiple of 8, or the integer division drops the remainder. Byte order and sample kind come from
// the caller's flags alone.
AudioStreamBasicDescription fileFormat(UInt32 bits, AudioFormatFlags flags, UInt32 channels, double rate = 44100) {
  AudioStreamBasicDescription f;
  f.mSampleRate = rate;
  f.mFormatID = kAudioFormatLinearPCM;
  f.mFormatFlags = flags | kAudioFormatFlagIsPacked;
  f.mFramesPerPacket = 1;
  f.mChannelsPerFrame = channels;
  f.mBitsPerChannel = bits;
  f.mBytesPerFrame = f.mBytesPerPacket = bits / 8 * channels;
  return f;
}

// Sets no packet or byte sizes, unlike fileFormat, because compressed audio has no fixed number of
// bytes per frame; those fields keep the struct's defaults.
AudioStreamBasicDescription flacFormat(UInt32 bits, UInt32 channels) {
  AudioStreamBasicDescription f;
  f.mSampleRate = 44100;
  f.mFormatID = kAudioFormatFLAC;
  f.mChannelsPerFrame = channels;
  f.mBitsPerChannel = bits;
  return f;
}

// Reads from the current position to the end and returns one vector per channel. It doesn't set
// the client format: the file must already be using the layout given here, by setClientDataFormat
// or by default, or the buffers won't match what read fills in.
std::vector<std::vector<double>> readAll(ExtAudioFile& file, const AudioStreamBasicDescription& client) {
  std::vector<std::vector<double>> all(client.mChannelsPerFrame);
  for (;;) {
    OwnedBufferList part(client, 1000);
    // Goes in as the room in the buffers and comes back as the frames delivered, so it has to be
    // set again on each turn. Zero frames with noErr is the end of the file; a short count is not,
    // and the loop goes on after it.
    UInt32 n = 1000;
    EXPECT_EQ(file.read(n, part.list()), noErr) << file.lastErrorMessage();
    if (n == 0) break;
    const auto got = channelsOf(client, part.list(), n);
    for (UInt32 c = 0; c < client.mChannelsPerFrame; ++c) all[c].insert(all[c].end(), got[c].begin(), got[c].end());
  }
  return all;
}

// Sets the client format itself, so callers need not. It returns void because ASSERT_EQ leaves the
// function with a bare return; a failure here ends only the helper, and the calling test carries
// on.
void writeAll(ExtAudioFile& file, const AudioStreamBasicDescription& client,
              const std::vector<std::vector<double>>& values) {
  const auto frames = UInt32(values[0].size());
  OwnedBufferList list(client, frames);
  fillChannels(client, list.list(), values);
  ASSERT_EQ(file.setClientDataFormat(client), noErr) << file.lastErrorMessage();
  // In uneven pieces, as an engine would.
  for (UInt32 at = 0; at < frames;) {
    // The last piece takes what is left: 5000 frames go out as six pieces of 777 and one of 338.
    // The odd size keeps the pieces from lining up with the 1000-frame reads of readAll.
    const UInt32 n = std::min(frames - at, 777u);
    OwnedBufferList piece(client, n);
    std::vector<std::vector<double>> slice(values.size());
    for (std::size_t c = 0; c < values.size(); ++c) slice[c].assign(values[c].begin() + at, values[c].begin() + at + n);
    fillChannels(client, piece.list(), slice);
    ASSERT_EQ(file.write(n, piece.list()), noErr) << file.lastErrorMessage();
    at += n;
  }
}

// 16-bit audio written in each container and depth reads back identically
// and the file describes itself as written.
TEST_F(ExtAudioFileTest, WritesAndReadsBackEachContainerIdentically) {
  struct Case {
    const char* name;
    AudioFileTypeID type;
    AudioStreamBasicDescription format;
  };
  const AudioFormatFlags integer = kAudioFormatFlagIsSignedInteger;
  // Every format here can hold a 16-bit sample without loss, including 24-bit, 32-bit and float,
  // which is why the samples are later compared for equality and not within a tolerance. A format
  // of lower depth wouldn't fit this table.
  const Case cases[] = {
      {"a.wav", kAudioFileWAVEType, fileFormat(16, integer, 2)},
      {"b.aiff", kAudioFileAIFFType, fileFormat(16, integer | kAudioFormatFlagIsBigEndian, 2)},
      {"c.caf", kAudioFileCAFType, fileFormat(24, integer, 2)},
      {"d.flac", kAudioFileFLACType, flacFormat(16, 2)},
      {"e.wav", kAudioFileWAVEType, fileFormat(32, kAudioFormatFlagIsFloat, 2)},
      {"f.aiff", kAudioFileAIFFType, fileFormat(32, integer | kAudioFormatFlagIsBigEndian, 2)},
  };
  constexpr UInt32 frames = 5000;
  const auto values = randomInt16(2, frames, 5);
  const auto client = pcmFormat(Sample::Int16, 2, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ExtAudioFile> file;
    std::string message;
    ASSERT_EQ(ExtAudioFile::create(path(c.name), c.type, c.format, file, &message), noErr) << message;
    writeAll(*file, client, values);
    EXPECT_EQ(file->lengthInFrames(), frames);
    EXPECT_EQ(file->close(), noErr);
    file.reset();

    ASSERT_EQ(ExtAudioFile::open(path(c.name), file, &message), noErr) << message;
    EXPECT_EQ(file->fileType(), c.type);
    // Compares the whole struct byte for byte, so fields the format helpers leave at their
    // defaults must also come back unchanged from the file.
    EXPECT_EQ(std::memcmp(&file->fileDataFormat(), &c.format, sizeof c.format), 0);
    EXPECT_EQ(file->lengthInFrames(), frames);
    ASSERT_EQ(file->setClientDataFormat(client), noErr);
    EXPECT_EQ(readAll(*file, client), values);
  }
}

// A WAV or AIFF file describes its sizes in 32 bits: writing stops where
// the file is full, the failure says the bound and the formats without it,
// and the file reads up to there. A lowered bound stands in for 4 GiB.
TEST_F(ExtAudioFileTest, AWavOrAiffFileStopsReadableAtItsBound) {
  // The override is static and would outlast this test, so the destructor lifts it even when an
  // ASSERT returns early. The object is declared outside the loop and therefore outlives every
  // file opened under the bound.
  struct ScopedBound {
    ScopedBound() { ExtAudioFile::overrideLargestFileBytes(65536); }
    ~ScopedBound() { ExtAudioFile::overrideLargestFileBytes(std::nullopt); }
  } bound;
  struct Case {
    const char* name;
    AudioFileTypeID type;
    AudioStreamBasicDescription format;
    bool async;
  };
  const AudioFormatFlags integer = kAudioFormatFlagIsSignedInteger;
  const Case cases[] = {
      {"a.wav", kAudioFileWAVEType, fileFormat(16, integer, 2), false},
      {"b.aiff", kAudioFileAIFFType, fileFormat(16, integer | kAudioFormatFlagIsBigEndian, 2), false},
      {"take.wav", kAudioFileWAVEType, fileFormat(16, integer, 2), true},
  };
  // Frames expected in the file: the audio ends 4096 bytes below the bound, and a 16-bit stereo
  // frame takes 4 bytes, so (65536 - 4096) / 4 = 15360. The 20000 frames offered come to 80000
  // bytes, enough to reach the bound in every case.
  constexpr UInt32 held = (65536 - 4096) / 4;
  const auto values = randomInt16(2, 20000, 7);
  const auto client = pcmFormat(Sample::Int16, 2, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ExtAudioFile> file;
    std::string message;
    ASSERT_EQ(ExtAudioFile::create(path(c.name), c.type, c.format, file, &message), noErr) << message;
    ASSERT_EQ(file->setClientDataFormat(client), noErr);
    if (c.async) {
      ASSERT_EQ(file->writeAsync(0, nullptr), noErr);
    }
    EXPECT_FALSE(file->full());
    std::string failure;
    // Stops at the first failure. Thirty pieces make 15000 frames, so the 31st crosses the bound;
    // as 15360 frames are expected in the file, the first 360 of that piece must be kept even
    // though its write fails.
    for (UInt32 at = 0; at < 20000 && failure.empty(); at += 500) {
      OwnedBufferList piece(client, 500);
      std::vector<std::vector<double>> slice(2);
      for (size_t ch = 0; ch < 2; ++ch) slice[ch].assign(values[ch].begin() + at, values[ch].begin() + at + 500);
      fillChannels(client, piece.list(), slice);
      if (!c.async) {
        if (file->write(500, piece.list()) != noErr) failure = file->lastErrorMessage();
        continue;
      }
      // Handing over the piece succeeds even when the file can't hold it, since the disk write
      // happens later on the writer thread. The failure shows only in asyncWriteFailure, which is
      // why the loop first waits for the pending frames to reach zero.
      ASSERT_EQ(file->writeAsync(500, &piece.list()), noErr);
      // Bounds the wait, so a writer thread that stalls fails the test instead of hanging it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (file->pendingAsyncFrames() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(file->pendingAsyncFrames(), 0u) << "the writer thread did not take the audio within 10 s";
      failure = file->asyncWriteFailure();
    }
    const std::string kind = c.type == kAudioFileWAVEType ? "WAV" : "AIFF";
    EXPECT_EQ(failure, "Couldn't write the audio to \"" + path(c.name) + "\": it reached the 65536 bytes a " + kind +
                           " file holds (0 h 00 min of this audio); a CAF or FLAC file holds more");
    EXPECT_TRUE(file->full());
    file->close();
    file.reset();
    ASSERT_EQ(ExtAudioFile::open(path(c.name), file, &message), noErr) << message;
    EXPECT_EQ(file->lengthInFrames(), held);
    EXPECT_LE(fs::file_size(path(c.name)), 65536u);
    ASSERT_EQ(file->setClientDataFormat(client), noErr);
    const auto back = readAll(*file, client);
    // Runs over the length of what was read, so it checks that the file holds an unbroken
    // beginning of the source; how long that is was checked by lengthInFrames above.
    EXPECT_TRUE(std::equal(back[0].begin(), back[0].end(), values[0].begin()));
  }
}

// MPEG audio, as the bundle's sounds are made, decodes to floats.
TEST_F(ExtAudioFileTest, ReadsTheBundlesMp3Sound) {
  std::unique_ptr<ExtAudioFile> file;
  ASSERT_EQ(ExtAudioFile::open(std::string(ZELVO_RESOURCES_DIR) + "/ding.mp3", file), noErr);
  EXPECT_EQ(file->fileDataFormat().mSampleRate, 44100);
  EXPECT_EQ(file->fileDataFormat().mChannelsPerFrame, 1u);
  EXPECT_NE(file->fileDataFormat().mFormatID, kAudioFormatLinearPCM);
  // No client format has been set, so this is the default for a compressed file: float samples at
  // the file's own rate and channel count.
  const AudioStreamBasicDescription client = file->clientDataFormat();
  EXPECT_TRUE(client.mFormatFlags & kAudioFormatFlagIsFloat);
  const auto samples = readAll(*file, client);
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_GT(samples[0].size(), size_t(0.75 * 44100));  // the encoder's padding aside, 0.8 s
  double peak = 0;
  for (double v : samples[0]) peak = std::max(peak, std::fabs(v));
  // The lower bound rules out silence, and the upper one rules out samples left at integer scale.
  EXPECT_GT(peak, 0.2);
  EXPECT_LE(peak, 1.0);
}

// For a 16-bit PCM file the default client format keeps the depth and channels but uses the
// machine's byte order, although the file is big-endian. For a 24-bit FLAC file it is interleaved
// 32-bit float.
TEST_F(ExtAudioFileTest, DefaultClientFormatIsTheFilesOwnLayout) {
  const auto format = fileFormat(16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian, 1);
  std::unique_ptr<ExtAudioFile> file;
  ASSERT_EQ(ExtAudioFile::create(path("a.aiff"), kAudioFileAIFFType, format, file), noErr);
  const auto native = pcmFormat(Sample::Int16, 1, true);
  EXPECT_EQ(std::memcmp(&file->clientDataFormat(), &native, sizeof native), 0);
  OwnedBufferList list(native, 3);
  // 300 needs both bytes of a sample (0x012C), so a missed or doubled byte swap would show, as
  // 0x2C01 or 11265. The negative value checks the sign.
  fillChannels(native, list.list(), {{1, -2, 300}});
  ASSERT_EQ(file->write(3, list.list()), noErr);
  // Destroys the object without calling close; the reopening below relies on that alone to leave a
  // complete file.
  file.reset();

  ASSERT_EQ(ExtAudioFile::open(path("a.aiff"), file), noErr);
  EXPECT_EQ(readAll(*file, native), (std::vector<std::vector<double>>{{1, -2, 300}}));

  ASSERT_EQ(ExtAudioFile::create(path("b.flac"), kAudioFileFLACType, flacFormat(24, 2), file), noErr);
  const auto floats = pcmFormat(Sample::Float32, 2, true);
  EXPECT_EQ(std::memcmp(&file->clientDataFormat(), &floats, sizeof floats), 0);
}

TEST_F(ExtAudioFileTest, MonoFileReadAsStereoFillsBothChannels) {
  const auto values = randomInt16(1, 2000, 5);
  std::unique_ptr<ExtAudioFile> file;
  ASSERT_EQ(
      ExtAudioFile::create(path("m.wav"), kAudioFileWAVEType, fileFormat(16, kAudioFormatFlagIsSignedInteger, 1), file),
      noErr);
  writeAll(*file, pcmFormat(Sample::Int16, 1, true), values);
  file.reset();

  ASSERT_EQ(ExtAudioFile::open(path("m.wav"), file), noErr);
  const auto stereo = pcmFormat(Sample::Int16, 2, false);
  ASSERT_EQ(file->setClientDataFormat(stereo), noErr);
  // One entry per client channel, each naming the file channel it is fed from: left and right both
  // take channel 0.
  const std::vector<SInt32> map = {0, 0};
  ASSERT_EQ(file->audioConverter().setChannelMap(map), noErr);
  const auto got = readAll(*file, stereo);
  EXPECT_EQ(got[0], values[0]);
  EXPECT_EQ(got[1], values[0]);
}

// One second of a 440 Hz sine at 44100 Hz is read through a 22050 Hz client, so about 22050 frames
// should come out with pitch and level unchanged. A resampler that skipped samples without
// converting would shift the frequency.
TEST_F(ExtAudioFileTest, ReadsAtAnotherSampleRate) {
  constexpr UInt32 frames = 44100;
  std::vector<std::vector<double>> sine(1, std::vector<double>(frames));
  for (UInt32 i = 0; i < frames; ++i)
    sine[0][i] = std::round(16000 * std::sin(2 * std::numbers::pi * 440.0 * i / 44100));
  std::unique_ptr<ExtAudioFile> file;
  ASSERT_EQ(
      ExtAudioFile::create(path("s.caf"), kAudioFileCAFType, fileFormat(16, kAudioFormatFlagIsSignedInteger, 1), file),
      noErr);
  writeAll(*file, pcmFormat(Sample::Int16, 1, true), sine);
  file.reset();

  ASSERT_EQ(ExtAudioFile::open(path("s.caf"), file), noErr);
  const auto client = pcmFormat(Sample::Float32, 1, false, 22050);
  ASSERT_EQ(file->setClientDataFormat(client), noErr);
  const auto got = readAll(*file, client)[0];
  EXPECT_NEAR(double(got.size()), 22050.0, 2.0);
  // Leaves out 1000 frames at each end, where the resampler has no full set of neighbouring
  // samples and the signal starts and stops abruptly.
  const std::vector<double> middle(got.begin() + 1000, got.end() - 1000);
  EXPECT_NEAR(test::sineFrequency(middle, 22050), 440.0, 0.05);
  // The samples were written as 16-bit integers with a peak of 16000 and come back as floats, so
  // the peak is 16000 / 32768 = 0.488 and the RMS of the sine about 0.345.
  EXPECT_NEAR(test::rms(middle, 0, middle.size()), 16000 / 32768.0 / std::sqrt(2.0), 0.002);
}

TEST_F(ExtAudioFileTest, WritesAtAnotherSampleRate) {
  // Client audio at 22050 Hz into a 44100 Hz file: the resampler's tail is
  // written at close, so the file holds the whole second.
  constexpr UInt32 frames = 22050;
  std::vector<std::vector<double>> sine(1, std::vector<double>(frames));
  for (UInt32 i = 0; i < frames; ++i) sine[0][i] = 0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / 22050);
  std::unique_ptr<ExtAudioFile> file;
  ASSERT_EQ(ExtAudioFile::create(path("up.wav"), kAudioFileWAVEType, fileFormat(16, kAudioFormatFlagIsSignedInteger, 1),
                                 file),
            noErr);
  writeAll(*file, pcmFormat(Sample::Float32, 1, false, 22050), sine);
  ASSERT_EQ(file->close(), noErr);
  file.reset();
  ASSERT_EQ(ExtAudioFile::open(path("up.wav"), file), noErr);
  EXPECT_NEAR(double(file->lengthInFrames()), 44100.0, 2.0);
  const auto client = pcmFormat(Sample::Float32, 1, false);
  ASSERT_EQ(file->setClientDataFormat(client), noErr);
  const auto got = readAll(*file, client)[0];
  const std::vector<double> middle(got.begin() + 2000, got.end() - 2000);
  EXPECT_NEAR(test::sineFrequency(middle, 44100), 440.0, 0.05);
}

TEST_F(ExtAudioFileTest, SeeksToAFrame) {
  const auto values = randomInt16(2, 3000, 5);
  // Matches the default client format of a 16-bit stereo file, so the reopened file is read below
  // without a call to setClientDataFormat.
  const auto client = pcmFormat(Sample::Int16, 2, true);
  std::unique_ptr<ExtAudioFile> file;
  ASSERT_EQ(
      ExtAudioFile::create(path("s.wav"), kAudioFileWAVEType, fileFormat(16, kAudioFormatFlagIsSignedInteger, 2), file),
      noErr);
  writeAll(*file, client, values);
  file.reset();

  ASSERT_EQ(ExtAudioFile::open(path("s.wav"), file), noErr);
  OwnedBufferList some(client, 100);
  UInt32 n = 100;
  ASSERT_EQ(file->read(n, some.list()), noErr);
  EXPECT_EQ(file->tell(), 100);
  ASSERT_EQ(file->seek(2500), noErr);
  EXPECT_EQ(file->tell(), 2500);
  const auto rest = readAll(*file, client);
  ASSERT_EQ(rest[0].size(), 500u);
  EXPECT_TRUE(std::equal(rest[1].begin(), rest[1].end(), values[1].begin() + 2500));
  // One frame past the end of the 3000-frame file is refused, with a message as well as a status.
  EXPECT_EQ(file->seek(3001), kAudioFileEndOfFileError);
  EXPECT_FALSE(file->lastErrorMessage().empty());
}

TEST_F(ExtAudioFileTest, MissingDamagedAndUnsupportedFilesAnswerAStatusAndAMessage) {
  // A valid file to damage.
  std::unique_ptr<ExtAudioFile> file;
  ASSERT_EQ(ExtAudioFile::create(path("good.wav"), kAudioFileWAVEType,
                                 fileFormat(16, kAudioFormatFlagIsSignedInteger, 1), file),
            noErr);
  writeAll(*file, pcmFormat(Sample::Int16, 1, true), randomInt16(1, 1000, 5));
  file.reset();
  std::string bytes;
  {
    std::ifstream in(path("good.wav"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The stream is a temporary, destroyed at the end of its statement, so the content is flushed
  // and the file closed before the path is returned for opening.
  auto put = [&](const std::string& name, const std::string& content) {
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  };
  struct Case {
    std::string path;
    OSStatus status;
  };
  // Building the table also creates the damaged files, through put. "missing.wav" is deliberately
  // never written, and the last case passes a directory where a file is expected.
  const Case cases[] = {
      {path("missing.wav"), kAudio_FileNotFoundError},
      {put("empty.wav", ""), kAudioFileInvalidFileError},
      {put("text.wav", std::string(4000, 'x')), kAudioFileUnsupportedFileTypeError},
      {put("header.wav", bytes.substr(0, 20)), kAudioFileInvalidFileError},
      {dir_.string(), kAudioFileInvalidFileError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string message;
    EXPECT_EQ(ExtAudioFile::open(c.path, file, &message), c.status) << message;
    EXPECT_EQ(file, nullptr);
    EXPECT_NE(message.find(c.path), std::string::npos) << message;
  }

  // Data cut short: what is there reads back, and nothing more.
  std::string message;
  ASSERT_EQ(ExtAudioFile::open(put("short.wav", bytes.substr(0, bytes.size() - 1000)), file, &message), noErr)
      << message;
  // The 1000 bytes cut from the end are 500 mono 16-bit frames, so 500 of the 1000 remain. The
  // header still describes the longer file, and reading has to end cleanly where the data does.
  const auto got = readAll(*file, pcmFormat(Sample::Int16, 1, true));
  EXPECT_EQ(got[0].size(), 500u);
}

TEST_F(ExtAudioFileTest, RefusesWhatItCannotWrite) {
  std::unique_ptr<ExtAudioFile> file;
  std::string message;
  const auto pcm16 = fileFormat(16, kAudioFormatFlagIsSignedInteger, 2);
  // An M4A file holds AAC, not PCM.
  EXPECT_EQ(ExtAudioFile::create(path("a.m4a"), kAudioFileM4AType, pcm16, file, &message),
            kAudioFileUnsupportedDataFormatError);
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(ExtAudioFile::create(path("a.mp3"), plat_fourCC("MPG3"), pcm16, file, &message),
            kAudioFileUnsupportedFileTypeError);
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(ExtAudioFile::create(path("a.flac"), kAudioFileFLACType, fileFormat(32, kAudioFormatFlagIsFloat, 1), file),
            kAudioFileUnsupportedDataFormatError);
  // PCM inside a file must be interleaved; separate channel buffers are accepted only as a client
  // format, as the planar one set further down.
  auto planar = pcm16;
  planar.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
  EXPECT_EQ(ExtAudioFile::create(path("a.wav"), kAudioFileWAVEType, planar, file),
            kAudioFileUnsupportedDataFormatError);
  EXPECT_NE(ExtAudioFile::create(path("no/such/dir/a.wav"), kAudioFileWAVEType, pcm16, file, &message), noErr);
  EXPECT_EQ(file, nullptr);
  EXPECT_NE(message.find("no/such/dir"), std::string::npos);

  ASSERT_EQ(ExtAudioFile::create(path("a.wav"), kAudioFileWAVEType, pcm16, file), noErr);
  auto aac = pcm16;
  aac.mFormatID = kAudioFormatMPEG4AAC;
  EXPECT_EQ(file->setClientDataFormat(aac), kAudioConverterErr_FormatNotSupported);
  // A list without enough buffers for the client format.
  ASSERT_EQ(file->setClientDataFormat(pcmFormat(Sample::Int16, 2, false)), noErr);
  // Holds a single buffer where the planar stereo client format needs two. The write has to be
  // refused, not read past the list, and the file stays open: the first close still succeeds, and
  // only then do close and read answer that it isn't open.
  OwnedBufferList one(pcmFormat(Sample::Int16, 1, false), 10);
  EXPECT_NE(file->write(10, one.list()), noErr);
  EXPECT_FALSE(file->lastErrorMessage().empty());
  EXPECT_EQ(file->close(), noErr);
  EXPECT_EQ(file->close(), kAudioFileNotOpenError);
  UInt32 n = 10;
  EXPECT_EQ(file->read(n, one.list()), kAudioFileNotOpenError);
}

// The limits are inclusive: files at 8000 and 384000 Hz pass, while 7999 and 384001 are refused.
// The client's rate is checked as well, so an acceptable 44100 Hz file is still refused at 4000 or
// 1000000 Hz. Creating and opening such files succeeds; only checkLoadLimits turns them down.
TEST_F(ExtAudioFileTest, LoadLimitsRefuseRatesOutsideThemNamingTheFileAndTheRate) {
  struct Case {
    double fileRate, clientRate;
    OSStatus status;
    const char* named;  // in the message
  };
  const Case cases[] = {
      {8000, 44100, noErr, ""},         {384000, 44100, noErr, ""},
      {7999, 44100, kAudioFileUnsupportedDataFormatError, "7999 Hz"},
      {384001, 44100, kAudioFileUnsupportedDataFormatError, "384001 Hz"},
      {44100, 4000, kAudioFileUnsupportedDataFormatError, "4000 Hz"},
      {44100, 1e6, kAudioFileUnsupportedDataFormatError, "1000000 Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileRate);
    const std::string name = path("rate.wav");
    std::unique_ptr<ExtAudioFile> file;
    ASSERT_EQ(ExtAudioFile::create(name, kAudioFileWAVEType, fileFormat(16, kAudioFormatFlagIsSignedInteger, 1, c.fileRate),
                                   file),
              noErr);
    writeAll(*file, pcmFormat(Sample::Int16, 1, true, c.fileRate), randomInt16(1, 100, 3));
    file.reset();
    ASSERT_EQ(ExtAudioFile::open(name, file), noErr);
    EXPECT_EQ(file->checkLoadLimits(pcmFormat(Sample::Float32, 1, true, c.clientRate)), c.status);
    if (c.status != noErr) {
      EXPECT_NE(file->lastErrorMessage().find(name), std::string::npos) << file->lastErrorMessage();
      EXPECT_NE(file->lastErrorMessage().find(c.named), std::string::npos) << file->lastErrorMessage();
    }
  }
  // The allowance is 600 seconds of audio at the given rate, here 26460000 frames. A rate of 1 Hz
  // gets no frames at all rather than 600.
  EXPECT_EQ(ExtAudioFile::maxLoadFrames(44100), 600u * 44100u);
  EXPECT_EQ(ExtAudioFile::maxLoadFrames(1), 0u);
}

TEST_F(ExtAudioFileTest, ReadsChunksOfWhatIsThereUpToTheFramesAllowed) {
  const auto values = randomInt16(2, 2500, 9);
  std::unique_ptr<ExtAudioFile> file;
  ASSERT_EQ(ExtAudioFile::create(path("c.wav"), kAudioFileWAVEType, fileFormat(16, kAudioFormatFlagIsSignedInteger, 2),
                                 file),
            noErr);
  writeAll(*file, pcmFormat(Sample::Int16, 2, true), values);
  file.reset();
  const auto planar = pcmFormat(Sample::Int16, 2, false);
  struct Case {
    uint64_t maxFrames;
    OSStatus status;
    std::size_t handed;
  };
  // 1000-frame chunks: the one that would pass the bound is refused whole.
  for (const Case& c : {Case{2500, noErr, 2500}, Case{2499, kAudio_MemFullError, 2000}, Case{1000, kAudio_MemFullError, 1000}}) {
    SCOPED_TRACE(c.maxFrames);
    ASSERT_EQ(ExtAudioFile::open(path("c.wav"), file), noErr);
    ASSERT_EQ(file->setClientDataFormat(planar), noErr);
    std::vector<std::vector<double>> got(2);
    // Chunks arrive as 1000, 1000 and 500 frames. With a limit of 2499 the third would bring the
    // total to 2500, so the sink never sees it and 2000 frames have been handed over; with a limit
    // of 1000 the second is already refused. Returning true asks for the next chunk.
    const OSStatus status = file->readChunks(c.maxFrames, 1000, [&](const AudioBufferList& chunk, UInt32 frames) {
      EXPECT_EQ(chunk.mNumberBuffers, 2u);
      EXPECT_LE(frames, 1000u);
      const auto part = channelsOf(planar, chunk, frames);
      for (int ch = 0; ch < 2; ++ch) got[ch].insert(got[ch].end(), part[ch].begin(), part[ch].end());
      return true;
    });
    EXPECT_EQ(status, c.status);
    if (status != noErr) {
      EXPECT_NE(file->lastErrorMessage().find("c.wav"), std::string::npos);
    }
    ASSERT_EQ(got[0].size(), c.handed);
    EXPECT_TRUE(std::equal(got[1].begin(), got[1].end(), values[1].begin()));
  }

  // A sink that has enough stops the reading.
  ASSERT_EQ(ExtAudioFile::open(path("c.wav"), file), noErr);
  int calls = 0;
  // The third call returns false, so reading stops after 300 of the 2500 frames. Stopping early by
  // the sink's choice counts as success, unlike reaching the frame limit.
  EXPECT_EQ(file->readChunks(2500, 100, [&](const AudioBufferList&, UInt32) { return ++calls < 3; }), noErr);
  EXPECT_EQ(calls, 3);
}

TEST_F(ExtAudioFileTest, ReadingInChunksTakesNoMemoryForFramesAHeaderOnlyClaims) {
  // Its header claims 2^36 - 1 frames; 441 are there.
  std::unique_ptr<ExtAudioFile> file;
  ASSERT_EQ(ExtAudioFile::open(testsupport::reproducer("audio_file_loader", "claims-2e36-frames.flac"), file), noErr);
  EXPECT_EQ(file->lengthInFrames(), (SInt64(1) << 36) - 1);
  // Passes in spite of the claimed length, so the protection against it has to come from
  // readChunks, which counts the frames it really gets.
  ASSERT_EQ(file->checkLoadLimits(file->clientDataFormat()), noErr);
  // Set up after the file is open, so that it covers the reading alone. Its 1 MiB has room for
  // 4096-frame chunks but not for a buffer sized by the header's claim, or even by the 26460000
  // frames allowed.
  testsupport::AllocationCeiling ceiling(1 << 20);
  uint64_t total = 0;
  EXPECT_EQ(file->readChunks(ExtAudioFile::maxLoadFrames(44100), 4096, [&](const AudioBufferList&, UInt32 frames) {
    total += frames;
    return true;
  }),
            noErr);
  EXPECT_EQ(total, 441u);
  EXPECT_EQ(ceiling.refused(), 0u);
}

}  // namespace
}  // namespace plat
