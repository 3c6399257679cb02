/*
 * Turns a stream description into a PcmLayout and converts strided samples to and from float or
 * double by it. pcmLayoutOf settles the sample kind and scale, pcmSampleAddress turns channel and
 * frame into a byte position, and the pcmDecode and pcmEncode overloads go through one switch on
 * the kind to a loop typed for that sample. Nothing is kept between calls, and pointers, strides
 * and frame counts are taken without a bounds check.
 */
#include "audio/PcmCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace plat {
namespace {

// Samples are copied with memcpy: a strided run need not be aligned for T.
template <typename T, typename D>
void decodeIntegers(const uint8_t* src, std::size_t stride, UInt32 frames, double scale, D* dst) {
  for (UInt32 i = 0; i < frames; ++i, src += stride) {
    T v;
    std::memcpy(&v, src, sizeof v);
    // The product is formed in double, which holds each 32-bit integer exactly, so a float
    // destination is rounded just once, in the last conversion.
    dst[i] = D(double(v) * scale);
  }
}

template <typename T, typename D>
void decodeFloats(const uint8_t* src, std::size_t stride, UInt32 frames, D* dst) {
  for (UInt32 i = 0; i < frames; ++i, src += stride) {
    T v;
    std::memcpy(&v, src, sizeof v);
    dst[i] = D(v);
  }
}

template <typename D>
void decode(const PcmLayout& l, const uint8_t* src, std::size_t stride, UInt32 frames, D* dst) {
  switch (l.kind) {
    case PcmSampleKind::Int16:
      decodeIntegers<int16_t>(src, stride, frames, l.toUnit, dst);
      break;
    case PcmSampleKind::Int32:
      decodeIntegers<int32_t>(src, stride, frames, l.toUnit, dst);
      break;
    case PcmSampleKind::Float32:
      decodeFloats<float>(src, stride, frames, dst);
      break;
    case PcmSampleKind::Float64:
      decodeFloats<double>(src, stride, frames, dst);
      break;
  }
}

template <typename T, typename S>
void encodeIntegers(const S* src, UInt32 frames, double fromUnit, uint8_t* dst, std::size_t stride) {
  // Both limits are exact in double, even for int32_t. In float, 2147483647 would become
  // 2147483648, and a value clamped to that would overflow the cast.
  constexpr double lo = double(std::numeric_limits<T>::min());
  constexpr double hi = double(std::numeric_limits<T>::max());
  for (UInt32 i = 0; i < frames; ++i, dst += stride) {
    // For 16-bit samples 1.0 becomes 32768 and is clipped to 32767, while -1.0 becomes -32768 and
    // fits.
    double x = double(src[i]) * fromUnit;
    // NaN would pass the clamp and make the cast undefined.
    x = std::isnan(x) ? 0.0 : std::clamp(std::nearbyint(x), lo, hi);
    const T v = static_cast<T>(x);
    std::memcpy(dst, &v, sizeof v);
  }
}

template <typename T, typename S>
void encodeFloats(const S* src, UInt32 frames, uint8_t* dst, std::size_t stride) {
  for (UInt32 i = 0; i < frames; ++i, dst += stride) {
    // Floats are neither scaled nor clipped: 1.5 stays 1.5.
    const T v = static_cast<T>(src[i]);
    std::memcpy(dst, &v, sizeof v);
  }
}

template <typename S>
void encode(const PcmLayout& l, const S* src, UInt32 frames, uint8_t* dst, std::size_t stride) {
  switch (l.kind) {
    case PcmSampleKind::Int16:
      // toUnit is a power of two, so its reciprocal is exact: 2^-15 gives 32768.
      encodeIntegers<int16_t>(src, frames, 1.0 / l.toUnit, dst, stride);
      break;
    case PcmSampleKind::Int32:
      encodeIntegers<int32_t>(src, frames, 1.0 / l.toUnit, dst, stride);
      break;
    case PcmSampleKind::Float32:
      encodeFloats<float>(src, frames, dst, stride);
      break;
    case PcmSampleKind::Float64:
      encodeFloats<double>(src, frames, dst, stride);
      break;
  }
}

}  // namespace

std::optional<PcmLayout> pcmLayoutOf(const AudioStreamBasicDescription& f) {
  if (f.mFormatID != kAudioFormatLinearPCM) return {};
  if (f.mFormatFlags & kAudioFormatFlagIsBigEndian) return {};
  if (f.mFramesPerPacket != 1 || f.mChannelsPerFrame == 0) return {};
  PcmLayout l;
  l.channels = f.mChannelsPerFrame;
  l.interleaved = !(f.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
  l.fractionBits =
      (f.mFormatFlags & kLinearPCMFormatFlagsSampleFractionMask) >> kLinearPCMFormatFlagsSampleFractionShift;
  if (f.mFormatFlags & kAudioFormatFlagIsFloat) {
    if (l.fractionBits != 0) return {};
    if (f.mBitsPerChannel == 32) {
      l.kind = PcmSampleKind::Float32;
    } else if (f.mBitsPerChannel == 64) {
      l.kind = PcmSampleKind::Float64;
    } else {
      return {};
    }
  } else {
    if (!(f.mFormatFlags & kAudioFormatFlagIsSignedInteger)) return {};
    if (f.mBitsPerChannel == 16 && l.fractionBits == 0) {
      l.kind = PcmSampleKind::Int16;
    } else if (f.mBitsPerChannel == 32 && l.fractionBits < 32) {
      l.kind = PcmSampleKind::Int32;
    } else {
      return {};
    }
    // Without fraction bits, all bits but the sign count: 16 bits give 2^-15, so -32768 reads as
    // -1. With 24 fraction bits the scale is 2^-24, so 1 << 24 reads as 1.0 and larger samples go
    // beyond it.
    l.toUnit = std::ldexp(1.0, -int(l.fractionBits != 0 ? l.fractionBits : f.mBitsPerChannel - 1));
  }
  l.bytesPerSample = f.mBitsPerChannel / 8;
  l.bytesPerFrame = l.interleaved ? l.bytesPerSample * l.channels : l.bytesPerSample;
  // Refuses padded frames: 16-bit stereo must state 4 bytes per frame when interleaved, and 2 when
  // each channel has its own buffer.
  if (f.mBytesPerFrame != l.bytesPerFrame) return {};
  return l;
}

// The caller keeps channel and frame in range. In interleaved 16-bit stereo, channel 1 of frame 3
// lies at 3 * 4 + 1 * 2 = 14 bytes; non-interleaved, it lies 6 bytes into the second buffer.
uint8_t* pcmSampleAddress(const PcmLayout& l, const AudioBuffer* buffers, UInt32 channel, UInt32 frame) {
  if (l.interleaved) {
    return static_cast<uint8_t*>(buffers[0].mData) + std::size_t(frame) * l.bytesPerFrame +
           std::size_t(channel) * l.bytesPerSample;
  }
  return static_cast<uint8_t*>(buffers[channel].mData) + std::size_t(frame) * l.bytesPerSample;
}

void pcmDecode(const PcmLayout& l, const uint8_t* src, std::size_t stride, UInt32 frames, float* dst) {
  decode(l, src, stride, frames, dst);
}

void pcmDecode(const PcmLayout& l, const uint8_t* src, std::size_t stride, UInt32 frames, double* dst) {
  decode(l, src, stride, frames, dst);
}

void pcmEncode(const PcmLayout& l, const float* src, UInt32 frames, uint8_t* dst, std::size_t stride) {
  encode(l, src, frames, dst, stride);
}

void pcmEncode(const PcmLayout& l, const double* src, UInt32 frames, uint8_t* dst, std::size_t stride) {
  encode(l, src, frames, dst, stride);
}

}  // namespace plat
