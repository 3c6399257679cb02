#include "foundation/PendingChanges.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/PropertyList.h"
#include "support/ValuePrinter.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/TempDir.h"

using plat::PendingChanges;
using plat::Value;

namespace fs = std::filesystem;

namespace {

// Keeps `changes` as the store's pending changes of another process, which
// either ends at once or runs on until the test lets it go.
struct OtherProcess {
  OtherProcess(const std::string& store, Value changes)
      : child([store, changes](testsupport::ForkedChild& self) {
          PendingChanges pending(store, "test store");
          if (!pending.keep(changes, "a change")) return 1;
          self.say('k');
          self.awaitGo();
          return 0;
        }) {
    child.go();
    kept = child.awaitWord("the other process keeping its changes").has_value();
  }
  void end() {
    child.go();
    EXPECT_EQ(child.awaitExit(), 0);
  }
  testsupport::ForkedChild child;
  bool kept = false;
};

std::vector<std::string> namesOf(const std::vector<PendingChanges::Left>& left) {
  std::vector<std::string> names;
  for (const PendingChanges::Left& file : left) names.push_back(fs::path(file.path).filename().string());
  return names;
}

}  // namespace

// Only the files of processes that no longer run are merged: a running
// one's may still change, and this process's own is its own to write. Once
// removed in the hold that merged them, they are never merged again.
TEST(PendingChangesTest, OnlyEndedProcessesFilesAreLeftAndEachIsMergedOnce) {
  testsupport::TempDir dir;
  const std::string store = dir / "store.plist";
  OtherProcess ended(store, Value::Array{"ended"});
  OtherProcess running(store, Value::Array{"running"});
  ASSERT_TRUE(ended.kept && running.kept);
  ended.end();
  PendingChanges own(store, "test store");
  ASSERT_TRUE(own.keep(Value::Array{"own"}, "a change"));
  EXPECT_TRUE(fs::exists(own.ownPath()));
  EXPECT_EQ(fs::path(own.ownPath()).filename().string().rfind(".store.plist.", 0), 0u) << own.ownPath();

  const std::vector<PendingChanges::Left> left = own.left();
  ASSERT_EQ(left.size(), 1u) << testing::PrintToString(namesOf(left));
  EXPECT_EQ(left[0].changes, Value(Value::Array{"ended"}));
  PendingChanges::remove(left);
  EXPECT_TRUE(own.left().empty()) << "merged again";

  running.end();
  const std::vector<PendingChanges::Left> later = own.left();
  ASSERT_EQ(later.size(), 1u) << "the running process's file once it ended";
  EXPECT_EQ(later[0].changes, Value(Value::Array{"running"}));

  // A store's own file goes once the store holds its changes; null keeps
  // nothing.
  own.discard();
  EXPECT_FALSE(fs::exists(own.ownPath()));
  ASSERT_TRUE(own.keep(Value(), "nothing"));
  EXPECT_FALSE(fs::exists(own.ownPath()));
}

// A hidden store's files are named after it without a second dot, and
// another store's files in the same folder are not its own.
TEST(PendingChangesTest, FilesOfAnotherStoreBesideItAreNotItsOwn) {
  testsupport::TempDir dir;
  OtherProcess hidden(dir / ".job.plist", Value::Array{"job"});
  OtherProcess longer(dir / ".job.plist.upload", Value::Array{"upload"});
  ASSERT_TRUE(hidden.kept && longer.kept);
  hidden.end();
  longer.end();
  testsupport::writeFile(dir / ".job.plist.lock", "");
  testsupport::writeFile(dir / ".job.plist.x-1.pending", "not a process's name");
  PendingChanges pending(dir / ".job.plist", "test store");
  const std::vector<PendingChanges::Left> left = pending.left();
  ASSERT_EQ(left.size(), 1u) << testing::PrintToString(namesOf(left));
  EXPECT_EQ(left[0].changes, Value(Value::Array{"job"}));
}

// A kept change of a key goes in only where the store still holds the
// value it replaced: a key another run changed since keeps that change.
TEST(PendingChangesTest, AKeyedChangeIsAppliedOnlyWhereTheOldValueStillHolds) {
  struct Case {
    const char* what;
    Value old;    // null: the key was absent
    Value now;    // null: removed
    Value store;  // the store's value of the key now; null: absent
    Value after;  // null: absent
  };
  const Case cases[] = {
      {"a change where unchanged", 440, 445, 440, 445},
      {"a change where another run changed it", 440, 445, 442, 442},
      {"a change where another run removed it", 440, 445, Value(), Value()},
      {"an addition where still absent", Value(), 445, Value(), 445},
      {"an addition where another run added it", Value(), 445, 442, 442},
      {"a removal where unchanged", 440, Value(), 440, Value()},
      {"a removal where another run changed it", 440, Value(), 442, 442},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Value changes;
    PendingChanges::noteChange(changes, "cA4", c.old, c.now);
    Value store = Value::Dictionary{{"other", "kept"}};
    if (!c.store.isNull()) store.set("cA4", c.store);
    const bool changed = PendingChanges::applyWhereUnchanged(store, changes);
    EXPECT_EQ(store["cA4"], c.after);
    EXPECT_EQ(store["other"], Value("kept"));
    EXPECT_EQ(changed, c.store != c.after);
  }
}

// Changing a key again keeps the value it held before the first change,
// and a change back and forth goes in as the last one.
TEST(PendingChangesTest, AKeyChangedTwiceKeepsTheValueBeforeTheFirstChange) {
  Value changes;
  PendingChanges::noteChange(changes, "cA4", 440, 445);
  PendingChanges::noteChange(changes, "cA4", 445, 446);
  PendingChanges::noteChange(changes, "cTemp", Value(), 3);
  PendingChanges::noteChange(changes, "cTemp", 3, Value());
  Value store = Value::Dictionary{{"cA4", 440}};
  PendingChanges::applyWhereUnchanged(store, changes);
  EXPECT_EQ(store, Value(Value::Dictionary{{"cA4", 446}}));
}

// The end runs every writer until each is done, within one bound for all:
// one that never gets its lock takes no other's turn, and the end stops at
// the bound.
TEST(PendingChangesTest, TheEndRunsEveryWriterWithinOneBound) {
  // Writers live as long as the process: each keeps its own state, and all
  // are done once this test is.
  auto quickTries = std::make_shared<int>(0);
  auto slowTries = std::make_shared<int>(0);
  auto stuckDone = std::make_shared<bool>(false);
  plat::addPendingWriter([quickTries](std::chrono::milliseconds bound) {
    EXPECT_EQ(bound.count(), 0) << "a writer waits in its turn";
    return ++*quickTries >= 1;
  });
  plat::addPendingWriter([slowTries](std::chrono::milliseconds) { return ++*slowTries >= 3; });
  plat::addPendingWriter([stuckDone](std::chrono::milliseconds) { return *stuckDone; });
  // Long enough for a few turns on a loaded machine.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(plat::writePendingChanges(start + std::chrono::seconds(1)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(*quickTries, 1);
  EXPECT_EQ(*slowTries, 3);
  *stuckDone = true;
  EXPECT_TRUE(plat::writePendingChanges(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(*quickTries, 2) << "every writer is asked again at each end";
}
