#pragma once
// Counts heap allocations and frees made by the current thread while armed.
// Global operator new/delete of the test program are replaced; under the
// address sanitizer its malloc and free hooks count what C code (the FFT
// library) allocates too.

#include <cstddef>

namespace realtime {

struct Counts {
  std::size_t allocations = 0;
  std::size_t frees = 0;
};

// Arms the counters for the current thread; disarms on destruction.
class Guard {
 public:
  Guard();
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  Counts counts() const;
};

// Whether C-level allocations (malloc, calloc, ...) are seen as well.
bool countsMalloc();

}  // namespace realtime
