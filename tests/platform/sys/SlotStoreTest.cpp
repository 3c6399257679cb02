/*
 * Checks a store that keeps each slot as a file in one directory and holds that directory's .lock
 * for as long as it is open. Since a second open of the same directory has to wait for the first,
 * the tests end one store, by scope or reset, before they expect the next open to succeed. The
 * rest covers refused slot names, the reasons given for a failed open and the choice of the
 * default directory.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sys/SlotStore.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"

namespace {

// Whether another open file description could take the store's lock now.
bool lockIsFree(const std::string& directory) {
  // Without O_CREAT a missing lock file is not made here and counts as not free.
  const int fd = ::open((directory + "/.lock").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // A flock belongs to the open file description, so this conflicts with a store even in the same
  // process. LOCK_NB answers at once, and closing the descriptor gives back a lock taken here.
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(SlotStore, SlotsAreFilesAndAbsentIsFree) {
  testsupport::TempDir dir;
  const std::string root = dir / "nested/slots";
  {
    auto store = plat::SlotStore::open(root);
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->read("slot.0"));
    ASSERT_TRUE(store->write("slot.0", std::string("a\0b", 3)));
    ASSERT_TRUE(store->write("slot.0", "second"));
    EXPECT_EQ(store->read("slot.0"), "second");
    // Refused are the empty name, the store's own lock file and names with a slash, which would
    // lead out of the directory or below it.
    for (const char* bad : {"", ".lock", "../escape", "a/b"}) {
      EXPECT_FALSE(store->write(bad, "x")) << bad;
      EXPECT_FALSE(store->read(bad)) << bad;
    }
  }
  // Another opener sees the slot; only the slot and the lock file are left.
  auto again = plat::SlotStore::open(root);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->read("slot.0"), "second");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    EXPECT_TRUE(entry.path().filename() == "slot.0" || entry.path().filename() == ".lock") << entry.path();
    ++files;
  }
  // Two files after two writes to one slot: the second replaced the first and left no temporary
  // file.
  EXPECT_EQ(files, 2u);
}

TEST(SlotStore, RemovingFreesASlotAndNothingElse) {
  testsupport::TempDir dir;
  auto store = plat::SlotStore::open(dir.path());
  ASSERT_TRUE(store && store->write("board", "x"));
  EXPECT_TRUE(store->remove("board"));
  EXPECT_FALSE(store->read("board"));
  EXPECT_FALSE(store->remove("board")) << "already free";
  for (const char* bad : {"", ".lock", "../escape", "a/b"}) EXPECT_FALSE(store->remove(bad)) << bad;
  // Refusing ".lock" above must also have left the file in place.
  EXPECT_TRUE(std::filesystem::exists(dir / ".lock"));
}

TEST(SlotStore, AnOpenStoreHoldsTheLock) {
  testsupport::TempDir dir;
  {
    auto store = plat::SlotStore::open(dir.path());
    ASSERT_TRUE(store);
    EXPECT_FALSE(lockIsFree(dir.path()));
  }
  EXPECT_TRUE(lockIsFree(dir.path()));
}

// Any program of the user may keep the store open as long as it likes: an
// open waits for it no longer than its bound.
TEST(SlotStore, AnOpenWaitsForAHeldLockOnlyItsBound) {
  testsupport::TempDir dir;
  auto held = plat::SlotStore::open(dir.path());
  ASSERT_TRUE(held);
  std::string reason;
  EXPECT_FALSE(plat::SlotStore::open(dir.path(), &reason, std::chrono::milliseconds(20)));
  EXPECT_NE(reason.find("held by another program"), std::string::npos) << reason;
  held.reset();
  // A bound of zero still makes one attempt, which succeeds now that the holder is gone.
  EXPECT_TRUE(plat::SlotStore::open(dir.path(), &reason, std::chrono::milliseconds(0)));
}

TEST(SlotStore, UnusableDirectoryIsReported) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "file", "x");
  std::string reason;
  // A regular file stands where a parent folder is needed, so the directory cannot be made
  // whatever the user's rights.
  EXPECT_FALSE(plat::SlotStore::open(dir / "file/slots", &reason));
  EXPECT_NE(reason.find("file/slots"), std::string::npos) << reason;
}

// A directory set by the program comes before ZELVO_SLOTS_DIR, and that before shared-slots under
// XDG_DATA_HOME.
TEST(SlotStore, DefaultDirectoryIsConfigurable) {
  testsupport::ScopedEnvironment data("XDG_DATA_HOME", "/tmp/data");
  {
    testsupport::ScopedEnvironment slots("ZELVO_SLOTS_DIR", "/tmp/from-env");
    EXPECT_EQ(plat::SlotStore::defaultDirectory(), "/tmp/from-env");
    plat::SlotStore::setDefaultDirectory("/tmp/set");
    EXPECT_EQ(plat::SlotStore::defaultDirectory(), "/tmp/set");
    plat::SlotStore::setDefaultDirectory("");
  }
  testsupport::ScopedEnvironment slots("ZELVO_SLOTS_DIR", std::nullopt);
  EXPECT_EQ(plat::SlotStore::defaultDirectory(), "/tmp/data/shared-slots");
}

}  // namespace
