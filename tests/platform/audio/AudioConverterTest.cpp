/*
 * Checks a PCM audio converter against exact sample values, and against frequency and level where
 * the sample rate changes. A typical test builds two formats, fills an owned buffer list, converts
 * it and reads the result back as one vector of doubles per channel. Conversion runs along two
 * paths: a one-shot call with both buffers given, and a pull call that asks an input procedure for
 * data until the request is met or the input pauses or ends. The pull tests share one scripted
 * input procedure, whose position carries over from fill to fill, so the order of the fills
 * matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "audio/AudioConverter.h"
#include "support/AudioTestSupport.h"
#include "testsupport/RealTimeGuard.h"

namespace plat {
namespace {

using test::channelsOf;
using test::fillChannels;
using test::OwnedBufferList;
using test::pcmFormat;
using test::randomInt16;
using test::Sample;

// A status belonging to these tests alone. Being different from noErr, it lets a fill tell a pause
// in the input from its end, and the pull test expects it back unchanged from fillComplexBuffer.
constexpr OSStatus kNoMoreDataNow = -2222;

// Use it only with formats that create accepts: EXPECT_EQ records a failure without stopping the
// test, and callers dereference the returned pointer straight away.
std::unique_ptr<AudioConverter> make(const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out) {
  std::unique_ptr<AudioConverter> c;
  EXPECT_EQ(AudioConverter::create(in, out, c), noErr);
  return c;
}

// The middle format of one round trip: its sample type, and whether the channels share one buffer
// or have one each.
struct RoundTrip {
  Sample via;
  bool interleaved;
};

class AudioConverterRoundTrip : public testing::TestWithParam<RoundTrip> {};

// 16-bit audio taken through another format and back comes out unchanged.
TEST_P(AudioConverterRoundTrip, Int16ThroughAnotherFormatIsBitExact) {
  constexpr UInt32 frames = 3000;  // more than one working block
  const auto source = pcmFormat(Sample::Int16, 2, true);
  const auto middle = pcmFormat(GetParam().via, 2, GetParam().interleaved);
  const auto values = randomInt16(2, frames, 7);

  OwnedBufferList a(source, frames), b(middle, frames), back(source, frames);
  fillChannels(source, a.list(), values);
  // The converter is a temporary that lives until the end of the statement, so the way there and
  // the way back share no state.
  ASSERT_EQ(make(source, middle)->convertComplexBuffer(frames, a.list(), b.list()), noErr);
  ASSERT_EQ(make(middle, source)->convertComplexBuffer(frames, b.list(), back.list()), noErr);
  EXPECT_EQ(channelsOf(source, back.list(), frames), values);
}

// Each sample type here can hold every 16-bit value exactly: Float32 has a 24-bit significand and
// 8.24 has 24 fractional bits where 15 are needed. The Int16 case changes only the layout, from
// interleaved to one buffer per channel.
INSTANTIATE_TEST_SUITE_P(Formats, AudioConverterRoundTrip,
                         testing::Values(RoundTrip{Sample::Float32, false}, RoundTrip{Sample::Float32, true},
                                         RoundTrip{Sample::Int32, true}, RoundTrip{Sample::Fixed8_24, false},
                                         RoundTrip{Sample::Float64, false}, RoundTrip{Sample::Int16, false}));

TEST(AudioConverter, ScalesAndClipsAtFullScale) {
  const auto f32 = pcmFormat(Sample::Float32, 1, true);
  const auto i16 = pcmFormat(Sample::Int16, 1, true);
  const auto fixed = pcmFormat(Sample::Fixed8_24, 1, false);
  const std::vector<double> floats = {1.0, -1.0, 2.0, -3.0, 0.5, std::nan(""), 0.25 / 32768};
  OwnedBufferList in(f32, 7), out(i16, 7), fx(fixed, 7);
  fillChannels(f32, in.list(), {floats});

  ASSERT_EQ(make(f32, i16)->convertComplexBuffer(7, in.list(), out.list()), noErr);
  // Full scale is 32768, so 1.0 would give 32768 and is clipped to 32767, while -1.0 just fits as
  // -32768. 0.5 gives 16384, NaN becomes 0, and a quarter of one step rounds to 0.
  EXPECT_EQ(channelsOf(i16, out.list(), 7)[0], (std::vector<double>{32767, -32768, 32767, -32768, 16384, 0, 0}));

  ASSERT_EQ(make(f32, fixed)->convertComplexBuffer(7, in.list(), fx.list()), noErr);
  const auto fixedValues = channelsOf(fixed, fx.list(), 7)[0];
  EXPECT_EQ(fixedValues[0], 1 << 24);  // 8.24 has room above full scale
  EXPECT_EQ(fixedValues[2], 2 << 24);
  EXPECT_EQ(fixedValues[4], 1 << 23);
}

// Runs each map on 16-bit input and checks every output sample against a value worked out from the
// input. The map has one entry per output channel, naming the input channel that feeds it.
TEST(AudioConverter, ChannelMaps) {
  constexpr UInt32 frames = 64;
  struct Case {
    UInt32 inChannels;
    UInt32 outChannels;
    std::vector<SInt32> map;    // empty: the default
    std::vector<int> expected;  // per output channel: input channel, -1 silence, kMix the mean
  };
  constexpr SInt32 kMix = plat::AudioConverter::kChannelMapMix;
  const Case cases[] = {
      {1, 2, {0, 0}, {0, 0}},                            // mono to stereo
      {1, 2, {}, {0, 0}},                                // a mono input feeds every channel by default
      {4, 1, {2}, {2}},                                  // one channel of a four-channel interface
      {4, 2, {2, 2}, {2, 2}},   {2, 2, {1, 0}, {1, 0}},  // swapped
      {2, 3, {}, {0, 1, -1}},                            // default: extra outputs are silent
      {2, 2, {-1, 0}, {-1, 0}},
      {2, 2, {kMix, kMix}, {kMix, kMix}},                // a stereo recording heard as one
      {8, 1, {kMix}, {kMix}},
      {3, 2, {1, kMix}, {1, kMix}},                      // a mix beside a plain channel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inChannels << " -> " << c.outChannels);
    const auto in = pcmFormat(Sample::Int16, c.inChannels, true);
    const auto out = pcmFormat(Sample::Float32, c.outChannels, false);
    auto values = randomInt16(c.inChannels, frames, 3);
    for (UInt32 ch = 0; ch < c.inChannels; ++ch) values[ch][2] = 1000 * (ch + 1);  // channels tell apart
    OwnedBufferList a(in, frames), b(out, frames);
    fillChannels(in, a.list(), values);
    auto converter = make(in, out);
    if (!c.map.empty()) {
      ASSERT_EQ(converter->setChannelMap(c.map), noErr);
    }
    ASSERT_EQ(converter->convertComplexBuffer(frames, a.list(), b.list()), noErr);
    const auto got = channelsOf(out, b.list(), frames);
    for (UInt32 k = 0; k < c.outChannels; ++k) {
      for (UInt32 i = 0; i < frames; ++i) {
        if (c.expected[k] == kMix) {
          // The mean divides by the number of inputs. For eight channels, frame 2 holds 1000 to
          // 8000, which sum to 36000, so the mean is 4500 / 32768, about 0.137. Unlike a plain
          // copy, the mean may be rounded in Float32, hence the tolerance.
          double sum = 0;
          for (UInt32 ch = 0; ch < c.inChannels; ++ch) sum += values[ch][i] / 32768.0;
          ASSERT_NEAR(got[k][i], sum / c.inChannels, 1e-7) << "channel " << k << " frame " << i;
          continue;
        }
        // Dividing a 16-bit value by 32768, a power of two, is exact in Float32, so a copied
        // channel can be compared for equality.
        const double want = c.expected[k] < 0 ? 0.0 : values[c.expected[k]][i] / 32768.0;
        ASSERT_EQ(got[k][i], want) << "channel " << k << " frame " << i;
      }
    }
  }
}

TEST(AudioConverter, RefusesBadChannelMapsAndFormats) {
  auto converter = make(pcmFormat(Sample::Int16, 2, true), pcmFormat(Sample::Int16, 2, true));
  // With two inputs and two outputs, the three maps fail in turn for having one entry instead of
  // two, for naming input 2 when only 0 and 1 exist, and for a negative entry with no meaning.
  EXPECT_EQ(converter->setChannelMap(std::vector<SInt32>{0}), kAudio_ParamError);
  EXPECT_EQ(converter->setChannelMap(std::vector<SInt32>{0, 2}), kAudio_ParamError);
  EXPECT_EQ(converter->setChannelMap(std::vector<SInt32>{0, -3}), kAudio_ParamError);
  // A refused map must leave the one in force untouched, here still the default.
  EXPECT_EQ(converter->channelMap(), (std::vector<SInt32>{0, 1}));

  auto packed24 = pcmFormat(Sample::Int32, 1, true);
  packed24.mBitsPerChannel = 24;
  packed24.mBytesPerFrame = packed24.mBytesPerPacket = 3;
  auto bigEndian = pcmFormat(Sample::Int16, 1, true);
  bigEndian.mFormatFlags |= kAudioFormatFlagIsBigEndian;
  auto aac = pcmFormat(Sample::Int16, 1, true);
  aac.mFormatID = kAudioFormatMPEG4AAC;
  auto noRate = pcmFormat(Sample::Int16, 1, true, 0.0);
  // Two interleaved 16-bit channels take 4 bytes a frame, so a frame size of 2 contradicts the
  // rest of the description.
  auto wrongSize = pcmFormat(Sample::Int16, 2, true);
  wrongSize.mBytesPerFrame = 2;
  for (const auto& bad : {packed24, bigEndian, aac, noRate, wrongSize, AudioStreamBasicDescription{}}) {
    std::unique_ptr<AudioConverter> c;
    EXPECT_EQ(AudioConverter::create(bad, pcmFormat(Sample::Float32, 1, false), c),
              kAudioConverterErr_FormatNotSupported);
    EXPECT_EQ(c, nullptr);
  }
}

TEST(AudioConverter, OneShotRefusesShortBuffersAndRateChanges) {
  const auto in = pcmFormat(Sample::Int16, 2, false);
  const auto out = pcmFormat(Sample::Float32, 2, false);
  OwnedBufferList a(in, 100), b(out, 50);
  EXPECT_EQ(make(in, out)->convertComplexBuffer(100, a.list(), b.list()), kAudioConverterErr_InvalidOutputSize);
  // Here both buffers are too short, 100 and 50 frames for 200, and the input error is the one
  // expected: the input size takes precedence.
  EXPECT_EQ(make(in, out)->convertComplexBuffer(200, a.list(), b.list()), kAudioConverterErr_InvalidInputSize);
  // Ten frames fit both buffers, which leaves the differing sample rate as the only reason to
  // refuse.
  EXPECT_EQ(make(in, pcmFormat(Sample::Float32, 2, false, 48000))->convertComplexBuffer(10, a.list(), b.list()),
            kAudioConverterErr_OperationNotSupported);
}

// An input procedure that hands out a fixed script of chunks from one
// source, answering "no more data now" when a chunk of 0 is scripted.
struct Script {
  // Borrowed: the buffer list must outlive the script, and the chunks together must not exceed its
  // frames, since supply does not check.
  const AudioBufferList* source;
  // Counted per buffer: the size of one sample when channels are separate, of one sample per
  // channel when interleaved.
  UInt32 bytesPerFrame;
  std::vector<UInt32> chunks;
  std::size_t next = 0;
  UInt32 position = 0;
  int calls = 0;

  // Ignores how many packets were asked for and hands out the next chunk whole, so a chunk can be
  // larger or smaller than the request. Once the chunks run out, each further call reports the end
  // again.
  static OSStatus supply(AudioConverter&, UInt32& packets, AudioBufferList& data, void* user) {
    auto& s = *static_cast<Script*>(user);
    ++s.calls;
    if (s.next >= s.chunks.size()) {
      packets = 0;
      return noErr;  // end of input
    }
    const UInt32 n = s.chunks[s.next++];
    if (n == 0) {
      packets = 0;
      return kNoMoreDataNow;
    }
    // Points the caller's buffers into the source rather than copying. In the script {300, 0,
    // 1200}, the third call starts at frame 300, because a pause does not move the position.
    for (UInt32 b = 0; b < data.mNumberBuffers; ++b) {
      data.mBuffers[b].mData = static_cast<std::byte*>(s.source->mBuffers[b].mData) + s.position * s.bytesPerFrame;
      data.mBuffers[b].mDataByteSize = n * s.bytesPerFrame;
    }
    s.position += n;
    packets = n;
    return noErr;
  }
};

TEST(AudioConverter, PullStopsOnNoMoreDataNowAndResumesWithoutLoss) {
  constexpr UInt32 total = 1500;
  const auto in = pcmFormat(Sample::Int16, 2, false);
  const auto out = pcmFormat(Sample::Float32, 2, true);
  const auto values = randomInt16(2, total, 11);
  OwnedBufferList source(in, total), dest(out, total);
  fillChannels(in, source.list(), values);
  // 300 frames, a pause, then 1200 frames at once (more than the first fill wants).
  Script script{&source.list(), in.mBytesPerFrame, {300, 0, 1200}};
  auto converter = make(in, out);

  UInt32 packets = 1000;
  EXPECT_EQ(converter->fillComplexBuffer(&Script::supply, &script, packets, dest.list()), kNoMoreDataNow);
  EXPECT_EQ(packets, 300u);
  // The byte size must shrink to what was really written, 300 frames of the 1000 there was room
  // for.
  EXPECT_EQ(dest.list().mBuffers[0].mDataByteSize, 300 * out.mBytesPerFrame);
  std::vector<std::vector<double>> got = channelsOf(out, dest.list(), 300);

  for (UInt32 want : {1000u, 1000u}) {
    OwnedBufferList part(out, want);
    UInt32 n = want;
    EXPECT_EQ(converter->fillComplexBuffer(&Script::supply, &script, n, part.list()), noErr);
    const auto more = channelsOf(out, part.list(), n);
    for (int c = 0; c < 2; ++c) got[c].insert(got[c].end(), more[c].begin(), more[c].end());
  }
  // The second fill took its 1000 from the 1200 handed over; the third used
  // the 200 kept, then met the end of the input.
  EXPECT_EQ(script.calls, 4);
  ASSERT_EQ(got[0].size(), total);
  for (int c = 0; c < 2; ++c) {
    for (UInt32 i = 0; i < total; ++i) ASSERT_EQ(got[c][i] * 32768.0, values[c][i]) << c << "/" << i;
  }
}

TEST(AudioConverter, AsksOnceWhenTheInputCoversTheRequest) {
  // The engine's procedures hand over the same block each time they are
  // asked, so a fill must not ask twice when the first answer suffices.
  const auto in = pcmFormat(Sample::Int16, 1, true);
  const auto out = pcmFormat(Sample::Int16, 2, false);
  OwnedBufferList source(in, 4096), dest(out, 4096);
  Script script{&source.list(), in.mBytesPerFrame, {4096}};
  UInt32 n = 4096;
  EXPECT_EQ(make(in, out)->fillComplexBuffer(&Script::supply, &script, n, dest.list()), noErr);
  EXPECT_EQ(n, 4096u);
  // A needless second call would find the script at its end and still leave n at 4096, so only the
  // call count can reveal it.
  EXPECT_EQ(script.calls, 1);
}

TEST(AudioConverter, ConvertsWithoutAllocatingWhenTheRateStays) {
  const auto in = pcmFormat(Sample::Int16, 1, true);
  const auto out = pcmFormat(Sample::Fixed8_24, 2, false);
  OwnedBufferList source(in, 4096), dest(out, 4096);
  auto converter = make(in, out);
  // The first fill gets 1000 frames and meets the pause; the second gets 3096 of its 4096 and then
  // meets the end. Both ways of falling short are thus run under the guard.
  Script script{&source.list(), in.mBytesPerFrame, {1000, 0, 3096}};
  const std::vector<SInt32> map = {0, -1};
  ASSERT_EQ(converter->setChannelMap(map), noErr);
  // Created after the buffers, converter, map and script, so that their allocations are not
  // counted.
  testsupport::RealTimeGuard guard;
  UInt32 n = 4096;
  converter->fillComplexBuffer(&Script::supply, &script, n, dest.list());
  // A fill shrinks the byte sizes to what it wrote, so they are restored before the list serves as
  // a full-size destination again. n is reset for the same reason.
  dest.resetSizes();
  n = 4096;
  converter->fillComplexBuffer(&Script::supply, &script, n, dest.list());
  dest.resetSizes();
  converter->convertComplexBuffer(4096, source.list(), dest.list());
  EXPECT_EQ(guard.counts().allocations, 0u);
}

// Sine of 1 kHz at 44.1 kHz, pulled through a rate conversion in uneven
// pieces; frequency, level and length must survive.
TEST(AudioConverter, RateConversionKeepsFrequencyLevelAndLength) {
  struct Case {
    double from, to;
  };
  for (const Case rates : {Case{44100, 48000}, Case{48000, 44100}, Case{44100, 22050}}) {
    SCOPED_TRACE(testing::Message() << rates.from << " -> " << rates.to);
    const UInt32 frames = UInt32(rates.from);  // one second
    const auto in = pcmFormat(Sample::Int16, 2, true, rates.from);
    const auto out = pcmFormat(Sample::Float32, 2, false, rates.to);
    std::vector<std::vector<double>> values(2, std::vector<double>(frames));
    for (UInt32 i = 0; i < frames; ++i) {
      values[0][i] = std::round(16384 * std::sin(2 * std::numbers::pi * 1000.0 * i / rates.from));
      // The second channel differs in both pitch and level, so swapped or mixed channels would
      // fail the checks below.
      values[1][i] = std::round(8192 * std::sin(2 * std::numbers::pi * 440.0 * i / rates.from));
    }
    OwnedBufferList source(in, frames);
    fillChannels(in, source.list(), values);
    Script script{&source.list(), in.mBytesPerFrame, {}};
    for (UInt32 left = frames, k = 0; left > 0; ++k) {
      // Chunks run 100, 617, 1134 and repeat, the last cut to what is left. None can be 0, which
      // the script would take as a pause.
      const UInt32 n = std::min(left, 100 + 517 * (k % 3));
      script.chunks.push_back(n);
      left -= n;
    }
    auto converter = make(in, out);
    std::vector<std::vector<double>> got(2);
    // One second at 48000 needs 145 fills of 333 frames, so 200 rounds are ample and the limit
    // only ends the loop if the converter never drains.
    for (int round = 0; round < 200; ++round) {
      OwnedBufferList part(out, 333);
      UInt32 n = 333;
      ASSERT_EQ(converter->fillComplexBuffer(&Script::supply, &script, n, part.list()), noErr);
      if (n == 0) break;
      const auto more = channelsOf(out, part.list(), n);
      for (int c = 0; c < 2; ++c) got[c].insert(got[c].end(), more[c].begin(), more[c].end());
    }
    EXPECT_NEAR(double(got[0].size()), rates.to, 2.0);
    // A twentieth of a second at each end, 2400 frames at 48000.
    const std::size_t margin = std::size_t(rates.to / 20);  // skip the filter's edges
    const std::size_t end = got[0].size() - margin;
    EXPECT_NEAR(test::sineFrequency({got[0].begin() + margin, got[0].begin() + end}, rates.to), 1000.0, 0.05);
    EXPECT_NEAR(test::sineFrequency({got[1].begin() + margin, got[1].begin() + end}, rates.to), 440.0, 0.05);
    // Level within 0.05 dB of the source's.
    EXPECT_NEAR(20 * std::log10(test::rms(got[0], margin, end) / (0.5 / std::sqrt(2.0))), 0.0, 0.05);
    // A sine's RMS is its peak over the square root of 2, and the peaks are 16384 / 32768 = 0.5
    // and 8192 / 32768 = 0.25.
    EXPECT_NEAR(20 * std::log10(test::rms(got[1], margin, end) / (0.25 / std::sqrt(2.0))), 0.0, 0.05);
    // After the end of the input the converter stays drained until reset.
    OwnedBufferList part(out, 16);
    UInt32 n = 16;
    EXPECT_EQ(converter->fillComplexBuffer(&Script::supply, &script, n, part.list()), noErr);
    EXPECT_EQ(n, 0u);
  }
}

}  // namespace
}  // namespace plat
