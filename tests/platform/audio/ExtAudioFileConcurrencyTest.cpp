#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "audio/ExtAudioFile.h"
#include "support/AudioTestSupport.h"
#include "testsupport/TempDir.h"

namespace plat {
namespace {

using test::channelsOf;
using test::fillChannels;
using test::OwnedBufferList;
using test::pcmFormat;
using test::randomInt16;
using test::Sample;

// Blocks handed over from another thread arrive in the file complete and in
// order once the file is closed.
TEST(ExtAudioFileConcurrency, AsynchronousWritesReachTheFileInOrder) {
  const testsupport::TempDir dir;
  const std::string path = dir / "async.caf";
  constexpr UInt32 block = 256;
  constexpr UInt32 blocks = 200;
  const auto client = pcmFormat(Sample::Int16, 2, false);

  const auto values = randomInt16(2, block * blocks, 9);

  AudioStreamBasicDescription format = pcmFormat(Sample::Int16, 2, true);
  format.mFormatFlags |= kAudioFormatFlagIsBigEndian;
  std::unique_ptr<ExtAudioFile> file;
  ASSERT_EQ(ExtAudioFile::create(path, kAudioFileCAFType, format, file), noErr);
  ASSERT_EQ(file->setClientDataFormat(client), noErr);
  ASSERT_EQ(file->writeAsync(0, nullptr), noErr);  // prime: ring and writer thread

  std::thread audio([&] {
    OwnedBufferList list(client, block);
    for (UInt32 b = 0; b < blocks; ++b) {
      std::vector<std::vector<double>> slice(2);
      for (int c = 0; c < 2; ++c) {
        slice[c].assign(values[c].begin() + b * block, values[c].begin() + (b + 1) * block);
      }
      fillChannels(client, list.list(), slice);
      ASSERT_EQ(file->writeAsync(block, &list.list()), noErr);
    }
  });
  audio.join();
  ASSERT_EQ(file->close(), noErr);
  file.reset();

  ASSERT_EQ(ExtAudioFile::open(path, file), noErr);
  ASSERT_EQ(file->lengthInFrames(), block * blocks);
  ASSERT_EQ(file->setClientDataFormat(client), noErr);
  OwnedBufferList all(client, block * blocks);
  UInt32 n = block * blocks;
  ASSERT_EQ(file->read(n, all.list()), noErr);
  EXPECT_EQ(n, block * blocks);
  EXPECT_EQ(channelsOf(client, all.list(), n), values);
}

// A producer far faster than the disk that waits while the ring is half
// full loses nothing, however much more than the ring it writes; the
// pending count falls to nothing once the writer has caught up.
TEST(ExtAudioFileConcurrency, AProducerThatWaitsOnThePendingFramesLosesNothing) {
  const testsupport::TempDir dir;
  const std::string path = dir / "paced.wav";
  constexpr UInt32 block = 4096;
  const UInt32 blocks = 3 * ExtAudioFile::asyncCapacity() / block;
  const auto client = pcmFormat(Sample::Int16, 2, false);
  std::unique_ptr<ExtAudioFile> file;
  ASSERT_EQ(ExtAudioFile::create(path, kAudioFileWAVEType, pcmFormat(Sample::Int16, 2, true), file), noErr);
  ASSERT_EQ(file->setClientDataFormat(client), noErr);
  EXPECT_EQ(file->pendingAsyncFrames(), 0u);
  ASSERT_EQ(file->writeAsync(0, nullptr), noErr);

  OwnedBufferList list(client, block);
  fillChannels(client, list.list(), {std::vector<double>(block, 0.25), std::vector<double>(block, -0.25)});
  for (UInt32 b = 0; b < blocks; ++b) {
    while (file->pendingAsyncFrames() > ExtAudioFile::asyncCapacity() / 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(file->writeAsync(block, &list.list()), noErr) << "block " << b;
  }
  while (file->pendingAsyncFrames() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(file->close(), noErr);
  file.reset();
  ASSERT_EQ(ExtAudioFile::open(path, file), noErr);
  EXPECT_EQ(file->lengthInFrames(), SInt64(block) * blocks);
}

// The sizes a WAV or AIFF file's header gives: of the whole container and
// of its audio chunk ("data", "SSND"), each counted from after its size
// field; -1 when the chunk is missing.
struct HeaderSizes {
  int64_t container = -1, audio = -1, audioStart = -1;
};
HeaderSizes headerSizes(const std::string& bytes, bool bigEndian, const std::string& audioChunk) {
  const auto number = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
      const auto byte = uint32_t(uint8_t(bytes[at + (bigEndian ? i : 3 - i)]));
      v = v << 8 | byte;
    }
    return int64_t(v);
  };
  HeaderSizes sizes;
  if (bytes.size() < 12) return sizes;
  sizes.container = number(4);
  for (size_t at = 12; at + 8 <= bytes.size(); at += 8 + size_t(number(at + 4)) + (number(at + 4) & 1)) {
    if (bytes.compare(at, 4, audioChunk) == 0) {
      sizes.audio = number(at + 4);
      sizes.audioStart = int64_t(at) + 8;
      break;
    }
  }
  return sizes;
}

// A file written from another thread may be cut at any moment (its program
// ended by a signal): while it is open, its header already counts what the
// writer thread put on disk, so that the file as it stands then reads whole.
TEST(ExtAudioFileConcurrency, AnOpenFileWrittenAsynchronouslyHasItsHeaderRight) {
  const testsupport::TempDir dir;
  struct Case {
    const char* name;
    AudioFileTypeID type;
    bool bigEndian;
    const char* audioChunk;
  };
  const Case cases[] = {{"take.wav", kAudioFileWAVEType, false, "data"}, {"take.aiff", kAudioFileAIFFType, true, "SSND"}};
  constexpr UInt32 block = 256;
  constexpr UInt32 blocks = 100;
  const auto client = pcmFormat(Sample::Int16, 1, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    AudioStreamBasicDescription format = pcmFormat(Sample::Int16, 1, true);
    if (c.bigEndian) format.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    std::unique_ptr<ExtAudioFile> file;
    ASSERT_EQ(ExtAudioFile::create(path, c.type, format, file), noErr);
    ASSERT_EQ(file->setClientDataFormat(client), noErr);
    ASSERT_EQ(file->writeAsync(0, nullptr), noErr);
    OwnedBufferList list(client, block);
    fillChannels(client, list.list(), {std::vector<double>(block, 0.25)});
    for (UInt32 b = 0; b < blocks; ++b) ASSERT_EQ(file->writeAsync(block, &list.list()), noErr);
    while (file->pendingAsyncFrames() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The file as a cut would leave it.
    const std::string bytes = testsupport::readFile(path);
    const HeaderSizes sizes = headerSizes(bytes, c.bigEndian, c.audioChunk);
    EXPECT_EQ(sizes.container, int64_t(bytes.size()) - 8);
    ASSERT_GE(sizes.audioStart, 0);
    EXPECT_EQ(sizes.audioStart + sizes.audio, int64_t(bytes.size()));
    const std::string cut = dir / (std::string("cut-") + c.name);
    std::filesystem::copy_file(path, cut);
    std::unique_ptr<ExtAudioFile> copy;
    ASSERT_EQ(ExtAudioFile::open(cut, copy), noErr);
    EXPECT_EQ(copy->lengthInFrames(), SInt64(block) * blocks);
    ASSERT_EQ(file->close(), noErr);
  }
}

}  // namespace
}  // namespace plat
