#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PendingChanges.h"
#include "foundation/PropertyList.h"
#include "support/ValuePrinter.h"
#include "sys/FileLock.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/LogCapture.h"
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

// Changing a key again replaces what the store held when this run last
// changed it: a change made after another run's goes in over it.
TEST(PendingChangesTest, AKeyChangedAgainReplacesWhatTheStoreHeldAtTheLastChange) {
  Value changes;
  PendingChanges::noteChange(changes, "cA4", 440, 445);
  PendingChanges::noteChange(changes, "cA4", 447, 446);  // another run stored 447 meanwhile
  PendingChanges::noteChange(changes, "cTemp", Value(), 3);
  PendingChanges::noteChange(changes, "cTemp", Value(), Value());
  Value store = Value::Dictionary{{"cA4", 447}};
  PendingChanges::applyWhereUnchanged(store, changes);
  EXPECT_EQ(store, Value(Value::Dictionary{{"cA4", 446}}));
}

namespace {

// A store of records (a list in a property list), which merges the
// pending files the way such a store does: a file that may be merged
// already adds only the records the store lacks.
struct RecordStore {
  explicit RecordStore(std::string path) : path(std::move(path)), pending(this->path, "test store") {}

  Value::Array records() const {
    const Value read = plat::readPropertyList(path);
    return read.isArray() ? read.arrayValue() : Value::Array{};
  }
  // One hold: claims, merges, writes, removes.
  bool merge() {
    const std::optional<plat::FileLock> lock = plat::FileLock::within(path + ".lock", std::chrono::seconds(10));
    if (!lock) return false;
    const std::vector<PendingChanges::Left> files = pending.claim();
    Value::Array stored = records();
    for (const PendingChanges::Left& file : files) {
      for (const Value& record : file.changes.arrayValue()) {
        if (!file.mayBeMerged || std::find(stored.begin(), stored.end(), record) == stored.end()) {
          stored.push_back(record);
        }
      }
    }
    if (!plat::writePropertyList(path, Value(stored))) return false;
    PendingChanges::remove(files);
    return true;
  }

  std::string path;
  PendingChanges pending;
};

std::vector<std::string> filesBeside(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A merging run killed after it claimed an ended run's file, before or
// after the store's write, leaves it to the next hold, which merges each
// record once and removes the file; a run still merging keeps its claim.
TEST(PendingChangesTest, AFileWhoseMergerWasKilledIsMergedOnceByTheNextHold) {
  struct Case {
    const char* what;
    bool written;  // the killed merger wrote the store before it ended
  };
  for (const Case c : {Case{"killed between the store's write and the removal", true},
                       Case{"killed after claiming, before the write", false}}) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string path = dir / "records.plist";
    ASSERT_TRUE(plat::writePropertyList(path, Value(Value::Array{"stored"})));
    OtherProcess ended(path, Value::Array{"launch", "event"});
    ASSERT_TRUE(ended.kept);
    ended.end();

    testsupport::ForkedChild merger([&](testsupport::ForkedChild&) {
      RecordStore store(path);
      if (!c.written) {
        const std::optional<plat::FileLock> lock = plat::FileLock::within(path + ".lock", std::chrono::seconds(10));
        return store.pending.claim().size() == 1 ? 3 : 1;
      }
      PendingChanges::setBeforeRemoveHook([] { ::_exit(3); });
      store.merge();
      return 1;
    });
    merger.go();
    ASSERT_EQ(merger.awaitExit(), 3) << "the merger ended at the hook";
    EXPECT_EQ(RecordStore(path).records().size(), c.written ? 3u : 1u);

    RecordStore next(path);
    EXPECT_EQ(next.pending.left().size(), 1u) << "laid over reads until merged";
    ASSERT_TRUE(next.merge());
    EXPECT_EQ(next.records(), (Value::Array{"stored", "launch", "event"}));
    EXPECT_EQ(filesBeside(dir.path()), (std::vector<std::string>{"records.plist", "records.plist.lock"}));
    ASSERT_TRUE(next.merge());
    EXPECT_EQ(next.records().size(), 3u) << "merged again";
  }
}

// A claim is the claimer's while it runs: another hold meanwhile leaves
// it, and a write that failed brings it back at the claimer's next hold,
// as not yet merged.
TEST(PendingChangesTest, AClaimIsTheClaimersWhileItRuns) {
  testsupport::TempDir dir;
  const std::string path = dir / "records.plist";
  OtherProcess ended(path, Value::Array{"launch"});
  ASSERT_TRUE(ended.kept);
  ended.end();
  PendingChanges own(path, "test store");
  const std::vector<PendingChanges::Left> claimed = own.claim();
  ASSERT_EQ(claimed.size(), 1u);
  EXPECT_FALSE(claimed[0].mayBeMerged);

  testsupport::ForkedChild other([&](testsupport::ForkedChild&) {
    PendingChanges pending(path, "test store");
    return pending.claim().empty() && pending.left().size() == 1 ? 0 : 1;
  });
  other.go();
  EXPECT_EQ(other.awaitExit(), 0) << "another run took a live run's claim, or did not lay it over its reads";

  const std::vector<PendingChanges::Left> again = own.claim();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].path, claimed[0].path);
  EXPECT_EQ(again[0].changes, Value(Value::Array{"launch"}));
  EXPECT_FALSE(again[0].mayBeMerged);
  PendingChanges::remove(again);
  EXPECT_TRUE(own.left().empty());
}

// A file that does not read is removed by the hold that claims it and
// said then, once; reading the files beside the store says nothing.
TEST(PendingChangesTest, AFileThatDoesNotReadIsSaidOnceAndRemovedByTheClaim) {
  testsupport::TempDir dir;
  const std::string path = dir / "records.plist";
  const fs::path damaged = dir / ".records.plist.99999-1.pending";
  testsupport::writeFile(damaged, std::string(300, '\x7f'));
  PendingChanges pending(path, "test store");
  testsupport::LogCapture log("test store");
  EXPECT_EQ(pending.left().size(), 1u);
  EXPECT_EQ(pending.left().size(), 1u);
  EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
  EXPECT_TRUE(fs::exists(damaged));
  EXPECT_TRUE(pending.claim().empty());
  EXPECT_TRUE(pending.claim().empty());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find(damaged.filename().string() + " does not read and is removed"), std::string::npos)
      << log.lines()[0];
  EXPECT_EQ(filesBeside(dir.path()), std::vector<std::string>{});
}

// A kept change says why the store was not written: another program's
// lock, or what the write met; each cause once in a row.
TEST(PendingChangesTest, AKeptChangeSaysWhyTheStoreWasNotWritten) {
  testsupport::TempDir dir;
  PendingChanges pending(dir / "records.plist", "test store");
  testsupport::LogCapture log("test store");
  ASSERT_TRUE(pending.keep(Value::Array{"a"}, "a record"));
  ASSERT_TRUE(pending.keep(Value::Array{"a", "b"}, "a record"));
  ASSERT_TRUE(pending.keep(Value::Array{"a", "b", "c"}, "a record", nullptr, "No space left on device"));
  ASSERT_TRUE(pending.keep(Value::Array{"a", "b", "c", "d"}, "a record", nullptr, "No space left on device"));
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("another program holds the lock"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("cannot be written: No space left on device; a record waits in"), std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[1].find("lock"), std::string::npos) << lines[1];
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
