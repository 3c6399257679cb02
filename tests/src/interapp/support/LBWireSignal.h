#pragma once
// The test signal the inter-app audio tests send: wire-format frames whose
// values name the frame, so a receiver can check every byte and where it
// belongs.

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

}  // namespace lbtest
