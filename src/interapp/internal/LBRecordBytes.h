#pragma once
// The little-endian fields of port and trigger records.

#include <cstdint>
#include <span>
#include <vector>

// Appends the low `count` bytes of `value`, lowest first.
inline void LBPutLittleEndian(std::vector<uint8_t>& out, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The `count` bytes at `at` (which the caller has checked lie inside), lowest first.
inline uint32_t LBReadLittleEndian(std::span<const uint8_t> bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value |= uint32_t(bytes[at + size_t(i)]) << (8 * i);
  return value;
}
