#pragma once
// Counts the heap allocations, frees, mutex locks and identifier system
// calls (getpid, gettid) the calling thread makes while a guard is armed,
// to show that a real-time path does none. The test program's global
// operator new and delete (and pthread_mutex_lock, getpid and gettid) are
// replaced by the guard's own source file, which
// every program using the guard links in; the first guard of a program
// checks that the replacement is in effect. Under the address sanitizer
// its malloc and free hooks count what C code (the FFT library, say)
// allocates too.

#include <cstddef>

namespace testsupport {

struct RealTimeCounts {
  std::size_t allocations = 0;
  std::size_t frees = 0;
  std::size_t locks = 0;
  // System calls of the kind a "which thread is this" check makes: getpid()
  // and gettid().
  std::size_t systemCalls = 0;
};

class RealTimeGuard {
 public:
  // Arms the counters of the calling thread, from zero.
  RealTimeGuard();
  ~RealTimeGuard();
  RealTimeGuard(const RealTimeGuard&) = delete;
  RealTimeGuard& operator=(const RealTimeGuard&) = delete;

  // Stops counting before the guard ends; counts() keeps what was seen.
  void disarm();
  // What the thread that made the guard did since; read it on that thread.
  RealTimeCounts counts() const;

  // Whether C-level allocations (malloc, calloc, ...) are counted as well.
  static bool countsMalloc();
  // Whether mutex locks are counted: not under the thread sanitizer, whose
  // own pthread_mutex_lock must stay in place.
  static bool countsLocks();
  // Whether system calls are counted: not under the thread sanitizer either.
  static bool countsSystemCalls();
};

}  // namespace testsupport
