#pragma once
// Converts audio between a stream format and non-interleaved 32-bit float,
// one float array per channel, so that signal processing can work on floats
// whatever the stream format.
//
// The methods run on the main thread; the three AGFloatConverter… functions
// run on one real-time thread at a time (they share a scratch list) and
// neither allocate nor lock.

#include <atomic>
#include <memory>
#include <vector>

#include "audio/Types.h"

namespace plat {
class AudioConverter;
}

class AGFloatConverter {
 public:
  explicit AGFloatConverter(const AudioStreamBasicDescription& sourceFormat);
  ~AGFloatConverter();
  AGFloatConverter(const AGFloatConverter&) = delete;
  AGFloatConverter& operator=(const AGFloatConverter&) = delete;

  const AudioStreamBasicDescription& sourceFormat() const { return sourceAudioDescription_; }
  // Never while a conversion runs.
  void setSourceFormat(const AudioStreamBasicDescription& format);
  // Fixed at creation: the source's rate and channel count.
  const AudioStreamBasicDescription& floatingPointAudioDescription() const { return floatAudioDescription_; }

  // The status of the last failed conversion (noErr when none failed), so
  // that the main thread can report what the audio thread may not log;
  // cleared by reading: each failure is reported once.
  OSStatus takeConversionFailure() { return lastConversionStatus_.exchange(noErr, std::memory_order_relaxed); }

 private:
  friend bool AGFloatConverterToFloat(AGFloatConverter*, AudioBufferList*, float* const*, UInt32);
  friend bool AGFloatConverterFromFloat(AGFloatConverter*, float* const*, AudioBufferList*, UInt32);
  friend bool AGFloatConverterToFloatBufferList(AGFloatConverter*, AudioBufferList*, AudioBufferList*, UInt32);

  void build(const AudioStreamBasicDescription& format);

  AudioStreamBasicDescription sourceAudioDescription_;
  AudioStreamBasicDescription floatAudioDescription_;
  std::unique_ptr<plat::AudioConverter> toFloatConverter_;
  std::unique_ptr<plat::AudioConverter> fromFloatConverter_;
  std::vector<std::byte> scratchStorage_;
  AudioBufferList* scratchFloatBufferList_ = nullptr;
  bool copiesOnly_ = false;  // the source is already the float format
  // Written on the audio thread, read on the main thread; a lone status
  // needs no ordering with anything else.
  std::atomic<OSStatus> lastConversionStatus_{noErr};
};

// Source list (in the source format) to one float array per channel.
bool AGFloatConverterToFloat(AGFloatConverter* converter, AudioBufferList* sourceBuffer, float* const* targetBuffers,
                             UInt32 frames);
// The same into a list of float buffers; refused (NO) unless the list has
// exactly one buffer per float channel.
bool AGFloatConverterToFloatBufferList(AGFloatConverter* converter, AudioBufferList* sourceBuffer,
                                       AudioBufferList* targetBuffer, UInt32 frames);
// One float array per channel to a list in the source format.
bool AGFloatConverterFromFloat(AGFloatConverter* converter, float* const* sourceBuffers, AudioBufferList* targetBuffer,
                               UInt32 frames);
