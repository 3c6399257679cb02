#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "sys/FileLock.h"
#include "testsupport/TempDir.h"

using namespace std::chrono_literals;

namespace {

// Another process holds the lock until the test writes to its pipe; the
// bounded take gives up with the reason, the unbounded one gets the lock
// once the holder has let go, and a holder that dies frees it too.
TEST(FileLock, ABoundedTakeGivesUpWhileAnotherProcessHoldsIt) {
  testsupport::TempDir dir;
  const std::string path = dir / "store.lock";
  int held[2], release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::optional<plat::FileLock> lock = plat::FileLock::wait(path);
    char byte = lock ? 'y' : 'n';
    if (::write(held[1], &byte, 1) != 1) ::_exit(2);
    if (::read(release[0], &byte, 1) != 1) ::_exit(3);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(held[0], &byte, 1), 1) << "the child never said whether it holds the lock";
  ASSERT_EQ(byte, 'y');

  std::string reason;
  EXPECT_FALSE(plat::FileLock::within(path, 0ms, &reason));
  EXPECT_EQ(reason, path + " is held by another program");
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(plat::FileLock::within(path, 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);

  ASSERT_EQ(::write(release[1], "x", 1), 1);
  std::optional<plat::FileLock> lock = plat::FileLock::wait(path, &reason);
  ASSERT_TRUE(lock) << reason;
  // Held here, so a second holder in this process waits as well.
  EXPECT_FALSE(plat::FileLock::within(path, 0ms));
  lock.reset();
  EXPECT_TRUE(plat::FileLock::within(path, 0ms));

  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int* fds : {held, release}) {
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

}  // namespace
