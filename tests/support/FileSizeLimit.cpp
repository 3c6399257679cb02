/*
 * Lowers the soft file size limit for the object's lifetime, with SIGXFSZ ignored so that a write
 * past the limit fails with EFBIG instead of ending the process.
 */
#include "testsupport/FileSizeLimit.h"

#include <gtest/gtest.h>

namespace testsupport {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  EXPECT_EQ(sigaction(SIGXFSZ, &ignore, &signal_), 0);
  EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
  const rlimit limit{bytes, saved_.rlim_max};
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &saved_);
  sigaction(SIGXFSZ, &signal_, nullptr);
}

}  // namespace testsupport
