#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool tArmed = false;
thread_local long tCount = 0;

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

namespace test {

void AllocationCounter::arm() {
  tCount = 0;
  tArmed = true;
}

long AllocationCounter::disarm() {
  tArmed = false;
  return tCount;
}

}  // namespace test
