#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/AppDelegate.h"
#include "app/PListUtils.h"
#include "app/settings/KOVTemperament.h"
#include "foundation/PendingChanges.h"
#include "foundation/PropertyList.h"
#include "support/AppTest.h"
#include "sys/FileLock.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/HeldLock.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "ui/UIApplication.h"

namespace {

class KOVTemperamentTest : public AppTest {
 protected:
  plat::Value file() const { return plat::readPropertyList(documentsTable().string()); }
  plat::Value userGroup() const { return file()["Temperament"][0]; }
  // Writes and reloads, as the editor pages do.
  bool save(KOVTemperament& t, int64_t index) {
    const bool ok = t.save(index);
    if (ok) PListUtils::sharedUtils().loadTemperament();
    return ok;
  }
  bool remove(int64_t row) {
    const bool ok = KOVTemperament::remove(PListUtils::getTemperamentAtIndex({0, row}), row).has_value();
    if (ok) PListUtils::sharedUtils().loadTemperament();
    return ok;
  }
};

KOVTemperament named(std::optional<std::string> title, float c1 = 0) {
  KOVTemperament t;
  t.setTitle(std::move(title));
  t.setCent(1, c1);
  return t;
}

}  // namespace

TEST_F(KOVTemperamentTest, StoresReplacesAndRemovesInTheUsersGroupOnly) {
  // A bundle table with an extra key, which the first write drops.
  plat::Value bundled = plat::readPropertyList((bundle_ / "TemperamentTable.plist").string());
  bundled.set("ad", "<p>hello</p>");
  setBundleTable("TemperamentTable", bundled);
  std::filesystem::remove(documentsTable());
  reload();
  const plat::Value before = PListUtils::sharedUtils().data();

  KOVTemperament empty = named("", 1.0f), missing = named(std::nullopt, 2.0f), a = named("A", 3.0f);
  ASSERT_TRUE(save(empty, -1));
  EXPECT_EQ(empty.title(), "Default");
  ASSERT_TRUE(save(missing, 0 + 5));  // past the end appends
  ASSERT_TRUE(save(a, 1));            // within the group replaces in place
  KOVTemperament dup = named("A", 4.0f);
  ASSERT_TRUE(save(dup, -1));  // names need not be unique

  plat::Value group = userGroup();
  ASSERT_EQ(group.size(), 3u);
  EXPECT_EQ(group[0]["Name"].stringValue(), "Default");
  EXPECT_EQ(group[1]["Name"].stringValue(), "A");
  EXPECT_EQ(group[1]["Temp"][0].realValue(), 3.0);
  EXPECT_EQ(group[2]["Temp"][0].realValue(), 4.0);
  ASSERT_EQ(group[0]["Temp"].size(), 12u);  // zeros are written too
  EXPECT_TRUE(group[0]["Temp"][11].isReal());

  const plat::Value written = file();
  EXPECT_EQ(written.size(), 2u);  // "Group" and "Temperament" only
  EXPECT_EQ(written["Group"], before["Group"]);
  for (size_t g = 1; g < before["Temperament"].size(); ++g) {
    EXPECT_EQ(written["Temperament"][g], before["Temperament"][g]) << "group " << g;
  }

  EXPECT_FALSE(remove(3));  // not a row of the user's group: nothing is written
  EXPECT_FALSE(remove(-1));
  EXPECT_EQ(file(), written);
  ASSERT_TRUE(remove(0));
  ASSERT_TRUE(remove(0));
  ASSERT_TRUE(remove(0));
  EXPECT_TRUE(userGroup().isArray());  // the group stays, empty
  EXPECT_EQ(userGroup().size(), 0u);
}

TEST_F(KOVTemperamentTest, AFailedWriteLeavesTheTableAsItWas) {
  // A directory where the file should be: the atomic rename cannot replace it.
  std::filesystem::remove(documentsTable());
  std::filesystem::create_directories(documentsTable());
  KOVTemperament t = named("X");
  EXPECT_FALSE(t.save(-1));
  EXPECT_TRUE(std::filesystem::is_directory(documentsTable()));
  EXPECT_EQ(PListUtils::getTemperaments()[0].size(), 0u);
}

// Another program changed the table since this run loaded it (the writers
// do not reload it, so calling them here plays that program): each change
// starts from the file as it is and names its record by what it is.
TEST_F(KOVTemperamentTest, ChangesStartFromTheFileAsAnotherProgramLeftIt) {
  KOVTemperament a = named("A", 1.0f), b = named("B", 2.0f);
  ASSERT_TRUE(save(a, -1));
  ASSERT_TRUE(save(b, -1));
  const plat::Value recordA = PListUtils::getTemperamentAtIndex({0, 0});
  const plat::Value recordB = PListUtils::getTemperamentAtIndex({0, 1});

  // The other program removes A and adds C.
  ASSERT_EQ(KOVTemperament::remove(recordA, 0), 0);
  KOVTemperament c = named("C", 3.0f);
  ASSERT_TRUE(c.save(-1));

  // This run, still showing [A, B], saves B as edited from row 1: B is
  // replaced where the file holds it, C stays, A does not come back.
  KOVTemperament edited = named("B2", 5.0f);
  ASSERT_TRUE(edited.save(1, recordB));
  plat::Value group = userGroup();
  ASSERT_EQ(group.size(), 2u);
  EXPECT_EQ(group[0]["Name"].stringValue(), "B2");
  EXPECT_EQ(group[1]["Name"].stringValue(), "C");
  // Deleting A, shown at row 0, finds it gone and writes nothing; a record
  // found elsewhere than its row is removed there.
  const plat::Value before = file();
  EXPECT_EQ(KOVTemperament::remove(recordA, 0), std::nullopt);
  EXPECT_EQ(file(), before);
  EXPECT_EQ(KOVTemperament::remove(group[1], 0), 1);
  ASSERT_EQ(userGroup().size(), 1u);
  EXPECT_EQ(userGroup()[0]["Name"].stringValue(), "B2");
}

// Two programs saving at once: while this one is held between its read of
// the table and its write, the other's save waits for the lock, then
// starts from this one's file, so both records stay.
TEST_F(KOVTemperamentTest, ASaveWaitsWhileAnotherProcessChangesTheTable) {
  testsupport::ForkedChild other([](testsupport::ForkedChild& self) {
    KOVTemperament theirs = named("Theirs", 7.0f);
    self.say('s');
    return theirs.save(-1) ? 0 : 1;
  });
  plat::FileLock::setChangePointHookForTesting([&](const std::string&) {
    other.go();
    other.awaitWord("the other process starting its save");
    // Long enough for a save that took no lock to be written by now, well
    // within the time a locked one waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  KOVTemperament ours = named("Ours", 6.0f);
  const bool saved = ours.save(-1);
  plat::FileLock::setChangePointHookForTesting({});
  ASSERT_TRUE(saved);
  EXPECT_EQ(other.awaitExit(), 0);
  const plat::Value group = userGroup();
  ASSERT_EQ(group.size(), 2u);
  EXPECT_EQ(group[0]["Name"].stringValue(), "Ours");
  EXPECT_EQ(group[1]["Name"].stringValue(), "Theirs");
}

// Another process keeps the table's lock past a change's bound while this
// run saves: the save counts, shows in the loaded table at once, and
// reaches the file once the lock is free, at this run's next change or at
// its end (the end's write of every store's kept changes), beside the
// record the other process saved meanwhile.
TEST_F(KOVTemperamentTest, ASaveThatCannotHaveTheLockIsWrittenLaterBesideAnotherProcesssSave) {
  struct Later {
    const char* what;
    std::function<void()> write;
    std::vector<std::string> names;
  };
  const Later cases[] = {
      {"the next change",
       [this] {
         KOVTemperament next = named("Next", 8.0f);
         ASSERT_TRUE(save(next, -1));
       },
       {"Theirs", "Ours", "Next"}},
      {"the program's end",
       [] { EXPECT_TRUE(plat::writePendingChanges(std::chrono::steady_clock::now() + std::chrono::seconds(10))); },
       {"Theirs", "Ours"}},
  };
  for (const Later& later : cases) {
    SCOPED_TRACE(later.what);
    std::filesystem::remove(documentsTable());
    reload();
    testsupport::ForkedChild other([this](testsupport::ForkedChild& self) {
      std::optional<plat::FileLock> lock =
          plat::FileLock::within(documentsTable().string() + ".lock", std::chrono::seconds(10));
      if (!lock) return 1;
      self.say('h');
      if (!self.awaitGo()) return 1;
      lock.reset();
      KOVTemperament theirs = named("Theirs", 7.0f);
      return theirs.save(-1) ? 0 : 1;
    });
    other.go();
    ASSERT_TRUE(other.awaitWord("the other process holding the table's lock"));
    KOVTemperament ours = named("Ours", 6.0f);
    ASSERT_TRUE(save(ours, -1));
    EXPECT_EQ(userGroup().size(), 0u) << "written while another process held the lock";
    ASSERT_EQ(PListUtils::getTemperaments()[0].size(), 1u);
    EXPECT_EQ(PListUtils::getTemperaments()[0][0]["Name"].stringValue(), "Ours");

    other.go();
    EXPECT_EQ(other.awaitExit(), 0);
    later.write();
    std::vector<std::string> names;
    const plat::Value group = userGroup();
    for (const plat::Value& record : group.arrayValue()) names.push_back(record["Name"].stringValue());
    EXPECT_EQ(names, later.names);
  }
}

// A run that saves while another program keeps the table's lock through
// its end leaves the record in a file of its own: the next run, with the
// lock still held, lists it (and a choice of it stays valid); once the lock
// is free, its first load merges it into the table, once.
TEST_F(KOVTemperamentTest, ASaveKeptThroughARunsEndIsListedAndMergedByTheNextRun) {
  testsupport::HeldLock holder(documentsTable().string() + ".lock",
                               {.taking = "the other program holding the table's lock"});
  ASSERT_TRUE(holder.held());
  testsupport::ForkedChild run([](testsupport::ForkedChild&) {
    KOVTemperament kept = named("Kept", 5.0f);
    if (!kept.save(-1)) return 1;
    // The end's write cannot have the lock either.
    return plat::writePendingChanges(std::chrono::steady_clock::now() + std::chrono::milliseconds(100)) ? 2 : 0;
  });
  run.go();
  ASSERT_EQ(run.awaitExit(), 0);
  EXPECT_EQ(userGroup().size(), 0u) << "written while the lock was held";

  reload();
  ASSERT_EQ(PListUtils::getTemperaments()[0].size(), 1u) << "the kept record, listed while the lock is held";
  EXPECT_EQ(PListUtils::getTemperaments()[0][0]["Name"].stringValue(), "Kept");

  ASSERT_TRUE(holder.letGo());
  reload();
  ASSERT_EQ(userGroup().size(), 1u) << "merged by the first load once the lock is free";
  EXPECT_EQ(userGroup()[0]["Name"].stringValue(), "Kept");
  reload();
  EXPECT_EQ(userGroup().size(), 1u) << "merged twice";
  EXPECT_EQ(PListUtils::getTemperaments()[0].size(), 1u);
}

// An edit this run made while another program kept the table's lock gives
// way to a later edit of the same record that program stored meanwhile, as
// an ended run's would; a record added meanwhile still goes in.
TEST_F(KOVTemperamentTest, AnEditThatWaitedGivesWayToALaterEditOfTheSameRecord) {
  KOVTemperament a = named("A", 1.0f);
  ASSERT_TRUE(save(a, -1));
  const plat::Value recordA = PListUtils::getTemperamentAtIndex({0, 0});
  testsupport::ForkedChild holder([this](testsupport::ForkedChild& self) {
    std::optional<plat::FileLock> lock =
        plat::FileLock::within(documentsTable().string() + ".lock", std::chrono::seconds(10));
    if (!lock) return 1;
    self.say('h');
    if (!self.awaitGo()) return 1;
    // Its own edit of A, stored while this run's waits.
    plat::Value table = file();
    plat::Value groups = table["Temperament"];
    groups.mutableArray()[0].mutableArray()[0].set("Name", "Theirs");
    table.set("Temperament", groups);
    return plat::writePropertyList(documentsTable().string(), table) ? 0 : 1;
  });
  holder.go();
  ASSERT_TRUE(holder.awaitWord("the other program holding the table's lock"));
  KOVTemperament ours = named("Ours", 2.0f), added = named("Added", 3.0f);
  ASSERT_TRUE(ours.save(0, recordA));
  ASSERT_TRUE(added.save(-1));
  holder.go();
  ASSERT_EQ(holder.awaitExit(), 0);
  ASSERT_TRUE(KOVTemperament::writePending(std::chrono::seconds(10)));
  std::vector<std::string> names;
  const plat::Value group = userGroup();
  for (const plat::Value& record : group.arrayValue()) names.push_back(record["Name"].stringValue());
  EXPECT_EQ(names, (std::vector<std::string>{"Theirs", "Added"}));
}

// Edits of one record that ended runs kept behind the table's lock go in
// in the order they were made, whatever the order of the runs' names (the
// process ids wrapped around): each replaces the record the one before it
// put in place of the record it opened, so the latest stays.
TEST_F(KOVTemperamentTest, EditsOfEndedRunsGoInInTheOrderMade) {
  KOVTemperament a = named("A", 1.0f);
  ASSERT_TRUE(save(a, -1));
  const plat::Value recordA = PListUtils::getTemperamentAtIndex({0, 0});
  const double t = plat::PendingChanges::wallClockSeconds() - 60;
  const struct {
    const char* instance;
    const char* name;
    double at;
  } edits[] = {{"100000-7", "First", t + 1}, {"99999-7", "Second", t + 2}, {"99998-7", "Third", t + 3}};
  for (const auto& edit : edits) {
    plat::Value record = recordA;
    record.set("Name", edit.name);
    plat::Value entry;
    entry.set("removal", false);
    entry.set("record", record);
    entry.set("original", recordA);
    entry.set("row", 0);
    entry.set("at", edit.at);
    const std::filesystem::path kept = documentsTable().parent_path() / ("." + documentsTable().filename().string() +
                                                                         "." + edit.instance + ".pending");
    ASSERT_TRUE(plat::writePropertyList(kept.string(), plat::Value::Array{entry}));
  }
  reload();
  std::vector<std::string> names;
  const plat::Value group = userGroup();
  for (const plat::Value& record : group.arrayValue()) names.push_back(record["Name"].stringValue());
  EXPECT_EQ(names, std::vector<std::string>{"Third"});
}

// A file beside the table that does not read is removed by the first load
// that can have the table's lock, and said then, once.
TEST_F(KOVTemperamentTest, APendingFileThatDoesNotReadIsSaidOnceAndRemoved) {
  const std::filesystem::path damaged =
      documentsTable().parent_path() / ("." + documentsTable().filename().string() + ".99999-12345.pending");
  testsupport::writeFile(damaged, std::string(300, '\x7f'));
  testsupport::LogCapture log("temperaments");
  reload();
  reload();
  KOVTemperament a = named("A", 1.0f);
  ASSERT_TRUE(save(a, -1));
  EXPECT_FALSE(std::filesystem::exists(damaged));
  ASSERT_EQ(log.lines().size(), 1u) << testing::PrintToString(log.lines());
  EXPECT_NE(log.lines()[0].find("does not read and is removed"), std::string::npos) << log.lines()[0];
}
