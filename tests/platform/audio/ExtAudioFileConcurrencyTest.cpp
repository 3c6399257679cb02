#include <gtest/gtest.h>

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

}  // namespace
}  // namespace plat
