#pragma once
// Counts the allocations and frees the calling thread makes while armed,
// through a replaced global operator new and delete.

namespace test {

class AllocationCounter {
 public:
  // Starts counting on the calling thread from zero.
  static void arm();
  // Stops counting; returns the allocations plus frees seen while armed.
  static long disarm();
};

}  // namespace test
