#pragma once
// Native-endian linear-PCM samples in memory: what a format's samples are
// and where they lie, and the decoding and encoding of a strided run of them.
// Shared by the float sample codec (PcmSamples) and the format converter;
// internal to the audio layer. Real-time safe: no allocation, no lock.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "audio/Types.h"

namespace plat {

enum class PcmSampleKind { Int16, Int32, Float32, Float64 };

struct PcmLayout {
  PcmSampleKind kind = PcmSampleKind::Float32;
  UInt32 fractionBits = 0;  // integer samples: the fraction bits the flags give (8.24: 24)
  double toUnit = 1.0;      // integer sample x toUnit = the value in [-1, 1)
  UInt32 channels = 0;
  UInt32 bytesPerSample = 0;
  UInt32 bytesPerFrame = 0;
  bool interleaved = true;
  UInt32 buffers() const { return interleaved ? 1 : channels; }
  // Bytes from a channel's sample in one frame to its sample in the next.
  std::size_t stride() const { return interleaved ? bytesPerFrame : bytesPerSample; }
};

// The layout of a native-endian linear-PCM format with one frame per packet,
// at least one channel and bytes per frame that match its samples: 16-bit
// integer, 32-bit integer with 0 to 31 fraction bits, 32- or 64-bit float.
// Nothing for anything else; each user adds its own limits.
std::optional<PcmLayout> pcmLayoutOf(const AudioStreamBasicDescription& f);

// Where channel `channel` of frame `frame` lies in a buffer list of layout l.
uint8_t* pcmSampleAddress(const PcmLayout& l, const AudioBuffer* buffers, UInt32 channel, UInt32 frame);

// Reads `frames` samples lying `stride` bytes apart; integers scale to [-1, 1).
void pcmDecode(const PcmLayout& l, const uint8_t* src, std::size_t stride, UInt32 frames, float* dst);
void pcmDecode(const PcmLayout& l, const uint8_t* src, std::size_t stride, UInt32 frames, double* dst);

// Writes `frames` samples `stride` bytes apart. Integers are rounded to
// nearest and clipped to their type's range (8.24 keeps its headroom above
// full scale); NaN becomes 0.
void pcmEncode(const PcmLayout& l, const float* src, UInt32 frames, uint8_t* dst, std::size_t stride);
void pcmEncode(const PcmLayout& l, const double* src, UInt32 frames, uint8_t* dst, std::size_t stride);

}  // namespace plat
