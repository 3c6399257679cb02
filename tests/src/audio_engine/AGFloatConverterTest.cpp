/*
 * Checks the conversion between integer or float PCM buffer lists and one float array per channel,
 * in both directions. Most tests build a converter for a source format, wrap test memory in a
 * List, convert into plain float arrays and compare exactly, often after converting back. The
 * others pin down the edges: zero frames, byte sizes that disagree, a wrong number of buffers, and
 * a format that cannot be converted. Failure shows as a false return, and a failed conversion also
 * leaves an error code that can be taken once.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "audio_engine/AGFloatConverter.h"

namespace {

AudioStreamBasicDescription engineFormat(AudioFormatFlags flags, UInt32 bits, UInt32 channels) {
  return makeLinearPCMFormat(44100, channels, bits, flags);
}

// The flags are Core Audio's bits: 12 is signed integer (4) plus packed (8), and 44 adds
// non-interleaved (32). In 41 the float bit (1) replaces the signed one. 3116 is 44 plus 24 << 7,
// which declares 24 fraction bits.
const AudioStreamBasicDescription kInterleaved16 = engineFormat(12, 16, 2);
const AudioStreamBasicDescription kNonInterleaved16 = engineFormat(44, 16, 2);
const AudioStreamBasicDescription kFloat = engineFormat(41, 32, 2);
const AudioStreamBasicDescription kCanonical = engineFormat(3116, 32, 2);

// A buffer list with its own memory for a format.
struct List {
  // With buffers at 0 the format decides: one buffer per channel if non-interleaved, else a single
  // one. Another value forces that count, which is how the tests make lists that do not fit their
  // format.
  List(const AudioStreamBasicDescription& f, UInt32 frames, UInt32 buffers = 0) {
    const bool planar = f.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
    if (buffers == 0) buffers = planar ? f.mChannelsPerFrame : 1;
    // AudioBufferList ends in a variable-length array, so its memory is sized for the buffer count
    // before the list is constructed in it. The header must not be resized afterwards, or list
    // would dangle.
    header.resize(audioBufferListSize(buffers));
    list = new (header.data()) AudioBufferList;
    list->mNumberBuffers = buffers;
    data.resize(buffers);
    for (UInt32 b = 0; b < buffers; ++b) {
      // The pattern makes bytes that nobody wrote recognizable. In a non-interleaved format
      // mBytesPerFrame covers one channel only, so each buffer gets just its own share.
      data[b].assign(frames * f.mBytesPerFrame, std::byte{0x5A});
      list->mBuffers[b] = AudioBuffer{planar ? 1 : f.mChannelsPerFrame, UInt32(data[b].size()), data[b].data()};
    }
  }
  std::vector<std::byte> header;
  std::vector<std::vector<std::byte>> data;
  // Points into header, so a copied List would still refer to the memory of the one it was copied
  // from.
  AudioBufferList* list;
};

// Left and right 16-bit samples over the whole range.
int16_t sample(UInt32 channel, UInt32 frame) { return int16_t(int(frame * 2654435761u + channel * 977u)); }

// Writes exactly two channels, whatever the format says. Frame 3 of the right channel goes to byte
// 6 of data[1] when non-interleaved, and to byte (3 * 2 + 1) * 2 = 14 of data[0] when interleaved.
void fill16(const AudioStreamBasicDescription& f, List& l, UInt32 frames) {
  for (UInt32 i = 0; i < frames; ++i) {
    for (UInt32 c = 0; c < 2; ++c) {
      const int16_t v = sample(c, i);
      if (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) {
        std::memcpy(l.data[c].data() + i * 2, &v, 2);
      } else {
        std::memcpy(l.data[0].data() + (i * 2 + c) * 2, &v, 2);
      }
    }
  }
}

TEST(AGFloatConverter, FloatFormatFollowsTheSourceAndStaysFixed) {
  AGFloatConverter converter(kInterleaved16);
  const auto& f = converter.floatingPointAudioDescription();
  // Compares the whole description bytewise, so every field has to match, not only the flags.
  EXPECT_EQ(std::memcmp(&f, &kFloat, sizeof f), 0);
  // A mono source set later changes sourceFormat() but not the float side, which keeps the two
  // channels it got at construction.
  converter.setSourceFormat(engineFormat(12, 16, 1));
  EXPECT_EQ(converter.floatingPointAudioDescription().mChannelsPerFrame, 2u);
  EXPECT_EQ(converter.sourceFormat().mChannelsPerFrame, 1u);
}

// 16-bit engine formats to float give s / 32768 per channel and come back
// unchanged; so does the 8.24 format, through 16-bit values.
TEST(AGFloatConverter, EngineFormatsToFloatAndBackAreExact) {
  constexpr UInt32 frames = 1500;
  for (const auto& format : {kInterleaved16, kNonInterleaved16}) {
    SCOPED_TRACE(format.mFormatFlags);
    AGFloatConverter converter(format);
    List source(format, frames), back(format, frames);
    fill16(format, source, frames);
    std::vector<float> left(frames), right(frames);
    float* targets[] = {left.data(), right.data()};
    ASSERT_TRUE(AGFloatConverterToFloat(&converter, source.list, targets, frames));
    for (UInt32 i = 0; i < frames; ++i) {
      ASSERT_EQ(left[i], sample(0, i) / 32768.0f);
      ASSERT_EQ(right[i], sample(1, i) / 32768.0f);
    }
    ASSERT_TRUE(AGFloatConverterFromFloat(&converter, targets, back.list, frames));
    // Compares every byte, so the return trip may neither round a sample nor leave any of the 0x5A
    // fill behind.
    EXPECT_EQ(back.data, source.data);

    AGFloatConverter canonical(kCanonical);
    List fixed(kCanonical, frames);
    ASSERT_TRUE(AGFloatConverterFromFloat(&canonical, targets, fixed.list, frames));
    int32_t first;
    std::memcpy(&first, fixed.data[1].data(), 4);
    // sample(1, 0) is 977, which becomes 977 * 512 = 500224; both stand for the same fraction of
    // full scale.
    EXPECT_EQ(first, int32_t(sample(1, 0)) * 512);  // 2^24 / 2^15
    std::vector<float> l2(frames), r2(frames);
    float* again[] = {l2.data(), r2.data()};
    ASSERT_TRUE(AGFloatConverterToFloat(&canonical, fixed.list, again, frames));
    EXPECT_EQ(l2, left);
    EXPECT_EQ(r2, right);
  }
}

TEST(AGFloatConverter, FloatSourceIsCopied) {
  AGFloatConverter converter(kFloat);
  List source(kFloat, 8);
  for (UInt32 c = 0; c < 2; ++c) {
    for (UInt32 i = 0; i < 8; ++i) {
      // Steps of an eighth are exact in binary: left runs from 0 down to -0.875, right from 1 down
      // to 0.125.
      const float v = float(c) - float(i) / 8;
      std::memcpy(source.data[c].data() + i * 4, &v, 4);
    }
  }
  std::array<float, 8> left{}, right{};
  float* targets[] = {left.data(), right.data()};
  ASSERT_TRUE(AGFloatConverterToFloat(&converter, source.list, targets, 8));
  EXPECT_EQ(std::memcmp(left.data(), source.data[0].data(), 32), 0);
  EXPECT_EQ(std::memcmp(right.data(), source.data[1].data(), 32), 0);
  List back(kFloat, 8);
  ASSERT_TRUE(AGFloatConverterFromFloat(&converter, targets, back.list, 8));
  EXPECT_EQ(back.data, source.data);
}

TEST(AGFloatConverter, ZeroFramesTouchNothing) {
  AGFloatConverter converter(kNonInterleaved16);
  List source(kNonInterleaved16, 4);
  // A size that matches neither the other buffer nor a whole number of samples; a conversion that
  // adjusted sizes for zero frames would overwrite it.
  source.list->mBuffers[1].mDataByteSize = 3;
  std::array<float, 4> left{7, 7, 7, 7}, right{7, 7, 7, 7};
  float* targets[] = {left.data(), right.data()};
  EXPECT_TRUE(AGFloatConverterToFloat(&converter, source.list, targets, 0));
  EXPECT_TRUE(AGFloatConverterFromFloat(&converter, targets, source.list, 0));
  EXPECT_EQ(left[0], 7);
  EXPECT_EQ(source.list->mBuffers[1].mDataByteSize, 3u);
  EXPECT_EQ(source.data[0][0], std::byte{0x5A});
}

TEST(AGFloatConverter, SourceSizesEndAsTheFirstBuffersSize) {
  AGFloatConverter converter(kNonInterleaved16);
  List source(kNonInterleaved16, 100);
  // 150 bytes are 75 frames, enough for the 60 asked for. The call rewrites the caller's list: the
  // second size becomes 150, neither its former 200 nor the 120 bytes converted.
  source.list->mBuffers[0].mDataByteSize = 150;
  source.list->mBuffers[1].mDataByteSize = 200;
  std::vector<float> left(60), right(60);
  float* targets[] = {left.data(), right.data()};
  ASSERT_TRUE(AGFloatConverterToFloat(&converter, source.list, targets, 60));
  EXPECT_EQ(source.list->mBuffers[0].mDataByteSize, 150u);
  EXPECT_EQ(source.list->mBuffers[1].mDataByteSize, 150u);
}

TEST(AGFloatConverter, BufferListNeedsOneBufferPerChannel) {
  AGFloatConverter converter(kInterleaved16);
  List source(kInterleaved16, 16);
  fill16(kInterleaved16, source, 16);
  // One too few and one too many for two channels: the count must match exactly, so a surplus
  // buffer is refused as well.
  for (UInt32 buffers : {1u, 3u}) {
    List target(kFloat, 16, buffers);
    EXPECT_FALSE(AGFloatConverterToFloatBufferList(&converter, source.list, target.list, 16)) << buffers;
  }
  List target(kFloat, 16);
  ASSERT_TRUE(AGFloatConverterToFloatBufferList(&converter, source.list, target.list, 16));
  float v;
  // Byte 4 of the second buffer is the right channel's frame 1, whose sample is 32130, or about
  // 0.98 as a float.
  std::memcpy(&v, target.data[1].data() + 4, 4);
  EXPECT_EQ(v, sample(1, 1) / 32768.0f);
}

TEST(AGFloatConverter, AFailedConversionIsReportedOnce) {
  AGFloatConverter converter(kNonInterleaved16);
  List wrong(kInterleaved16, 4);  // one buffer where two are expected
  std::array<float, 4> left{}, right{};
  float* targets[] = {left.data(), right.data()};
  EXPECT_FALSE(AGFloatConverterToFloat(&converter, wrong.list, targets, 4));
  EXPECT_NE(converter.takeConversionFailure(), noErr);
  // Taking the failure clears it, so the second call finds noErr although no conversion has
  // succeeded in between.
  EXPECT_EQ(converter.takeConversionFailure(), noErr);
}

TEST(AGFloatConverter, FormatWithoutConverterFailsInsteadOfCopying) {
  // Packed 24-bit integers: the converter can be constructed for them, and the refusal comes only
  // with each conversion, in either direction.
  AudioStreamBasicDescription packed24 = engineFormat(12, 24, 2);
  AGFloatConverter converter(packed24);
  List source(packed24, 4);
  std::array<float, 4> left{}, right{};
  float* targets[] = {left.data(), right.data()};
  EXPECT_FALSE(AGFloatConverterToFloat(&converter, source.list, targets, 4));
  EXPECT_FALSE(AGFloatConverterFromFloat(&converter, targets, source.list, 4));
}

}  // namespace
