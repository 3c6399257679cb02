#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sys/FileLock.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/TempDir.h"

using namespace std::chrono_literals;

namespace {

// Another process holds the lock until the test says so; a take gives up
// at its bound with the reason, and gets the lock once the holder has let
// go.
TEST(FileLock, ABoundedTakeGivesUpWhileAnotherProcessHoldsIt) {
  testsupport::TempDir dir;
  const std::string path = dir / "store.lock";
  testsupport::ForkedChild holder([&](testsupport::ForkedChild& self) {
    std::optional<plat::FileLock> lock = plat::FileLock::within(path, 10s);
    self.say(lock ? 'y' : 'n');
    return self.awaitGo() ? 0 : 3;
  });
  holder.go();
  ASSERT_EQ(holder.awaitWord("whether it holds the lock"), 'y');

  std::string reason;
  bool heldElsewhere = false;
  EXPECT_FALSE(plat::FileLock::within(path, 0ms, &reason, &heldElsewhere));
  EXPECT_EQ(reason, path + " is held by another program");
  EXPECT_TRUE(heldElsewhere);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(plat::FileLock::within(path, 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);

  holder.go();
  std::optional<plat::FileLock> lock = plat::FileLock::within(path, 10s, &reason);
  ASSERT_TRUE(lock) << reason;
  // Held here, so a second holder in this process waits as well.
  EXPECT_FALSE(plat::FileLock::within(path, 0ms));
  lock.reset();
  EXPECT_TRUE(plat::FileLock::within(path, 0ms));
  EXPECT_EQ(holder.awaitExit(), 0);
}

}  // namespace
