#include "GuardedBytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

GuardedBytes::GuardedBytes(const std::vector<uint8_t>& bytes) : size_(bytes.size()) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t dataPages = (bytes.size() + page - 1) / page;
  regionSize_ = (dataPages + 2) * page;
  region_ = mmap(nullptr, regionSize_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region_ == MAP_FAILED) throw std::runtime_error("mmap");
  auto* first = static_cast<uint8_t*>(region_) + page;
  if (dataPages > 0) mprotect(first, dataPages * page, PROT_READ | PROT_WRITE);
  data_ = first + dataPages * page - bytes.size();
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

GuardedBytes::~GuardedBytes() { munmap(region_, regionSize_); }
