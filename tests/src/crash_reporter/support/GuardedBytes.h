#pragma once
// Bytes placed right before an inaccessible page (and after another), so
// that a reader that runs past either end meets a page it cannot read.

#include <cstddef>
#include <cstdint>
#include <vector>

class GuardedBytes {
 public:
  explicit GuardedBytes(const std::vector<uint8_t>& bytes);
  // Placed with its first guard page at `at` when that range is free;
  // placed() tells whether it was.
  GuardedBytes(const std::vector<uint8_t>& bytes, uint64_t at);
  bool placed() const { return region_ != nullptr; }
  ~GuardedBytes();
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  uint8_t* data() const { return data_; }
  uint64_t address() const { return reinterpret_cast<uintptr_t>(data_); }
  // The first byte of the inaccessible page after the data.
  uint64_t end() const { return address() + size_; }

 private:
  void* region_ = nullptr;
  size_t regionSize_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};
