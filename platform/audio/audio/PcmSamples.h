#pragma once
// Reading and writing linear-PCM buffer lists as float samples. The mixer
// and the I/O unit work in float and use these at their edges. Real-time
// safe: no allocation, no lock.
//
// Supported: native-endian packed 16-bit and 32-bit signed integer, 8.24
// fixed point, 32-bit float; interleaved or not. Integer samples map to
// [-1, 1) by powers of two, so 16-bit -> float -> 16-bit is exact; floats
// beyond full scale clamp when written back as integers, and NaN becomes 0.

#include "audio/Types.h"

namespace plat {

// Channel counts above this are refused by the units (their scratch is
// sized for it).
constexpr UInt32 kMaxPcmChannels = 8;

bool pcmFormatSupported(const AudioStreamBasicDescription& f);

// True when the buffer list has the shape the format asks for (buffer count,
// channels per buffer) and room for `frames` frames.
bool pcmListFits(const AudioStreamBasicDescription& f, const AudioBufferList* list, UInt32 frames);

// Sets every buffer's byte size to `frames` frames of the format.
void pcmSetByteSizes(const AudioStreamBasicDescription& f, AudioBufferList* list, UInt32 frames);

// Reads channel `channel` (counted over the whole frame) into dst.
void pcmReadChannel(const AudioStreamBasicDescription& f, const AudioBufferList* list, UInt32 channel,
                    UInt32 frames, float* dst);

// Writes src into channel `channel`.
void pcmWriteChannel(const AudioStreamBasicDescription& f, AudioBufferList* list, UInt32 channel, UInt32 frames,
                     const float* src);

void pcmZero(AudioBufferList* list);

// Owned buffer list with storage for `frames` frames of a format; made off
// the audio thread.
class PcmBuffer {
 public:
  PcmBuffer() = default;
  PcmBuffer(const AudioStreamBasicDescription& f, UInt32 frames);
  ~PcmBuffer();
  PcmBuffer(PcmBuffer&& other) noexcept;
  PcmBuffer& operator=(PcmBuffer&& other) noexcept;
  PcmBuffer(const PcmBuffer&) = delete;
  PcmBuffer& operator=(const PcmBuffer&) = delete;

  AudioBufferList* list() { return list_; }
  UInt32 capacityFrames() const { return frames_; }
  // Restores every buffer's byte size to `frames` frames (after a callee
  // shrank them).
  void prepare(UInt32 frames);

 private:
  AudioStreamBasicDescription format_{};
  AudioBufferList* list_ = nullptr;
  unsigned char* storage_ = nullptr;
  UInt32 frames_ = 0;
};

}  // namespace plat
