#pragma once
// Another program holding stores' lock files (plat::FileLock) until the test
// lets it go, as one stopped in a debugger would: a forked child that takes
// the locks, says so, and keeps them until it is let go, its bound passes
// or it is destroyed (killed then). Made `later`, it takes them only at
// take(). Every wait has a bound and fails the test naming what it waited
// for. Header only: the test programs that use it link plat_sys.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sys/FileLock.h"
#include "testsupport/ForkedChild.h"

namespace testsupport {

struct HeldLockOptions {
  // What the wait for the locks names when they were not taken in time.
  const char* taking = "the other program holding the lock";
  // How long the holder waits to be let go (and, made `later`, to be told
  // to take the locks) before it ends on its own with a failure.
  double holdSeconds = 10;
  // Takes the locks only at take(), not at once.
  bool later = false;
};

class HeldLock {
 public:
  explicit HeldLock(std::string lockFile, HeldLockOptions options = {})
      : HeldLock(std::vector<std::string>{std::move(lockFile)}, options) {}
  explicit HeldLock(std::vector<std::string> lockFiles, HeldLockOptions options = {})
      : child_([lockFiles = std::move(lockFiles), options](ForkedChild& self) {
          if (options.later && !self.awaitGo(options.holdSeconds)) return 1;
          std::vector<plat::FileLock> locks;
          for (const std::string& path : lockFiles) {
            std::optional<plat::FileLock> lock = plat::FileLock::within(path, std::chrono::seconds(10));
            if (!lock) return 1;
            locks.push_back(std::move(*lock));
          }
          self.say('h');
          return self.awaitGo(options.holdSeconds) ? 0 : 1;
        }),
        taking_(options.taking),
        taken_(!options.later) {
    child_.go();
    if (!options.later) held_ = child_.awaitWord(taking_).has_value();
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  // Any thread, once: a holder made `later` takes the locks (nothing for
  // one that took them at once).
  void take() {
    if (taken_.exchange(true)) return;
    child_.go();
    held_ = child_.awaitWord(taking_).has_value();
  }
  bool held() const { return held_; }
  // Lets the locks go and waits for the holder's end (nothing when it
  // holds none); false, with a failure, when it did not end well.
  bool letGo() {
    if (!held_) return true;
    child_.go();
    const std::optional<int> status = child_.awaitExit();
    EXPECT_EQ(status, 0) << "the holder's end";
    held_ = false;
    return status == 0;
  }

 private:
  ForkedChild child_;
  const char* taking_;
  std::atomic<bool> taken_;
  std::atomic<bool> held_{false};
};

}  // namespace testsupport
