#pragma once
// Holds the files this process writes to `bytes` until the end of the
// scope, as a small full disk holds them: a write past the limit fails
// (SIGXFSZ is ignored meanwhile, so that the signal does not end the
// process) with "File too large". Only writes that pass the limit are
// refused; the process's other, smaller files are written as before.

#include <signal.h>
#include <sys/resource.h>

namespace testsupport {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  struct sigaction signal_ {};
};

}  // namespace testsupport
