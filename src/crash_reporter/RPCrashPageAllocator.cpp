/*
 * Carves memory out of one private mapping: an optional guard page, the usable pages with the
 * header at their start, and another optional guard page. Allocations push nextFree upwards until
 * the usable end. Creation must finish before other threads get the allocator, and destruction
 * must wait for their last use, because the header lies in the mapping it describes.
 */
#include "crash_reporter/RPCrashPageAllocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "crash_reporter/RPCrashAsyncMemory.h"
#include "crash_reporter/RPCrashAsyncResult.h"

namespace rpcrash {

namespace {

size_t roundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

// "allocated: <bytes>\n" on standard error, without stdio.
void reportSize(size_t size) {
  char text[40] = "allocated: ";
  size_t length = 11;
  char digits[24];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size != 0);
  while (count > 0) text[length++] = digits[--count];
  text[length++] = '\n';
  (void)!write(STDERR_FILENO, text, length);
}

}  // namespace

int pageAllocatorCreate(size_t initialSize, uint32_t flags, PageAllocator** allocator) noexcept {
  const size_t page = pageSize();
  if (initialSize > (size_t{1} << 40)) return kNoMemory;
  // With 4096-byte pages, 5000 bytes plus the 48-byte header become 8192 usable bytes, and both
  // guards bring the mapping to 16384. The limit above keeps these sums from overflowing.
  const size_t usable = roundUp(initialSize + sizeof(PageAllocator), page);
  const size_t guards = ((flags & kGuardPageBelow) != 0 ? page : 0) + ((flags & kGuardPageAbove) != 0 ? page : 0);
  const size_t total = usable + guards;
  void* region = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return kNoMemory;
  const auto base = reinterpret_cast<uintptr_t>(region);
  const uintptr_t start = base + ((flags & kGuardPageBelow) != 0 ? page : 0);
  if (((flags & kGuardPageBelow) != 0 && mprotect(region, page, PROT_NONE) != 0) ||
      ((flags & kGuardPageAbove) != 0 && mprotect(reinterpret_cast<void*>(start + usable), page, PROT_NONE) != 0)) {
    munmap(region, total);
    return kNoMemory;
  }
  auto* header = new (reinterpret_cast<void*>(start)) PageAllocator;
  header->regionBase = base;
  header->regionSize = total;
  header->usableStart = start;
  header->usableSize = usable;
  header->flags = flags;
  header->nextFree.store(roundUp(start + sizeof(PageAllocator), 16), std::memory_order_relaxed);
  reportSize(total);
  *allocator = header;
  return kOK;
}

void* pageAllocatorAllocate(PageAllocator* allocator, size_t size) noexcept {
  const uintptr_t end = allocator->usableStart + allocator->usableSize;
  const size_t rounded = roundUp(size, 16);
  // Rounding a size near the top of size_t wraps to a small value; without this test such a
  // request would seem to fit.
  if (rounded < size) return nullptr;
  uintptr_t next = allocator->nextFree.load(std::memory_order_relaxed);
  do {
    // nextFree never passes the end, so the subtraction cannot wrap. A failed exchange reloads
    // next, and the room is checked again.
    if (end - next < rounded) return nullptr;
  } while (!allocator->nextFree.compare_exchange_weak(next, next + rounded, std::memory_order_relaxed));
  return reinterpret_cast<void*>(next);
}

void pageAllocatorDestroy(PageAllocator* allocator) noexcept {
  munmap(reinterpret_cast<void*>(allocator->regionBase), allocator->regionSize);
}

}  // namespace rpcrash
