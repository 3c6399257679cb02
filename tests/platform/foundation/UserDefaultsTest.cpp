#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/PendingChanges.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"
#include "foundation/UserDefaults.h"
#include "support/ValuePrinter.h"
#include "sys/FileLock.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/HeldLock.h"
#include "testsupport/TempDir.h"

using plat::UserDefaults;
using plat::Value;
using testsupport::TempDir;

namespace fs = std::filesystem;

TEST(UserDefaultsTest, TypedGettersAndSetters) {
  TempDir dir;
  UserDefaults defaults(dir / "prefs.plist");
  EXPECT_TRUE(defaults.objectForKey("cA4").isNull());
  EXPECT_EQ(defaults.integerForKey("cWave"), 0);
  EXPECT_FALSE(defaults.boolForKey("cShowFreq"));
  EXPECT_EQ(defaults.floatForKey("cA4"), 0.0f);
  EXPECT_EQ(defaults.stringForKey("name"), "");
  EXPECT_TRUE(defaults.dictionaryForKey("cTiles").isNull());
  EXPECT_TRUE(defaults.arrayForKey("list").isNull());

  defaults.setFloat(442.5f, "cA4");
  defaults.setInteger(3, "cWave");
  defaults.setBool(true, "cShowFreq");
  defaults.setDouble(0.125, "ratio");
  defaults.setString("Zelvo", "name");
  defaults.setObject(Value::Dictionary{{"sec", 0}, {"row", 2}}, "cTiles");
  defaults.setObject(Value::Array{1, 2}, "list");

  EXPECT_EQ(defaults.floatForKey("cA4"), 442.5f);
  EXPECT_EQ(defaults.integerForKey("cA4"), 442);
  EXPECT_EQ(defaults.integerForKey("cWave"), 3);
  EXPECT_EQ(defaults.floatForKey("cWave"), 3.0f);
  EXPECT_TRUE(defaults.boolForKey("cShowFreq"));
  EXPECT_EQ(defaults.doubleForKey("ratio"), 0.125);
  EXPECT_EQ(defaults.stringForKey("name"), "Zelvo");
  EXPECT_EQ(defaults.dictionaryForKey("cTiles")["row"].integerValue(), 2);
  EXPECT_EQ(defaults.arrayForKey("list").size(), 2u);
  // Another type reads as absent through the typed getters.
  EXPECT_EQ(defaults.integerForKey("name"), 0);
  EXPECT_TRUE(defaults.dictionaryForKey("list").isNull());
  EXPECT_EQ(defaults.stringForKey("cWave"), "");

  // Null removes; a value holding a null is refused and the old one kept.
  defaults.setObject(nullptr, "cWave");
  EXPECT_TRUE(defaults.objectForKey("cWave").isNull());
  testing::internal::CaptureStderr();
  defaults.setObject(Value::Array{1, nullptr}, "list");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("list"), std::string::npos);
  EXPECT_EQ(defaults.arrayForKey("list").size(), 2u);
  defaults.removeObjectForKey("name");
  EXPECT_TRUE(defaults.objectForKey("name").isNull());
  EXPECT_TRUE(defaults.synchronize());

  // Everything is already on disk.
  const Value onDisk = plat::readPropertyList(dir / "prefs.plist");
  EXPECT_EQ(onDisk, defaults.dictionaryRepresentation());
  EXPECT_EQ(UserDefaults(dir / "prefs.plist").floatForKey("cA4"), 442.5f);
}

TEST(UserDefaultsTest, DamagedFileIsMovedAsideAndNeverOverwritten) {
  TempDir dir;
  const std::string path = dir / "prefs.plist";
  // Nesting that deep would exhaust the stack of a reader that recursed.
  std::string deep = "<plist>";
  for (int i = 0; i < 50000; ++i) deep += "<array>";
  for (int i = 0; i < 50000; ++i) deep += "</array>";
  deep += "</plist>";
  for (const std::string& damage :
       {std::string("garbage"), std::string("<plist><array><string>not a dictionary</string></array></plist>"), deep}) {
    testsupport::writeFile(path, damage);
    testing::internal::CaptureStderr();
    UserDefaults defaults(path);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("moved aside"), std::string::npos);
    EXPECT_EQ(defaults.dictionaryRepresentation().size(), 0u);
    defaults.setInteger(1, "fresh");
  }
  EXPECT_EQ(testsupport::readFile(dir / "prefs.plist.damaged"), "garbage");
  EXPECT_EQ(testsupport::readFile(dir / "prefs.plist.damaged-2"),
            "<plist><array><string>not a dictionary</string></array></plist>");
  EXPECT_EQ(testsupport::readFile(dir / "prefs.plist.damaged-3"), deep);
  EXPECT_EQ(UserDefaults(path).integerForKey("fresh"), 1);
}

TEST(UserDefaultsTest, AFileLargerThanTheLimitIsMovedAsideUnread) {
  TempDir dir;
  const std::string path = dir / "prefs.plist";
  const std::string head = "<plist><dict><key>version</key><string>1</string><key>filler</key><string>";
  const std::string tail = "</string></dict></plist>";
  for (const uintmax_t size : {UserDefaults::kMaxFileBytes, UserDefaults::kMaxFileBytes + 1}) {
    SCOPED_TRACE(size);
    testsupport::writeFile(path, head + std::string(size - head.size() - tail.size(), 'x') + tail);
    testing::internal::CaptureStderr();
    UserDefaults defaults(path);
    const std::string log = testing::internal::GetCapturedStderr();
    const bool refused = size > UserDefaults::kMaxFileBytes;
    EXPECT_EQ(defaults.stringForKey("version"), refused ? "" : "1");
    EXPECT_EQ(log.find("larger than 8 MB; moved aside") != std::string::npos, refused) << log;
    EXPECT_EQ(fs::exists(dir / "prefs.plist.damaged"), refused);
    if (refused) {
      EXPECT_EQ(fs::file_size(dir / "prefs.plist.damaged"), size);
    }
  }
}

TEST(UserDefaultsTest, ABatchWritesItsChangesOnceWhenItEnds) {
  TempDir dir;
  const std::string path = dir / "prefs.plist";
  UserDefaults defaults(path);
  defaults.setInteger(1, "before");
  const std::string before = testsupport::readFile(path);
  {
    UserDefaults::Batch outer(defaults);
    for (int i = 0; i < 20; ++i) defaults.setInteger(i, "key" + std::to_string(i));
    {
      UserDefaults::Batch inner(defaults);
      defaults.setBool(true, "inner");
    }
    defaults.removeObjectForKey("before");
    // Read back at once, on disk only when the outer batch ends.
    EXPECT_EQ(defaults.integerForKey("key19"), 19);
    EXPECT_TRUE(defaults.objectForKey("before").isNull());
    EXPECT_EQ(testsupport::readFile(path), before);
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(testsupport::readFile(path), before);
  }
  EXPECT_EQ(plat::readPropertyList(path), defaults.dictionaryRepresentation());
  EXPECT_EQ(defaults.dictionaryRepresentation().size(), 21u);
  // After it each change is written through again.
  defaults.setInteger(2, "after");
  EXPECT_EQ(plat::readPropertyList(path)["after"].integerValue(), 2);
  // A batch without changes writes nothing.
  fs::remove(path);
  { UserDefaults::Batch idle(defaults); }
  EXPECT_FALSE(fs::exists(path));
}

namespace {

// The second process of CrossProcess is this test program started again
// with kChildRole set: before any test runs it reads what the first process
// wrote, adds its own write and answers through its exit status.
constexpr const char* kChildRole = "ZELVO_DEFAULTS_TEST_CHILD";

int childMain() {
  UserDefaults& defaults = UserDefaults::standardUserDefaults();
  if (defaults.path() != std::string(getenv("ZELVO_HOME")) + "/Library/Preferences/com.quorvel.zelvo.plist") return 2;
  if (defaults.floatForKey("cA4") != 415.0f) return 3;
  if (defaults.dictionaryForKey("cTemperament")["row"].integerValue() != 4) return 4;
  defaults.setInteger(defaults.integerForKey("launches") + 1, "launches");
  defaults.setString("child", "lastWriter");
  return 0;
}

[[maybe_unused]] const bool gChild = [] {
  if (getenv(kChildRole) != nullptr) std::exit(childMain());
  return false;
}();

int runChild(const std::string& home) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv(kChildRole, "1", 1);
    setenv("ZELVO_HOME", home.c_str(), 1);
    execl("/proc/self/exe", "child", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(UserDefaultsTest, WritesOfOneProcessAreReadByTheNext) {
  TempDir dir;
  plat::Bundle::setMainBundlePath("");
  plat::setHomeDirectory(dir.path());
  UserDefaults::resetStandardUserDefaults();
  UserDefaults& defaults = UserDefaults::standardUserDefaults();
  defaults.setFloat(415.0f, "cA4");
  defaults.setObject(Value::Dictionary{{"sec", 1}, {"row", 4}}, "cTemperament");
  defaults.setInteger(1, "launches");

  ASSERT_EQ(runChild(dir.path()), 0);

  UserDefaults::resetStandardUserDefaults();
  EXPECT_EQ(defaults.integerForKey("launches"), 2);
  EXPECT_EQ(defaults.stringForKey("lastWriter"), "child");
  EXPECT_EQ(defaults.floatForKey("cA4"), 415.0f);
  plat::setHomeDirectory("");
}

// Two programs on one file, each starting from what it read at its start:
// a write stores only the writer's own changes into the file as it is, and a
// read takes in what the other stored.
TEST(UserDefaultsTest, ProgramsSharingTheFileKeepEachOthersChanges) {
  TempDir dir;
  const std::string path = dir / "prefs.plist";
  {
    UserDefaults first(path);
    first.setFloat(440.0f, "cA4");
    first.setInteger(1, "gone");
  }
  UserDefaults window(path), option(path);
  option.setFloat(445.0f, "cA4");
  option.removeObjectForKey("gone");
  // The window changes another key without reading A4 first.
  window.setBool(true, "flats");
  Value file = plat::readPropertyList(path);
  EXPECT_EQ(file["cA4"].realValue(), 445.0);
  EXPECT_TRUE(file["gone"].isNull());
  EXPECT_TRUE(file["flats"].boolValue());
  EXPECT_EQ(window.floatForKey("cA4"), 445.0f);
  EXPECT_TRUE(window.objectForKey("gone").isNull());

  // Changes held in a batch go in the same way; a key both changed keeps
  // the later write, and the unwritten change reads on top meanwhile.
  {
    UserDefaults::Batch batch(window);
    window.setInteger(1, "both");
    option.setInteger(2, "both");
    option.setInteger(7, "optionOnly");
    EXPECT_EQ(window.integerForKey("both"), 1);
    EXPECT_EQ(window.integerForKey("optionOnly"), 7);
  }
  file = plat::readPropertyList(path);
  EXPECT_EQ(file["both"].integerValue(), 1);
  EXPECT_EQ(file["optionOnly"].integerValue(), 7);
  EXPECT_EQ(file["cA4"].realValue(), 445.0);
  EXPECT_EQ(option.integerForKey("both"), 1);
}

// A second process's change made while the first holds the file's lock
// between its read and its write neither waits without bound nor goes in
// unlocked: it stays pending, and its next write merges it into the first
// one's file.
TEST(UserDefaultsTest, AChangeWaitsForTheLockOfAnotherProcessWithinItsBound) {
  TempDir dir;
  const std::string path = dir / "prefs.plist";
  UserDefaults(path).setFloat(440.0f, "cA4");
  testsupport::ForkedChild option([&](testsupport::ForkedChild& self) {
    UserDefaults other(path);
    other.setFloat(445.0f, "cA4");
    const bool written = other.synchronize();
    // Not in the file while the parent holds the lock.
    self.say(!written && plat::readPropertyList(path)["cA4"].realValue() == 440.0 ? 'p' : 'w');
    return other.synchronize(std::chrono::seconds(10)) ? 0 : 4;
  });
  std::optional<char> said;
  plat::FileLock::setChangePointHookForTesting([&](const std::string& lockPath) {
    EXPECT_EQ(lockPath, path + ".lock");
    option.go();
    said = option.awaitWord("the other process's change returning");
  });
  UserDefaults window(path);
  window.setBool(true, "flats");
  plat::FileLock::setChangePointHookForTesting({});
  EXPECT_EQ(said, 'p') << "the other process wrote while the lock was held";
  EXPECT_EQ(option.awaitExit(), 0);
  const Value file = plat::readPropertyList(path);
  EXPECT_EQ(file["cA4"].realValue(), 445.0);
  EXPECT_TRUE(file["flats"].boolValue());
}

// A run whose changes another program's lock keeps from the file through
// its end leaves them in a file of its own: the next run lays them over
// what it reads while the lock is still held, and once it is free merges
// them at its start, once, only where the file still holds the value each
// replaced (a key another run changed since keeps that change).
TEST(UserDefaultsTest, ChangesKeptThroughARunsEndAreMergedByTheNextRunWhereUnchanged) {
  TempDir dir;
  const std::string path = dir / "prefs.plist";
  {
    UserDefaults first(path);
    first.setFloat(440.0f, "cA4");
    first.setInteger(1, "cTemp");
    first.setInteger(1, "gone");
  }
  testsupport::ForkedChild holder([&](testsupport::ForkedChild& self) {
    std::optional<plat::FileLock> lock = plat::FileLock::within(path + ".lock", std::chrono::seconds(10));
    if (!lock) return 1;
    self.say('h');
    if (!self.awaitGo()) return 1;
    // Holding the lock, another run changes one key the held run changed.
    Value file = plat::readPropertyList(path);
    file.set("cTemp", 7);
    return plat::writePropertyList(path, file) ? 0 : 1;
  });
  holder.go();
  ASSERT_TRUE(holder.awaitWord("the other program holding the lock"));
  testsupport::ForkedChild held([&](testsupport::ForkedChild&) {
    UserDefaults run(path);
    run.setFloat(445.0f, "cA4");
    run.setInteger(2, "cTemp");
    run.removeObjectForKey("gone");
    // The end's write cannot have the lock either; kept is not lost.
    return !run.synchronize(std::chrono::milliseconds(50)) && run.writeFailure().empty() ? 0 : 1;
  });
  held.go();
  ASSERT_EQ(held.awaitExit(), 0);
  EXPECT_EQ(plat::readPropertyList(path)["cA4"].realValue(), 440.0) << "written while the lock was held";
  {
    UserDefaults whileHeld(path);
    EXPECT_EQ(whileHeld.floatForKey("cA4"), 445.0f) << "laid over the file while the lock is held";
    EXPECT_TRUE(whileHeld.objectForKey("gone").isNull());
  }
  holder.go();
  ASSERT_EQ(holder.awaitExit(), 0);
  UserDefaults next(path);
  const Value file = plat::readPropertyList(path);
  EXPECT_EQ(file["cA4"].realValue(), 445.0) << "merged at the start";
  EXPECT_EQ(file["cTemp"].integerValue(), 7) << "another run's later change";
  EXPECT_TRUE(file["gone"].isNull());
  next.setFloat(446.0f, "cA4");
  UserDefaults after(path);
  EXPECT_EQ(after.floatForKey("cA4"), 446.0f) << "merged again over a later change";
  size_t pending = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) pending += entry.path().extension() == ".pending";
  EXPECT_EQ(pending, 0u) << "a pending file left after its merge";
}

// A run's own change that waited behind another program's lock gives way
// to a change another run stored since, as an ended run's would; a change
// this run made after that one still goes in.
TEST(UserDefaultsTest, ARunsOwnKeptChangeGivesWayToALaterOneOfAnotherRun) {
  TempDir dir;
  const std::string path = dir / "prefs.plist";
  {
    UserDefaults first(path);
    first.setFloat(440.0f, "cA4");
    first.setInteger(1, "cTemp");
  }
  testsupport::ForkedChild holder([&](testsupport::ForkedChild& self) {
    std::optional<plat::FileLock> lock = plat::FileLock::within(path + ".lock", std::chrono::seconds(10));
    if (!lock) return 1;
    self.say('h');
    if (!self.awaitGo()) return 1;
    // Another run's changes, stored while this one's wait.
    Value file = plat::readPropertyList(path);
    file.set("cA4", 447.0);
    file.set("cTemp", 7);
    if (!plat::writePropertyList(path, file)) return 1;
    self.say('w');
    return self.awaitGo() ? 0 : 1;
  });
  holder.go();
  ASSERT_TRUE(holder.awaitWord("the other program holding the lock"));
  UserDefaults run(path);
  run.setFloat(445.0f, "cA4");
  run.setInteger(2, "cTemp");
  holder.go();
  ASSERT_TRUE(holder.awaitWord("the other run's changes stored"));
  EXPECT_EQ(run.floatForKey("cA4"), 445.0f) << "this run's own change laid over its reads";
  run.setInteger(3, "cTemp");  // after the other run's 7
  holder.go();
  ASSERT_EQ(holder.awaitExit(), 0);
  ASSERT_TRUE(run.synchronize(std::chrono::seconds(10))) << run.writeFailure();
  const Value file = plat::readPropertyList(path);
  EXPECT_EQ(file["cA4"].realValue(), 447.0) << "the held-up change overwrote a later one";
  EXPECT_EQ(file["cTemp"].integerValue(), 3) << "this run's change after the other run's";
  EXPECT_EQ(run.floatForKey("cA4"), 447.0f);
}

// A lock that cannot be had at all (here a folder where the lock file
// belongs) keeps no change from the file, and the run says once that
// programs sharing the home may overwrite each other.
TEST(UserDefaultsTest, ALockThatCannotBeHadKeepsNoChangeFromTheFileAndIsSaidOnce) {
  TempDir dir;
  const std::string path = dir / "prefs.plist";
  fs::create_directories(path + ".lock");
  std::vector<std::string> lines;
  const plat::SystemLogHandler previous =
      plat::setSystemLogHandler([&](std::string_view line) { lines.emplace_back(line); });
  UserDefaults defaults(path);
  defaults.setFloat(445.0f, "cA4");
  defaults.setFloat(446.0f, "cA4");
  plat::setSystemLogHandler(previous);
  EXPECT_EQ(plat::readPropertyList(path)["cA4"].realValue(), 446.0);
  EXPECT_TRUE(defaults.writeFailure().empty()) << defaults.writeFailure();
  size_t said = 0;
  for (const std::string& line : lines) said += line.find("may overwrite each other") != std::string::npos;
  EXPECT_EQ(said, 1u) << testing::PrintToString(lines);
}

// Defaults a run decided on the file as it read it (a first start's, a
// value put back in range) go in only where the file, at the write, still
// holds what the run read: an option another program stored meanwhile
// stays, and the run reads it. A run alone stores them all, over a value
// it read as well as where it found none; its own choices go in as ever.
TEST(UserDefaultsTest, ADefaultGoesInOnlyWhereTheFileStillHoldsWhatTheRunRead) {
  for (const bool alone : {true, false}) {
    SCOPED_TRACE(alone ? "alone" : "beside another program");
    TempDir dir;
    const std::string path = dir / "prefs.plist";
    {
      UserDefaults before(path);
      before.setInteger(1, "cNotation");
      before.setDouble(std::nan(""), "cBroken");  // put back in range: nan is the value read
    }
    UserDefaults run(path), other(path);
    {
      UserDefaults::Batch startup(run);
      {
        UserDefaults::AsDefaults decided(run);
        run.setFloat(440.0f, "cA4");
        run.setInteger(0, "cNotation");
        run.setInteger(0, "cWave");
        run.setInteger(0, "cTransposition");
        run.setFloat(440.0f, "cBroken");
      }
      run.setInteger(3, "cTiles");           // the run's own option
      run.setInteger(5, "cTransposition");  // chosen over its own default
      {
        UserDefaults::AsDefaults again(run);
        run.setFloat(441.0f, "cA4");  // decided again on what the first decision read
      }
      if (!alone) {
        other.setFloat(445.0f, "cA4");
        other.setInteger(2, "cNotation");
        other.setInteger(7, "cTransposition");
        EXPECT_EQ(run.floatForKey("cA4"), 445.0f) << "the other program's option reads at once";
      }
    }
    const Value file = plat::readPropertyList(path);
    EXPECT_EQ(file["cA4"].realValue(), alone ? 441.0 : 445.0);
    EXPECT_EQ(file["cNotation"].integerValue(), alone ? 0 : 2);
    EXPECT_EQ(file["cWave"], Value(0));
    EXPECT_EQ(file["cBroken"], Value(440.0));
    EXPECT_EQ(file["cTiles"], Value(3));
    EXPECT_EQ(file["cTransposition"], Value(5)) << "the run's own choice, written after the other's";
    EXPECT_EQ(run.dictionaryRepresentation(), file);
  }
}

namespace {

// Writes the keyed changes a run that ended long ago (`instance`) kept
// beside the settings at `path`.
void leaveEndedRunsChanges(const std::string& path, const std::string& instance, const Value& changes) {
  const fs::path file = fs::path(path).parent_path() / ("." + fs::path(path).filename().string() + "." + instance + ".pending");
  ASSERT_TRUE(plat::writePropertyList(file.string(), changes, nullptr, plat::WriteDurability::Unsynced)) << file;
}

Value keyedChange(const char* key, const Value& old, const Value& now, double at,
                  plat::PendingChanges::Kind kind = plat::PendingChanges::Kind::Choice) {
  Value changes;
  plat::PendingChanges::noteChange(changes, key, old, now, kind, at);
  return changes;
}

}  // namespace

// Changes held up behind other programs' locks go in in the order they
// were made, whatever the order of their runs' names: the latest stays, a
// chain ends at its last link, a value the file got after them stays, and
// a held-up default never goes over a held-up choice. The files' names
// sort as text in another order than the changes were made (process ids
// that wrapped around).
TEST(UserDefaultsTest, HeldUpChangesGoInInTheOrderTheyWereMade) {
  using Kind = plat::PendingChanges::Kind;
  const double t = plat::PendingChanges::wallClockSeconds() - 60;
  struct Left {
    const char* instance;
    Value changes;
  };
  struct Case {
    const char* what;
    Value file;               // the file's cA4 when they are merged; null: absent
    std::vector<Left> left;   // ended runs' files
    Value ownKept;            // the merging run's own change, kept behind a lock; null: none
    Value after;
  };
  const Case cases[] = {
      {"the latest of three ended runs'", 440.0,
       {{"100000-7", keyedChange("cA4", 440.0, 441.0, t + 1)},
        {"99999-7", keyedChange("cA4", 440.0, 442.0, t + 2)},
        {"99998-7", keyedChange("cA4", 440.0, 443.0, t + 3)}},
       Value(), 443.0},
      {"a value the file got after them", 450.0,
       {{"100000-7", keyedChange("cA4", 440.0, 441.0, t + 1)},
        {"99999-7", keyedChange("cA4", 440.0, 442.0, t + 2)},
        {"99998-7", keyedChange("cA4", 440.0, 443.0, t + 3)}},
       Value(), 450.0},
      {"the merging run's own kept change, the latest", 440.0,
       {{"100000-7", keyedChange("cA4", 440.0, 441.0, t + 1)}, {"99999-7", keyedChange("cA4", 440.0, 442.0, t + 2)}},
       443.0, 443.0},
      {"a chain: 442 made by a run that read 441's file", 440.0,
       {{"100000-7", keyedChange("cA4", 441.0, 442.0, t + 2)}, {"99999-7", keyedChange("cA4", 440.0, 441.0, t + 1)}},
       Value(), 442.0},
      {"a first start's default made after a choice", Value(),
       {{"100000-7", keyedChange("cA4", Value(), 440.0, t + 2, Kind::Default)},
        {"99999-7", keyedChange("cA4", Value(), 445.0, t + 1)}},
       Value(), 445.0},
      {"a choice made after a default", Value(),
       {{"100000-7", keyedChange("cA4", Value(), 445.0, t + 2)},
        {"99999-7", keyedChange("cA4", Value(), 440.0, t + 1, Kind::Default)}},
       Value(), 445.0},
      {"an earlier version's untimed change goes first", 440.0,
       {{"100000-7", keyedChange("cA4", 440.0, 443.0, t + 1)},
        {"99999-7", Value::Dictionary{{"cA4", Value::Dictionary{{"old", 440.0}, {"new", 441.0}}}}}},
       Value(), 443.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "prefs.plist";
    Value start = Value::Dictionary{{"other", "kept"}};
    if (!c.file.isNull()) start.set("cA4", c.file);
    ASSERT_TRUE(plat::writePropertyList(path, start));
    if (c.ownKept.isNull()) {
      for (const Left& file : c.left) leaveEndedRunsChanges(path, file.instance, file.changes);
      UserDefaults next(path);  // merges them as it opens the file
    } else {
      // The run read 440 before the others' changes were kept.
      testsupport::HeldLock holder(path + ".lock");
      ASSERT_TRUE(holder.held());
      UserDefaults run(path);
      for (const Left& file : c.left) leaveEndedRunsChanges(path, file.instance, file.changes);
      run.setObject(c.ownKept, "cA4");
      ASSERT_TRUE(holder.letGo());
      ASSERT_TRUE(run.synchronize(std::chrono::seconds(10))) << run.writeFailure();
    }
    const Value file = plat::readPropertyList(path);
    EXPECT_EQ(file["cA4"], c.after);
    EXPECT_EQ(file["other"], Value("kept"));
  }
}
