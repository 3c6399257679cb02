#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "audio/ExtAudioFile.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioFileLoaderOperation.h"
#include "testsupport/AllocationCeiling.h"
#include "testsupport/Reproducers.h"
#include "testsupport/TempDir.h"

namespace {

// An unsigned 8-bit mono WAV of `frames` frames of silence at `rate` Hz.
std::string writeSilentWav(const testsupport::TempDir& dir, const std::string& name, uint32_t rate, uint32_t frames) {
  std::string bytes = "RIFF";
  const auto put = [&bytes](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(char((value >> (8 * i)) & 0xFF));
  };
  put(36 + frames, 4);
  bytes += "WAVEfmt ";
  for (auto [value, size] : {std::pair{16u, 4}, {1u, 2}, {1u, 2}, {rate, 4}, {rate, 4}, {1u, 2}, {8u, 2}}) put(value, size);
  bytes += "data";
  put(frames, 4);
  bytes.append(frames, '\x80');
  const std::string path = dir / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The loader holds what a file really contains, within the load limits,
// whatever its header claims; past them it fails naming the file and why.
TEST(AGAudioFileLoaderOperation, LoadsWhatIsReallyThereWithinTheLimits) {
  testsupport::TempDir dir;
  struct Case {
    std::string path;
    double rate;         // of the target
    UInt32 frames;       // loaded, when no reason
    const char* reason;  // in the error
  };
  const Case cases[] = {
      {testsupport::reproducer("audio_file_loader", "claims-2e36-frames.flac"), 44100, 441, nullptr},
      {testsupport::reproducer("audio_file_loader", "claims-2e36-frames.flac"), 22050, 221, nullptr},
      {testsupport::reproducer("audio_file_loader", "rate-1hz.wav"), 44100, 0, "1 Hz"},
      {testsupport::reproducer("audio_file_loader", "claims-2e36-frames.flac"), 1, 0, "1 Hz"},
      {writeSilentWav(dir, "ten-minutes.wav", 8000, 600 * 8000), 8000, 600 * 8000, nullptr},
      {writeSilentWav(dir, "longer.wav", 8000, 600 * 8000 + 1), 8000, 0, "600 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " at " + std::to_string(c.rate));
    auto target = AGAudioController::nonInterleaved16BitStereoAudioDescription();
    target.mSampleRate = c.rate;
    AGAudioFileLoaderOperation loader(c.path, target);
    // Two channels of ten minutes at 8 kHz and their growth: 64 MB at most.
    testsupport::AllocationCeiling ceiling(64 << 20);
    loader.start();
    EXPECT_LE(ceiling.largestRequest(), std::size_t{64 << 20});
    AudioBufferList* list = loader.takeBufferList();
    if (c.reason) {
      ASSERT_TRUE(loader.error());
      EXPECT_NE(loader.error()->localizedDescription().find(c.path), std::string::npos)
          << loader.error()->localizedDescription();
      EXPECT_NE(loader.error()->localizedDescription().find(c.reason), std::string::npos)
          << loader.error()->localizedDescription();
      EXPECT_EQ(list, nullptr);
      continue;
    }
    ASSERT_FALSE(loader.error()) << loader.error()->localizedDescription();
    EXPECT_NEAR(double(loader.lengthInFrames()), double(c.frames), 1.0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->mBuffers[0].mDataByteSize, loader.lengthInFrames() * target.mBytesPerFrame);
    AGAudioBufferListDispose(list);
  }
}

}  // namespace
