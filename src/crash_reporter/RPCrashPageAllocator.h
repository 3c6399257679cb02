#pragma once
// Memory for crash-time code, taken from the kernel in whole pages and
// handed out by moving a pointer, optionally with inaccessible guard pages
// below and above so that an overrun faults instead of spreading.
// Allocation is a compare-and-swap: several threads may allocate at once.
// Nothing is ever given back but the whole region.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace rpcrash {

inline constexpr uint32_t kGuardPageBelow = 1;
inline constexpr uint32_t kGuardPageAbove = 2;

// Stored at the start of its own usable memory.
struct PageAllocator {
  uintptr_t regionBase;
  size_t regionSize;
  uintptr_t usableStart;
  size_t usableSize;
  std::atomic<uintptr_t> nextFree;
  uint64_t flags;
};
static_assert(sizeof(PageAllocator) == 48);

// Maps room for `initialSize` bytes (plus the header, in whole pages, plus
// the guard pages asked for by `flags`); kNoMemory when the kernel refuses.
int pageAllocatorCreate(size_t initialSize, uint32_t flags, PageAllocator** allocator) noexcept;
// 16-byte aligned memory, or null when the rest is too small.
void* pageAllocatorAllocate(PageAllocator* allocator, size_t size) noexcept;
// Unmaps the whole region.
void pageAllocatorDestroy(PageAllocator* allocator) noexcept;

}  // namespace rpcrash
