/*
 * Replaces the program's global new and delete so that they report to a tally kept per thread. The
 * tally moves only while a Guard is alive on that thread, so a test arms one around the code it
 * examines and reads counts() before the Guard goes.
 */
#include "RealTimeGuard.h"

#include <cstdlib>
#include <new>

namespace realtime {
namespace {

thread_local bool armed = false;
thread_local Counts tally;

void countAllocation() {
  if (armed) ++tally.allocations;
}
// Deleting null releases nothing, so it is not counted.
void countFree(const void* p) {
  if (armed && p) ++tally.frees;
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
// With the hooks installed, one operator new adds two to the tally: once in the operator and once
// in the malloc it calls.
void onMalloc(const volatile void*, std::size_t) { countAllocation(); }
void onFree(const volatile void* p) { countFree(const_cast<const void*>(p)); }
const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
#else
const bool hooksInstalled = false;
#endif

}  // namespace

Guard::Guard() {
  // Cleared before arming, so each Guard starts from zero. The state is a single flag per thread,
  // so a second Guard inside the first would reset its counts and disarm it on leaving.
  tally = Counts{};
  armed = true;
}

Guard::~Guard() { armed = false; }

Counts Guard::counts() const { return tally; }

bool countsMalloc() { return hooksInstalled; }

}  // namespace realtime

// Every form of the global allocation functions funnels through these.
void* operator new(std::size_t size) {
  realtime::countAllocation();
  // malloc(0) may return null, which would look like a failure here, so at least one byte is
  // requested.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  realtime::countAllocation();
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t align) {
  realtime::countAllocation();
  const std::size_t a = static_cast<std::size_t>(align);
  // aligned_alloc expects a multiple of the alignment, so the size is rounded up: 20 bytes at 16
  // become 32.
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return ::operator new(size, align); }
void operator delete(void* p) noexcept {
  realtime::countFree(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
// Memory from aligned_alloc is released with plain free, so the aligned forms can share the
// ordinary delete.
void operator delete(void* p, std::align_val_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { ::operator delete(p); }
