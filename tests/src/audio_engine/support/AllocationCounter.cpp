#include "AllocationCounter.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <new>

namespace {

thread_local bool tArmed = false;
thread_local long tCount = 0;
thread_local long tLocks = 0;

void* allocate(std::size_t size) {
  if (tArmed) ++tCount;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void release(void* p) {
  if (p && tArmed) ++tCount;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
// The nothrow forms too (the standard library's temporary buffers use them),
// so that every form pairs with its own release.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (tArmed) ++tCount;
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

// Mutex locks, counted the same way. Not under ThreadSanitizer, whose own
// replacement of the function must stay in place.
#if !defined(__SANITIZE_THREAD__)
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  static const auto real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (tArmed) ++tLocks;
  return real(mutex);
}
#endif

namespace test {

void AllocationCounter::arm() {
  tCount = 0;
  tLocks = 0;
  tArmed = true;
}

long AllocationCounter::locks() { return tLocks; }

long AllocationCounter::disarm() {
  tArmed = false;
  return tCount;
}

}  // namespace test
