#pragma once
// Watches the size of single heap allocations the calling thread asks for
// while a ceiling lives, to show that a reader allocates for what a file
// really holds rather than for what its header claims. Through the test
// program's replaced operator new (see RealTimeGuard.h) a request above
// the ceiling is refused with std::bad_alloc before any memory is touched;
// under the address sanitizer its malloc hook sees C allocations too
// (calloc, say), after the fact. Either way largestRequest() reports it.

#include <cstddef>

namespace testsupport {

class AllocationCeiling {
 public:
  explicit AllocationCeiling(std::size_t bytes);
  ~AllocationCeiling();
  AllocationCeiling(const AllocationCeiling&) = delete;
  AllocationCeiling& operator=(const AllocationCeiling&) = delete;

  // The largest single allocation asked for on this thread since the
  // ceiling was made, refused or not.
  std::size_t largestRequest() const;
  // Requests through operator new refused for being above the ceiling.
  std::size_t refused() const;
};

}  // namespace testsupport
