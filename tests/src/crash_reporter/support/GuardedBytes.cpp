/*
 * Reserves one inaccessible region, opens just the pages between its first and last, and copies
 * the bytes to the end of that span.
 */
#include "GuardedBytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

GuardedBytes::GuardedBytes(const std::vector<uint8_t>& bytes) : GuardedBytes(bytes, 0) {
  if (region_ == nullptr) throw std::runtime_error("mmap");
}

GuardedBytes::GuardedBytes(const std::vector<uint8_t>& bytes, uint64_t at) : size_(bytes.size()) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t dataPages = (bytes.size() + page - 1) / page;
  regionSize_ = (dataPages + 2) * page;
  region_ = mmap(reinterpret_cast<void*>(at), regionSize_, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | (at != 0 ? MAP_FIXED_NOREPLACE : 0), -1, 0);
  // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a mere hint, so the
  // result is compared as well.
  if (region_ == MAP_FAILED || (at != 0 && region_ != reinterpret_cast<void*>(at))) {
    if (region_ != MAP_FAILED) munmap(region_, regionSize_);
    region_ = nullptr;
    return;
  }
  auto* first = static_cast<uint8_t*>(region_) + page;
  if (dataPages > 0) mprotect(first, dataPages * page, PROT_READ | PROT_WRITE);
  // The data ends flush against the last guard page: with 4096-byte pages, 10 bytes start at
  // offset 4086 of their page.
  data_ = first + dataPages * page - bytes.size();
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

GuardedBytes::~GuardedBytes() {
  if (region_ != nullptr) munmap(region_, regionSize_);
}
