#pragma once
// Whether two stream formats are the same to the byte, as the buffers and the
// wrapper compare a format before setting it again.

#include <cstring>

#include "audio/Types.h"

inline bool LBSameFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}
