// The replaced allocation functions live in this file on purpose: a
// program that uses the guard or the allocation ceiling links this object,
// and with it them.

#include "testsupport/RealTimeGuard.h"

#include "testsupport/AllocationCeiling.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace testsupport {
namespace {

thread_local bool armed = false;
thread_local RealTimeCounts tally;
// Calls of the replaced operator new while armed, whoever counts them.
thread_local std::size_t replacedNewCalls = 0;

// The allocation ceiling of the thread, 0 when none watches.
thread_local std::size_t ceiling = 0;
thread_local std::size_t largest = 0;
thread_local std::size_t refusedRequests = 0;

void noteRequest(std::size_t size) {
  if (ceiling != 0 && size > largest) largest = size;
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
void onMalloc(const volatile void*, std::size_t size) {
  if (armed) ++tally.allocations;
  noteRequest(size);
}
void onFree(const volatile void* p) {
  if (armed && p) ++tally.frees;
}
const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
#else
const bool hooksInstalled = false;
#endif

// With the hooks in place they see the malloc behind every operator new,
// which then must not count again.
void countAllocation() {
  if (!armed) return;
  ++replacedNewCalls;
  if (!hooksInstalled) ++tally.allocations;
}
void countFree(const void* p) {
  if (armed && p && !hooksInstalled) ++tally.frees;
}

// Refuses a request above the ceiling before it reaches malloc.
void checkCeiling(std::size_t size) {
  noteRequest(size);
  if (ceiling != 0 && size > ceiling) {
    ++refusedRequests;
    throw std::bad_alloc();
  }
}

void* allocate(std::size_t size) {
  checkCeiling(size);
  countAllocation();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t align) {
  checkCeiling(size);
  countAllocation();
  const auto a = static_cast<std::size_t>(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}

void release(void* p) noexcept {
  countFree(p);
  std::free(p);
}

// An allocation and a free the counters must see, made through the
// operators below; false when the program's are others.
bool countingWorks() {
  tally = RealTimeCounts{};
  replacedNewCalls = 0;
  armed = true;
  int* volatile probe = new int(1);
  delete probe;
  armed = false;
  return replacedNewCalls == 1 && tally.allocations == 1 && tally.frees == 1;
}

}  // namespace

RealTimeGuard::RealTimeGuard() {
  static const bool works = countingWorks();
  if (!works) {
    std::fputs("RealTimeGuard: the replaced operator new and delete are not in effect\n", stderr);
    std::abort();
  }
  tally = RealTimeCounts{};
  armed = true;
}

RealTimeGuard::~RealTimeGuard() { armed = false; }

void RealTimeGuard::disarm() { armed = false; }

RealTimeCounts RealTimeGuard::counts() const { return tally; }

bool RealTimeGuard::countsMalloc() { return hooksInstalled; }

AllocationCeiling::AllocationCeiling(std::size_t bytes) {
  ceiling = bytes > 0 ? bytes : 1;
  largest = 0;
  refusedRequests = 0;
}

AllocationCeiling::~AllocationCeiling() { ceiling = 0; }

std::size_t AllocationCeiling::largestRequest() const { return largest; }

std::size_t AllocationCeiling::refused() const { return refusedRequests; }

bool RealTimeGuard::countsSystemCalls() { return countsLocks(); }

bool RealTimeGuard::countsLocks() {
#if defined(__SANITIZE_THREAD__)
  return false;
#else
  return true;
#endif
}

}  // namespace testsupport

// Every form of the global allocation functions, so that each pairs with
// its own release (the standard library's temporary buffers use the
// nothrow ones).
void* operator new(std::size_t size) { return testsupport::allocate(size); }
void* operator new[](std::size_t size) { return testsupport::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return testsupport::allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t align) { return testsupport::allocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return testsupport::allocateAligned(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return testsupport::allocateAligned(size, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, align, tag);
}
void operator delete(void* p) noexcept { testsupport::release(p); }
void operator delete[](void* p) noexcept { testsupport::release(p); }
void operator delete(void* p, std::size_t) noexcept { testsupport::release(p); }
void operator delete[](void* p, std::size_t) noexcept { testsupport::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { testsupport::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { testsupport::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { testsupport::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { testsupport::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { testsupport::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { testsupport::release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { testsupport::release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { testsupport::release(p); }

// Mutex locks, counted the same way. Not under the thread sanitizer (see
// countsLocks).
#if !defined(__SANITIZE_THREAD__)
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  static const auto real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (testsupport::armed) ++testsupport::tally.locks;
  return real(mutex);
}

// The process and thread identifier calls, each a system call, counted
// the same way: the ones a "which thread is this" check makes.
extern "C" pid_t getpid() noexcept {
  using Call = pid_t (*)();
  static const auto real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "getpid"));
  if (testsupport::armed) ++testsupport::tally.systemCalls;
  return real();
}

extern "C" pid_t gettid() noexcept {
  using Call = pid_t (*)();
  static const auto real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "gettid"));
  if (testsupport::armed) ++testsupport::tally.systemCalls;
  return real();
}
#endif
