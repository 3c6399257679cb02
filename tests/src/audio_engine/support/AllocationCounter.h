#pragma once
// Counts the allocations and frees (and mutex locks) the calling thread
// makes while armed, through a replaced global operator new and delete (and
// pthread_mutex_lock).

namespace test {

class AllocationCounter {
 public:
  // Starts counting on the calling thread from zero.
  static void arm();
  // Stops counting; returns the allocations plus frees seen while armed.
  static long disarm();
  // Mutex locks taken while last armed (always 0 under ThreadSanitizer,
  // where they are not counted).
  static long locks();
};

}  // namespace test
