#pragma once
// Formats and buffer lists for the audio layer's tests.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/Types.h"

namespace plat::test {

enum class Sample { Int16, Int32, Fixed8_24, Float32, Float64 };

AudioStreamBasicDescription pcmFormat(Sample sample, UInt32 channels, bool interleaved, double rate = 44100.0);

// A buffer list that owns its memory, laid out for a format.
class OwnedBufferList {
 public:
  OwnedBufferList(const AudioStreamBasicDescription& format, UInt32 frames);
  AudioBufferList& list() { return *list_; }
  const AudioBufferList& list() const { return *list_; }
  // Restores every buffer's byte size to the full capacity.
  void resetSizes();
  template <typename T>
  T* data(UInt32 buffer) {
    return static_cast<T*>(list_->mBuffers[buffer].mData);
  }
  UInt32 frames() const { return frames_; }

 private:
  std::vector<std::byte> header_;
  std::vector<std::vector<std::byte>> buffers_;
  AudioBufferList* list_;
  UInt32 frames_;
  UInt32 bytesPerFrame_;
};

// Every sample of a list as double in frame order, one vector per channel.
std::vector<std::vector<double>> channelsOf(const AudioStreamBasicDescription& format, const AudioBufferList& list,
                                            UInt32 frames);

// Writes per-channel values (already in the format's own units) into a list.
void fillChannels(const AudioStreamBasicDescription& format, AudioBufferList& list,
                  const std::vector<std::vector<double>>& channels);

// Pseudo-random 16-bit values, one vector of `frames` (at least 2) per
// channel, the same for a seed; each channel starts with both ends of the
// range.
std::vector<std::vector<double>> randomInt16(UInt32 channels, UInt32 frames, unsigned seed);

// Estimated frequency (Hz) of a sine by counting rising zero crossings,
// interpolated, between the first and the last one.
double sineFrequency(const std::vector<double>& samples, double rate);
double rms(const std::vector<double>& samples, std::size_t from, std::size_t to);

// Writes interleaved 32-bit float frames of `channels` channels into a new
// file of the given type (WAV, AIFF, CAF) whose samples are `stored`; noErr
// or the status of the failing step.
OSStatus writeFloatFrames(const std::string& path, AudioFileTypeID type, Sample stored, UInt32 channels, double rate,
                          const std::vector<float>& interleaved);

}  // namespace plat::test
