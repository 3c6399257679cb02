/*
 * Round-trips audio through real files in temporary directories to check loading, playback and
 * writing. writePcm makes the input from a formula, so the tests can work out which value belongs
 * at which frame. The loader and player tests consume such files; the writer tests go the other
 * way and reopen what was written, with readAll and frequencyOf measuring the lossy AAC result.
 * Playback is driven by hand: renderCycle stands for the audio thread, and pollForMessageResponses
 * then runs the main-thread half, so callbacks must be checked after the poll.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/AudioSession.h"
#include "audio/ExtAudioFile.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioFileLoaderOperation.h"
#include "audio_engine/AGAudioFilePlayer.h"
#include "audio_engine/AGAudioFileWriter.h"
#include "support/ControllerSupport.h"
#include "testsupport/RealTimeGuard.h"
#include "testsupport/TempDir.h"

namespace {

using test::ControllerTest;

constexpr double kPi = 3.14159265358979323846;

// Writes 16-bit PCM of `channels` channels whose sample i of channel c is
// f(i, c).
template <typename F>
void writePcm(const std::string& path, AudioFileTypeID type, double rate, UInt32 channels, UInt32 frames, F f) {
  // Without a non-interleaved flag the channels share one buffer, which is why the list below has
  // a single entry holding frames times channels samples.
  const auto format =
      makeLinearPCMFormat(rate, channels, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
  std::unique_ptr<plat::ExtAudioFile> file;
  // A failing ASSERT returns from this helper alone; the calling test carries on and meets a
  // missing or incomplete file.
  ASSERT_EQ(plat::ExtAudioFile::create(path, type, format, file), noErr);
  // Widening before the multiplication keeps the product from wrapping in 32 bits.
  std::vector<int16_t> samples(std::size_t(frames) * channels);
  for (UInt32 i = 0; i < frames; ++i) {
    for (UInt32 c = 0; c < channels; ++c) samples[std::size_t(i) * channels + c] = int16_t(f(i, c));
  }
  AudioBufferList list;
  list.mNumberBuffers = 1;
  // Two bytes per sample: 700 stereo frames are 1400 samples and 2800 bytes.
  list.mBuffers[0] = {channels, UInt32(samples.size() * 2), samples.data()};
  ASSERT_EQ(file->write(frames, list), noErr);
  // Closing explicitly exposes the status of finishing the file, and the file is complete before a
  // test opens it.
  ASSERT_EQ(file->close(), noErr);
}

// Interleaved float frames of a file, all of them.
std::vector<float> readAll(const std::string& path, UInt32* channels, double* rate) {
  std::unique_ptr<plat::ExtAudioFile> file;
  EXPECT_EQ(plat::ExtAudioFile::open(path, file), noErr);
  // The EXPECT above does not stop the function, so a null file has to leave here; the caller's
  // channels and rate then keep their initial values.
  if (!file) return {};
  *channels = file->fileDataFormat().mChannelsPerFrame;
  *rate = file->fileDataFormat().mSampleRate;
  // The client format keeps the file's own rate and channel count, so reading changes the sample
  // type but neither resamples nor remixes.
  const auto client = makeLinearPCMFormat(*rate, *channels, 32, kAudioFormatFlagsNativeFloatPacked);
  EXPECT_EQ(file->setClientDataFormat(client), noErr);
  std::vector<float> all, chunk(4096 * *channels);
  for (;;) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {*channels, UInt32(chunk.size() * 4), chunk.data()};
    // Goes in as the room in the chunk and comes back as the frames really read, so it is set
    // again on each pass.
    UInt32 n = 4096;
    EXPECT_EQ(file->read(n, list), noErr);
    if (n == 0) break;
    // A short read leaves old samples behind the first n frames, so the copy stops at n times the
    // channel count.
    all.insert(all.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(n * *channels));
  }
  return all;
}

// Frequency of a sine from its rising zero crossings, interpolated.
double frequencyOf(const std::vector<float>& samples, UInt32 stride, double rate) {
  // Crossing times are counted in frames and cannot be negative, so -1 can mean that none has been
  // seen.
  double first = -1, last = -1;
  int crossings = 0;
  // Stepping by the channel count looks at the first channel alone; starting one step in
  // guarantees a previous sample.
  for (std::size_t i = stride; i < samples.size(); i += stride) {
    const float a = samples[i - stride], b = samples[i];
    // With a below zero and b at or above it, a - b cannot be zero. For a = -0.25 and b = 0.75 the
    // crossing lies 0.25 of a frame after a.
    if (a < 0 && b >= 0) {
      const double t = double(i / stride - 1) + double(a / (a - b));
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  // N crossings span N - 1 periods: 441 crossings over 44100 frames at 44100 Hz give 440 Hz. Fewer
  // than two define no period and give 0.
  return crossings > 1 ? double(crossings - 1) * rate / (last - first) : 0.0;
}

TEST(AGAudioFileLoaderOperation, LoadsInTheTargetFormat) {
  testsupport::TempDir dir;
  const std::string mono = dir / "mono.wav";
  // A sawtooth running from -1000 to 999, so a sample's value tells its place within a 2000-frame
  // period.
  writePcm(mono, kAudioFileWAVEType, 44100, 1, 44100, [](UInt32 i, UInt32) { return int(i % 2000) - 1000; });

  struct Case {
    const char* name;
    double rate;
    UInt32 expectedFrames;
  };
  for (const Case& c : {Case{"same rate", 44100, 44100}, Case{"half rate", 22050, 22050}}) {
    SCOPED_TRACE(c.name);
    auto target = AGAudioController::nonInterleaved16BitStereoAudioDescription();
    target.mSampleRate = c.rate;
    AGAudioFileLoaderOperation loader(mono, target);
    loader.start();
    ASSERT_FALSE(loader.error()) << loader.error()->localizedDescription();
    EXPECT_EQ(loader.lengthInFrames(), c.expectedFrames);
    AudioBufferList* list = loader.takeBufferList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->mNumberBuffers, 2u);
    // A mono file fills both channels with the same audio.
    const auto* left = static_cast<const int16_t*>(list->mBuffers[0].mData);
    const auto* right = static_cast<const int16_t*>(list->mBuffers[1].mData);
    bool equal = true;
    // Folding the comparison into one flag gives a single failure instead of thousands.
    for (UInt32 i = 0; i < c.expectedFrames; ++i) equal = equal && left[i] == right[i];
    EXPECT_TRUE(equal);
    // Only the unresampled case keeps exact values: 1234 % 2000 - 1000 is 234.
    if (c.rate == 44100) {
      EXPECT_EQ(left[1234], 234);
    }
    // takeBufferList hands the list over to the caller, who has to dispose of it.
    AGAudioBufferListDispose(list);
  }

  // Streaming hands the file over in slices and keeps nothing.
  AGAudioFileLoaderOperation streamed(mono, AGAudioController::nonInterleaved16BitStereoAudioDescription());
  UInt32 total = 0, largest = 0;
  // 44100 frames are ten slices of 4096 and a last one of 3140, so the total and the largest slice
  // together pin down the slicing.
  streamed.setAudioReceiverBlock([&](const AudioBufferList*, UInt32 frames) {
    total += frames;
    largest = std::max(largest, frames);
  });
  streamed.start();
  EXPECT_EQ(total, 44100u);
  EXPECT_EQ(largest, 4096u);
  EXPECT_EQ(streamed.takeBufferList(), nullptr);

  // Construction with a missing path goes through; the failure shows in error() after start().
  AGAudioFileLoaderOperation missing(dir / "none.wav", AGAudioController::nonInterleaved16BitStereoAudioDescription());
  missing.start();
  ASSERT_TRUE(missing.error());
  EXPECT_EQ(missing.error()->localizedDescription(), "Couldn't open the audio file");
  AudioStreamBasicDescription info;
  UInt32 length = 0;
  // Reports the file's own format, hence one channel here although the loads above asked for
  // stereo. The error argument may be null.
  EXPECT_TRUE(AGAudioFileLoaderOperation::infoForFileAtURL(mono, &info, &length, nullptr));
  EXPECT_EQ(length, 44100u);
  EXPECT_EQ(info.mChannelsPerFrame, 1u);
}

// Plays a stereo clip whose frame i holds i + 1 in both channels, so an output sample reveals the
// playback position and 0 can only be silence. Clips must stay below 32768 frames for the values
// to fit 16 bits.
class FilePlayerTest : public ControllerTest {
 protected:
  std::shared_ptr<AGAudioFilePlayer> player(UInt32 frames) {
    writePcm(dir_ / "clip.wav", kAudioFileWAVEType, 44100, 2, frames, [](UInt32 i, UInt32) { return int(i) + 1; });
    plat::Error error;
    auto p = AGAudioFilePlayer::audioFilePlayerWithURL(dir_ / "clip.wav", controller(), &error);
    // On failure this records the error and still returns null, so callers assert on the pointer
    // before using it.
    EXPECT_NE(p, nullptr) << error.localizedDescription();
    return p;
  }
  // Scales the float output back to 16-bit units; rounding removes the small error of the
  // conversion, so values compare exactly.
  int sampleAt(UInt32 i) const { return int(std::lround(output_[0][i] * 32768.0f)); }
  testsupport::TempDir dir_;
};

TEST_F(FilePlayerTest, LoopWrapsWithinOneRenderAndAnnouncesTheLoopOnTheMainThread) {
  auto p = player(1000);
  ASSERT_TRUE(p);
  p->setLoop(true);
  int loops = 0;
  p->setStartLoopBlock([&loops] { ++loops; });
  AGAudioController& c = controller();
  c.addChannels({p});
  ASSERT_TRUE(c.start());
  // Plays frames 0 to 511 before the guard is armed, leaving the wrapping render as the one
  // measured.
  renderCycle(512);
  testsupport::RealTimeGuard guard;
  renderCycle(512);
  guard.disarm();
  EXPECT_EQ(guard.counts().allocations, 0u);
  EXPECT_EQ(guard.counts().locks, 0u);
  EXPECT_EQ(sampleAt(0), 513);
  // After 512 frames 488 are left, filling indices 0 to 487 with values 513 to 1000.
  EXPECT_EQ(sampleAt(487), 1000);
  EXPECT_EQ(sampleAt(488), 1) << "wrapped to the start inside the same render";
  EXPECT_EQ(loops, 0) << "the block runs on the main thread, not the audio thread";
  c.pollForMessageResponses();
  EXPECT_EQ(loops, 1);
  // The second cycle used 488 frames up to the end and 24 from the start again.
  EXPECT_NEAR(p->currentTime(), 24.0 / 44100.0, 1e-9);

  // The end of the clip counts as its start, so seeking to the full duration gives 0.
  p->setCurrentTime(p->duration());
  EXPECT_EQ(p->currentTime(), 0.0);
}

TEST_F(FilePlayerTest, FinishingStopsRemovesAndRewinds) {
  auto p = player(700);
  ASSERT_TRUE(p);
  p->setRemoveUponFinish(true);
  bool completed = false;
  p->setCompletionBlock([&completed] { completed = true; });
  AGAudioController& c = controller();
  c.addChannels({p});
  ASSERT_TRUE(c.start());
  renderCycle(512);
  renderCycle(512);
  // The second cycle has 700 - 512 = 188 frames left, the last of them at index 187.
  EXPECT_EQ(sampleAt(187), 700);
  EXPECT_EQ(sampleAt(188), 0) << "the rest stays silent";
  // Playback is already over on the audio side here; the completion block, the removal and the
  // rewind are checked after the poll.
  EXPECT_FALSE(p->channelIsPlaying());
  // Removal waits for the audio thread, so one keeps running meanwhile.
  test::AudioPump pump(device_);
  c.pollForMessageResponses();
  EXPECT_TRUE(completed);
  EXPECT_TRUE(c.channels().empty());
  EXPECT_EQ(p->currentTime(), 0.0);
}

TEST(AGAudioFileWriter, PcmByteOrderFollowsTheContainer) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    AudioFileTypeID type;
    bool bigEndian;
  };
  for (const Case& c : {Case{"x.aiff", kAudioFileAIFFType, true}, Case{"x.wav", kAudioFileWAVEType, false},
                        Case{"x.caf", kAudioFileCAFType, false}}) {
    SCOPED_TRACE(c.name);
    const auto format = AGAudioController::nonInterleaved16BitStereoAudioDescription();
    AGAudioFileWriter writer(format);
    plat::Error error;
    ASSERT_TRUE(writer.beginWritingToFileAtPath(dir / c.name, c.type, &error)) << error.localizedDescription();
    test::StereoBlock block(256);
    // Both values have two different bytes (0x1234, and -2 as 0xFFFE), so a swapped order cannot
    // go unnoticed.
    std::fill(block.left.begin(), block.left.end(), int16_t(0x1234));
    std::fill(block.right.begin(), block.right.end(), int16_t(-2));
    AudioBufferList* list = block.get();
    testsupport::RealTimeGuard guard;
    EXPECT_EQ(AGAudioFileWriterAddAudio(&writer, list, 256), noErr);
    guard.disarm();
    EXPECT_EQ(guard.counts().allocations, 0u);
    EXPECT_EQ(guard.counts().locks, 0u);
    // Has to come before the file is reopened, since the length and bytes are checked on the
    // finished file.
    writer.finishWriting();

    std::unique_ptr<plat::ExtAudioFile> file;
    ASSERT_EQ(plat::ExtAudioFile::open(dir / c.name, file), noErr);
    const AudioStreamBasicDescription& f = file->fileDataFormat();
    EXPECT_EQ(f.mBitsPerChannel, 16u);
    EXPECT_EQ(bool(f.mFormatFlags & kAudioFormatFlagIsBigEndian), c.bigEndian);
    EXPECT_EQ(file->lengthInFrames(), 256);
    // The first sample's bytes sit in the file in that order.
    const std::string bytes = testsupport::readFile(dir / c.name);
    // Left and right samples alternate in the file although the writer is fed separate buffers, so
    // one frame is four adjacent bytes.
    const std::string be("\x12\x34\xFF\xFE", 4), le("\x34\x12\xFE\xFF", 4);
    EXPECT_NE(bytes.find(c.bigEndian ? be : le), std::string::npos);
  }
}

TEST(AGAudioFileWriter, AacOfA440HzToneDecodesTo440Hz) {
  if (!AGAudioFileWriter::AACEncodingAvailable()) GTEST_SKIP() << "no AAC encoder installed";
  // The session is shared by the whole process, so it is reset here and again at the end to keep
  // the mixing setting from leaking between tests.
  plat::AudioSession::shared().reset();
  ASSERT_EQ(plat::AudioSession::shared().setMixWithOthers(true), noErr);
  testsupport::TempDir dir;
  const auto format = AGAudioController::nonInterleaved16BitStereoAudioDescription();
  AGAudioFileWriter writer(format);
  plat::Error error;
  ASSERT_TRUE(writer.beginWritingToFileAtPath(dir / "tone.m4a", kAudioFileM4AType, &error))
      << error.localizedDescription();
  EXPECT_FALSE(plat::AudioSession::shared().mixWithOthers()) << "off while AAC is written";

  constexpr UInt32 kFrames = 44100;
  std::vector<int16_t> left(512), right(512);
  // Two lists' worth of storage leaves room for the second buffer entry behind the first.
  std::vector<AudioBufferList> storage(2);
  auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
  list->mNumberBuffers = 2;
  for (UInt32 at = 0; at < kFrames; at += 512) {
    // 44100 is 86 blocks of 512 and a rest of 68, so the last block is short and the byte sizes
    // are set anew for each.
    const UInt32 n = std::min<UInt32>(512, kFrames - at);
    for (UInt32 i = 0; i < n; ++i) {
      // The phase comes from the absolute frame at + i, so the sine runs on across block borders
      // without a jump.
      left[i] = right[i] = int16_t(std::lround(12000.0 * std::sin(2 * kPi * 440.0 * double(at + i) / 44100.0)));
    }
    list->mBuffers[0] = {1, n * 2, left.data()};
    list->mBuffers[1] = {1, n * 2, right.data()};
    ASSERT_EQ(AGAudioFileWriterAddAudio(&writer, list, n), noErr);
  }
  writer.finishWriting();
  EXPECT_TRUE(plat::AudioSession::shared().mixWithOthers()) << "restored after writing";

  UInt32 channels = 0;
  double rate = 0;
  const std::vector<float> decoded = readAll(dir / "tone.m4a", &channels, &rate);
  ASSERT_EQ(channels, 2u);
  EXPECT_EQ(rate, 44100.0);
  // Within the encoder's priming (one AAC frame of 1024) of what was written.
  EXPECT_NEAR(double(decoded.size() / 2), double(kFrames), 1024.0);
  // Away from the edges, where the codec's transients sit.
  ASSERT_GT(decoded.size(), 2u * 8192u);
  // Drops 4096 stereo frames at each end; the size check above keeps the two iterators from
  // crossing.
  const std::vector<float> middle(decoded.begin() + 2 * 4096, decoded.end() - 2 * 4096);
  const double f = frequencyOf(middle, 2, rate);
  // The deviation is in cents, 1200 to the octave; one cent at 440 Hz is about 0.25 Hz.
  EXPECT_NEAR(1200.0 * std::log2(f / 440.0), 0.0, 1.0) << f << " Hz";
  plat::AudioSession::shared().reset();
}

TEST(AGAudioFileWriter, AacUnavailableIsAnErrorOfTheWritersDomain) {
  test::LogCapture log;
  // The override outlives the writer, so it is lifted straight after the call, before the checks.
  AGAudioFileWriter::overrideAACEncodingAvailable(false);
  testsupport::TempDir dir;
  AGAudioFileWriter writer(AGAudioController::nonInterleaved16BitStereoAudioDescription());
  plat::Error error;
  EXPECT_FALSE(writer.beginWritingToFileAtPath(dir / "x.m4a", kAudioFileM4AType, &error));
  AGAudioFileWriter::overrideAACEncodingAvailable(std::nullopt);
  EXPECT_EQ(error.domain(), AGAudioFileWriterErrorDomain);
  EXPECT_EQ(error.code(), 0);
  EXPECT_EQ(error.localizedDescription(), "AAC Encoding not available");
  EXPECT_FALSE(writer.writing());

  // The same writer takes another attempt after a failed one, and the error object is overwritten
  // by the new failure.
  EXPECT_FALSE(writer.beginWritingToFileAtPath(dir / "no/such/dir/x.wav", kAudioFileWAVEType, &error));
  EXPECT_EQ(error.localizedDescription(), "Couldn't create \"" + dir / "no/such/dir/x.wav" + "\": No such file or directory");
  EXPECT_EQ(error.domain(), AGOSStatusErrorDomain);
}

}  // namespace
