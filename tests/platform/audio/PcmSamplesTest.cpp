/*
 * Checks which PCM layouts the sample helpers accept and how they convert between float and stored
 * samples. One test runs a table of formats past the support check. The other writes a float
 * channel, inspects the stored integers, then reads them back, so both directions are held to one
 * table of expected values.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "audio/PcmSamples.h"
#include "support/AudioTestSupport.h"

namespace plat {
namespace {

using test::channelsOf;
using test::OwnedBufferList;
using test::pcmFormat;
using test::Sample;

TEST(PcmSamples, AcceptsTheUnitSampleTypesOnly) {
  struct Case {
    AudioStreamBasicDescription format;
    bool supported;
  };
  // Sets 16 fraction bits on an Int32 layout, where the accepted fixed-point row has 24.
  auto fraction16 = pcmFormat(Sample::Int32, 2, true);
  fraction16.mFormatFlags |= 16u << kLinearPCMFormatFlagsSampleFractionShift;
  // Differs from the accepted first row in byte order alone.
  auto bigEndian = pcmFormat(Sample::Int16, 2, true);
  bigEndian.mFormatFlags |= kAudioFormatFlagIsBigEndian;
  const Case cases[] = {
      {pcmFormat(Sample::Int16, 2, true), true},
      {pcmFormat(Sample::Int32, 1, false), true},
      {pcmFormat(Sample::Fixed8_24, 2, false), true},
      {pcmFormat(Sample::Float32, 8, false), true},
      {pcmFormat(Sample::Float32, 9, false), false},  // more channels than the units' scratch
      {pcmFormat(Sample::Float64, 2, false), false},
      {fraction16, false},
      {bigEndian, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bits " << c.format.mBitsPerChannel << " flags " << c.format.mFormatFlags
                                    << " channels " << c.format.mChannelsPerFrame);
    EXPECT_EQ(pcmFormatSupported(c.format), c.supported);
  }
}

// Floats written as integers round to nearest and clip at the type's range;
// a NaN (a broken effect's output) is written as silence.
TEST(PcmSamples, WritesFloatsAsClippedIntegersAndNaNAsZero) {
  // The last value tells the types apart: a quarter of an Int16 step rounds to 0, but scales to
  // 0.25 * 65536 = 1 << 14 in Int32 and 0.25 * 512 = 1 << 7 in 8.24.
  const std::vector<float> in = {1.0f, -1.0f, 2.0f, -3.0f, 0.5f, std::numeric_limits<float>::quiet_NaN(),
                                 0.25f / 32768};
  constexpr double kMax32 = 2147483647.0, kMin32 = -2147483648.0;
  struct Case {
    Sample sample;
    double fullScale;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {Sample::Int16, 32768.0, {32767, -32768, 32767, -32768, 16384, 0, 0}},
      {Sample::Int32, 2147483648.0, {kMax32, kMin32, kMax32, kMin32, 1 << 30, 0, 1 << 14}},
      // 8.24 has headroom above full scale.
      {Sample::Fixed8_24, 16777216.0, {1 << 24, -(1 << 24), 2 << 24, -(3 << 24), 1 << 23, 0, 1 << 7}},
  };
  const auto frames = UInt32(in.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.sample));
    // Channel 1 of an interleaved pair: channel 0 must stay untouched.
    const auto format = pcmFormat(c.sample, 2, true);
    OwnedBufferList list(format, frames);
    pcmWriteChannel(format, &list.list(), 1, frames, in.data());
    const auto got = channelsOf(format, list.list(), frames);
    // Holds only if the list starts zeroed and the write steps over channel 0.
    EXPECT_EQ(got[0], std::vector<double>(frames, 0.0));
    EXPECT_EQ(got[1], c.expected);

    std::vector<float> back(frames);
    pcmReadChannel(format, &list.list(), 1, frames, back.data());
    // Compared with the stored integer, not the input: Int16 keeps 1.0 as 32767, which reads back
    // as 32767/32768.
    for (UInt32 i = 0; i < frames; ++i) EXPECT_EQ(back[i], float(c.expected[i] / c.fullScale)) << "frame " << i;
  }
}

}  // namespace
}  // namespace plat
