#pragma once
// Holds the programs this process starts within the scope to a memory
// limit: past it such a program is ended (or refused memory) instead of
// taking the machine's. A test that a file does not blow up checks it so,
// not by time.
//
// Under AddressSanitizer the address space cannot be limited (the
// sanitizer's shadow alone reserves terabytes), so the limit is the
// sanitizer's own on the resident size (hard_rss_limit_mb, added to
// ASAN_OPTIONS: past it the program ends with a report). Otherwise the
// address space of this process is limited while the scope lasts, and a
// program started meanwhile keeps the limit; start it, then leave the
// scope before waiting for it.

#include <sys/resource.h>

#include <cstddef>
#include <optional>
#include <string>

namespace testsupport {

class MemoryLimit {
 public:
  explicit MemoryLimit(size_t megabytes);
  ~MemoryLimit();
  MemoryLimit(const MemoryLimit&) = delete;
  MemoryLimit& operator=(const MemoryLimit&) = delete;

  // True when the limit is the sanitizer's resident-size one.
  static bool bySanitizer();

 private:
  std::optional<std::string> savedOptions_;
  bool optionsWereSet_ = false;
  rlimit saved_{};
};

}  // namespace testsupport
