/*
 * Caps memory through the soft address space limit or, in a build with AddressSanitizer, through
 * ASAN_OPTIONS. The sanitizer reads that variable when a program starts, so there the cap holds
 * for programs started while the object lives, not for this process.
 */
#include "testsupport/MemoryLimit.h"

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define ZELVO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELVO_TEST_ASAN 1
#endif
#endif

namespace testsupport {

bool MemoryLimit::bySanitizer() {
#ifdef ZELVO_TEST_ASAN
  return true;
#else
  return false;
#endif
}

MemoryLimit::MemoryLimit(size_t megabytes) {
  if (bySanitizer()) {
    const char* options = std::getenv("ASAN_OPTIONS");
    optionsWereSet_ = options != nullptr;
    if (options != nullptr) savedOptions_ = options;
    std::string limited = savedOptions_.value_or("");
    // Options are separated by colons and a later one wins, so the others stay in force and an
    // earlier limit gives way.
    if (!limited.empty()) limited += ':';
    limited += "hard_rss_limit_mb=" + std::to_string(megabytes);
    EXPECT_EQ(setenv("ASAN_OPTIONS", limited.c_str(), 1), 0);
    return;
  }
  EXPECT_EQ(getrlimit(RLIMIT_AS, &saved_), 0);
  // A shift by 20 turns megabytes into bytes: 512 becomes 536870912.
  const rlimit limit{static_cast<rlim_t>(megabytes) << 20, saved_.rlim_max};
  EXPECT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
}

MemoryLimit::~MemoryLimit() {
  if (bySanitizer()) {
    if (optionsWereSet_) {
      setenv("ASAN_OPTIONS", savedOptions_->c_str(), 1);
    } else {
      unsetenv("ASAN_OPTIONS");
    }
    return;
  }
  setrlimit(RLIMIT_AS, &saved_);
}

}  // namespace testsupport
