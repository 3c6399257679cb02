#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace plat
