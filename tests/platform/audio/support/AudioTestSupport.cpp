/*
 * Builds, fills, reads and measures audio for the tests. Samples travel as one vector of doubles
 * per channel, and the functions here convert between that shape and buffer lists in the formats
 * pcmFormat describes. One address calculation serves both reading and writing, so the two agree
 * on interleaved and separate-channel layouts. Values are copied without scaling, so integer
 * formats keep their raw integer range.
 */
#include "AudioTestSupport.h"

#include <cmath>
#include <cstring>
#include <new>
#include <random>

#include "audio/ExtAudioFile.h"

namespace plat::test {

std::vector<std::vector<double>> randomInt16(UInt32 channels, UInt32 frames, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-32768, 32767);
  std::vector<std::vector<double>> v(channels, std::vector<double>(frames));
  for (auto& ch : v) {
    for (auto& x : ch) x = d(rng);
    // Both extremes are forced in so that each channel covers the full range whatever the seed;
    // this needs at least two frames.
    ch[0] = -32768;
    ch[1] = 32767;
  }
  return v;
}

AudioStreamBasicDescription pcmFormat(Sample sample, UInt32 channels, bool interleaved, double rate) {
  const AudioFormatFlags layout = kAudioFormatFlagIsPacked | (interleaved ? 0 : kAudioFormatFlagIsNonInterleaved);
  switch (sample) {
    case Sample::Int16:
      return makeLinearPCMFormat(rate, channels, 16, kAudioFormatFlagIsSignedInteger | layout);
    case Sample::Int32:
      return makeLinearPCMFormat(rate, channels, 32, kAudioFormatFlagIsSignedInteger | layout);
    case Sample::Fixed8_24:
      // The shift field marks 24 of the 32 bits as fraction, so 1.0 is stored as 16777216.
      return makeLinearPCMFormat(rate, channels, 32,
                                 kAudioFormatFlagIsSignedInteger | (24u << kLinearPCMFormatFlagsSampleFractionShift) |
                                     layout);
    case Sample::Float32:
      return makeLinearPCMFormat(rate, channels, 32, kAudioFormatFlagIsFloat | layout);
    case Sample::Float64:
      return makeLinearPCMFormat(rate, channels, 64, kAudioFormatFlagIsFloat | layout);
  }
  return {};
}

namespace {
bool isInterleaved(const AudioStreamBasicDescription& f) {
  return !(f.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
}

// Interleaved channels share buffer 0, a whole frame apart: in 16-bit stereo, channel 1 of frame 3
// starts at byte 3 * 4 + 2 = 14. Otherwise each channel has its own buffer and samples lie side by
// side.
std::byte* sampleAt(const AudioStreamBasicDescription& f, const AudioBufferList& list, UInt32 c, UInt32 i) {
  const UInt32 bytes = f.mBitsPerChannel / 8;
  if (isInterleaved(f)) return static_cast<std::byte*>(list.mBuffers[0].mData) + i * f.mBytesPerFrame + c * bytes;
  return static_cast<std::byte*>(list.mBuffers[c].mData) + i * bytes;
}
}  // namespace

OwnedBufferList::OwnedBufferList(const AudioStreamBasicDescription& format, UInt32 frames)
    : frames_(frames), bytesPerFrame_(format.mBytesPerFrame) {
  const UInt32 count = isInterleaved(format) ? 1 : format.mChannelsPerFrame;
  header_.resize(audioBufferListSize(count));
  // The list is built inside header_, which is sized for all the buffer entries, because the
  // struct itself declares room for just one.
  list_ = new (header_.data()) AudioBufferList;
  list_->mNumberBuffers = count;
  buffers_.resize(count);
  for (UInt32 b = 0; b < count; ++b) {
    // The extra byte keeps the vector non-empty, so mData is a real address even for zero frames;
    // the byte sizes leave it out.
    buffers_[b].assign(std::size_t(frames) * bytesPerFrame_ + 1, std::byte{0});
    list_->mBuffers[b].mNumberChannels = isInterleaved(format) ? format.mChannelsPerFrame : 1;
    list_->mBuffers[b].mData = buffers_[b].data();
  }
  resetSizes();
}

// Restores the full capacity in each buffer's byte size, so a list can be used again after a call
// has changed the sizes.
void OwnedBufferList::resetSizes() {
  for (UInt32 b = 0; b < list_->mNumberBuffers; ++b) list_->mBuffers[b].mDataByteSize = frames_ * bytesPerFrame_;
}

std::vector<std::vector<double>> channelsOf(const AudioStreamBasicDescription& f, const AudioBufferList& list,
                                            UInt32 frames) {
  std::vector<std::vector<double>> out(f.mChannelsPerFrame, std::vector<double>(frames));
  const bool isFloat = f.mFormatFlags & kAudioFormatFlagIsFloat;
  for (UInt32 c = 0; c < f.mChannelsPerFrame; ++c) {
    for (UInt32 i = 0; i < frames; ++i) {
      const std::byte* p = sampleAt(f, list, c, i);
      if (isFloat && f.mBitsPerChannel == 32) {
        float v;
        // Samples are copied out bytewise, since the storage is plain bytes rather than float
        // objects.
        std::memcpy(&v, p, 4);
        out[c][i] = v;
      } else if (isFloat) {
        std::memcpy(&out[c][i], p, 8);
      } else if (f.mBitsPerChannel == 16) {
        int16_t v;
        std::memcpy(&v, p, 2);
        out[c][i] = v;
      } else {
        int32_t v;
        std::memcpy(&v, p, 4);
        out[c][i] = v;
      }
    }
  }
  return out;
}

// The vectors set how many frames are written, so the list must have room for the longest and
// there must be one vector per channel. The buffers' byte sizes are left alone.
void fillChannels(const AudioStreamBasicDescription& f, AudioBufferList& list,
                  const std::vector<std::vector<double>>& channels) {
  const bool isFloat = f.mFormatFlags & kAudioFormatFlagIsFloat;
  for (UInt32 c = 0; c < f.mChannelsPerFrame; ++c) {
    for (UInt32 i = 0; i < channels[c].size(); ++i) {
      std::byte* p = sampleAt(f, list, c, i);
      const double x = channels[c][i];
      if (isFloat && f.mBitsPerChannel == 32) {
        const float v = float(x);
        std::memcpy(p, &v, 4);
      } else if (isFloat) {
        std::memcpy(p, &x, 8);
      } else if (f.mBitsPerChannel == 16) {
        // The cast drops any fraction toward zero and does not clamp, so values must already fit
        // the integer type.
        const auto v = int16_t(x);
        std::memcpy(p, &v, 2);
      } else {
        const auto v = int32_t(x);
        std::memcpy(p, &v, 4);
      }
    }
  }
}

// Averages the period between the first and last upward zero crossings. For -1, 1, -1, 1 at rate 8
// they fall at 0.5 and 2.5, one period of 2 samples, giving 4. Fewer than two crossings give 0.
double sineFrequency(const std::vector<double>& s, double rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      // Interpolates linearly between the two samples to place the crossing at a fraction of a
      // sample.
      const double t = double(i - 1) + s[i - 1] / (s[i - 1] - s[i]);
      if (first < 0) {
        first = t;
      } else {
        ++crossings;
      }
      last = t;
    }
  }
  return crossings > 0 ? crossings * rate / (last - first) : 0.0;
}

// Covers the half-open range from `from` up to `to`, which must be non-empty and within the
// vector.
double rms(const std::vector<double>& s, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += s[i] * s[i];
  return std::sqrt(sum / double(to - from));
}

OSStatus writeFloatFrames(const std::string& path, AudioFileTypeID type, Sample stored, UInt32 channels, double rate,
                          const std::vector<float>& interleaved) {
  std::unique_ptr<ExtAudioFile> file;
  OSStatus status = ExtAudioFile::create(path, type, pcmFormat(stored, channels, true, rate), file);
  if (status == noErr) status = file->setClientDataFormat(pcmFormat(Sample::Float32, channels, true, rate));
  if (status != noErr) return status;
  AudioBufferList list;
  list.mNumberBuffers = 1;
  // The list's data pointer is not const, hence the cast; the samples are only the source for the
  // write.
  list.mBuffers[0] = {channels, UInt32(interleaved.size() * sizeof(float)), const_cast<float*>(interleaved.data())};
  status = file->write(UInt32(interleaved.size() / channels), list);
  // Closing can fail too, so its status becomes the result once the write has succeeded.
  return status != noErr ? status : file->close();
}

}  // namespace plat::test
