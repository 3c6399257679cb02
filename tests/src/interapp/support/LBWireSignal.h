#pragma once
// The test signal the inter-app audio tests send: wire-format frames whose
// values name the frame, so a receiver can check every byte and where it
// belongs.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "interapp/LBAudioPacket.h"

namespace lbtest {

inline int16_t wireSample(uint64_t frame, int channel) {
  return int16_t(uint16_t(frame * 7 + uint64_t(channel) * 12345 + (frame >> 9)));
}

// Frames [firstFrame, firstFrame + frames) in the wire format.
inline std::vector<uint8_t> wireAudio(uint64_t firstFrame, uint32_t frames) {
  std::vector<uint8_t> bytes(size_t(frames) * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    LBPutLE(&bytes[size_t(i) * 4], uint16_t(wireSample(firstFrame + i, 0)), 2);
    LBPutLE(&bytes[size_t(i) * 4 + 2], uint16_t(wireSample(firstFrame + i, 1)), 2);
  }
  return bytes;
}

// The filter of the tests: every sample negated (the lowest value, which
// has no negative, becomes the highest).
inline void invertSamples(int16_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) samples[i] = samples[i] == INT16_MIN ? INT16_MAX : int16_t(-samples[i]);
}

// wireAudio(firstFrame, frames) after that filter.
inline std::vector<uint8_t> invertedWireAudio(uint64_t firstFrame, uint32_t frames) {
  std::vector<uint8_t> bytes(size_t(frames) * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    for (int channel = 0; channel < 2; ++channel) {
      int16_t sample = wireSample(firstFrame + i, channel);
      invertSamples(&sample, 1);
      LBPutLE(&bytes[size_t(i) * 4 + size_t(channel) * 2], uint16_t(sample), 2);
    }
  }
  return bytes;
}

}  // namespace lbtest
