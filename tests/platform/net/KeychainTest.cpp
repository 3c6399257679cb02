#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Home.h"
#include "foundation/PendingChanges.h"
#include "foundation/PropertyList.h"
#include "net/Keychain.h"
#include "sys/FileLock.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

namespace {

using plat::KeychainData;

class Keychain : public ::testing::Test {
 protected:
  Keychain() { plat::setHomeDirectory(dir_.path()); }
  ~Keychain() override { plat::setHomeDirectory(""); }
  testsupport::TempDir dir_;
};

TEST_F(Keychain, ItemsPerServiceAndAccount) {
  const KeychainData one{1}, two{2};
  KeychainData out;
  EXPECT_EQ(plat::keychainFindGenericPassword("svc", "a", &out), plat::kKeychainItemNotFound);
  EXPECT_EQ(plat::keychainUpdateGenericPassword("svc", "a", one), plat::kKeychainItemNotFound);
  EXPECT_EQ(plat::keychainDeleteGenericPassword("svc", "a"), plat::kKeychainItemNotFound);
  EXPECT_EQ(plat::keychainAddGenericPassword("", "a", one), plat::kKeychainParam);

  EXPECT_EQ(plat::keychainAddGenericPassword("svc", "a", one), plat::kKeychainSuccess);
  EXPECT_EQ(plat::keychainAddGenericPassword("svc", "a", two), plat::kKeychainDuplicateItem);
  EXPECT_EQ(plat::keychainAddGenericPassword("svc", "b", two), plat::kKeychainSuccess);
  EXPECT_EQ(plat::keychainAddGenericPassword("svc/other", "a", two), plat::kKeychainSuccess);
  ASSERT_EQ(plat::keychainFindGenericPassword("svc", "a", &out), plat::kKeychainSuccess);
  EXPECT_EQ(out, one);
  EXPECT_EQ(plat::keychainUpdateGenericPassword("svc", "a", two), plat::kKeychainSuccess);
  plat::keychainFindGenericPassword("svc", "a", &out);
  EXPECT_EQ(out, two);

  // An empty account stands for every item of the service.
  EXPECT_EQ(plat::keychainDeleteGenericPassword("svc", ""), plat::kKeychainSuccess);
  EXPECT_EQ(plat::keychainFindGenericPassword("svc", "b", &out), plat::kKeychainItemNotFound);
  EXPECT_EQ(plat::keychainFindGenericPassword("svc/other", "a", &out), plat::kKeychainSuccess);
}

TEST_F(Keychain, DamagedFileIsMovedAsideAndTheServiceStartsEmpty) {
  const std::string path = plat::keychainFilePath("svc");
  // Bytes that are no property list, and a property list that holds no items.
  for (const std::string& damaged :
       {std::string("not a property list"),
        std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string></plist>")}) {
    SCOPED_TRACE(damaged);
    testsupport::writeFile(path, damaged);
    KeychainData out;
    EXPECT_EQ(plat::keychainFindGenericPassword("svc", "a", &out), plat::kKeychainItemNotFound);
    EXPECT_EQ(plat::keychainAddGenericPassword("svc", "a", KeychainData{7}), plat::kKeychainSuccess);
    ASSERT_EQ(plat::keychainFindGenericPassword("svc", "a", &out), plat::kKeychainSuccess);
    EXPECT_EQ(out, KeychainData{7});
    EXPECT_EQ(plat::keychainDeleteGenericPassword("svc", "a"), plat::kKeychainSuccess);
  }
  EXPECT_EQ(testsupport::readFile(path + ".damaged"), "not a property list");
  EXPECT_NE(testsupport::readFile(path + ".damaged-2").find("<string>x</string>"), std::string::npos);
}

// The add of `account` to "svc" while the service's file exists but cannot
// be read: as root (who reads everything) from a child that becomes nobody,
// otherwise with the file's permissions taken away.
int32_t addWithUnreadableFile(const std::string& home, const std::string& account) {
  const std::string path = plat::keychainFilePath("svc");
  if (::geteuid() != 0) {
    ::chmod(path.c_str(), 0);
    const int32_t status = plat::keychainAddGenericPassword("svc", account, KeychainData{9});
    ::chmod(path.c_str(), 0600);
    return status;
  }
  constexpr uid_t kNobody = 65534;
  // Nobody may change everything in the home but the root-owned file.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    if (entry.path() != path && ::chown(entry.path().c_str(), kNobody, kNobody) != 0) return -1;
  }
  if (::chown(home.c_str(), kNobody, kNobody) != 0) return -1;
  int channel[2];
  if (::pipe(channel) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    int32_t status = -1;
    if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
      status = plat::keychainAddGenericPassword("svc", account, KeychainData{9});
    }
    const bool told = ::write(channel[1], &status, sizeof status) == sizeof status;
    ::_exit(told ? 0 : 1);
  }
  ::close(channel[1]);
  int32_t status = -1;
  if (child < 0 || ::read(channel[0], &status, sizeof status) != sizeof status) status = -1;
  ::close(channel[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return status;
}

TEST_F(Keychain, AnUnreadableFileFailsTheAddAndStaysAsItIs) {
  ASSERT_EQ(plat::keychainAddGenericPassword("svc", "kept", KeychainData{1}), plat::kKeychainSuccess);
  const std::string path = plat::keychainFilePath("svc");
  const std::string before = testsupport::readFile(path);

  EXPECT_EQ(addWithUnreadableFile(dir_.path(), "new"), plat::kKeychainIO);
  EXPECT_EQ(testsupport::readFile(path), before);
  KeychainData out;
  ASSERT_EQ(plat::keychainFindGenericPassword("svc", "kept", &out), plat::kKeychainSuccess);
  EXPECT_EQ(out, KeychainData{1});
  EXPECT_EQ(plat::keychainFindGenericPassword("svc", "new", &out), plat::kKeychainItemNotFound);
}

TEST_F(Keychain, AFileThatFailsToReadIsNeitherEmptyNorReplaced) {
  // A directory where the file should be opens but fails every read.
  const std::string path = plat::keychainFilePath("svc");
  std::filesystem::create_directories(path);
  KeychainData out;
  EXPECT_EQ(plat::keychainFindGenericPassword("svc", "a", &out), plat::kKeychainIO);
  EXPECT_EQ(plat::keychainAddGenericPassword("svc", "a", KeychainData{1}), plat::kKeychainIO);
  EXPECT_EQ(plat::keychainUpdateGenericPassword("svc", "a", KeychainData{1}), plat::kKeychainIO);
  EXPECT_EQ(plat::keychainDeleteGenericPassword("svc", "a"), plat::kKeychainIO);
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".damaged"));
}

TEST_F(Keychain, WritersInSeveralProcessesKeepEveryItem) {
  constexpr int kWriters = 4, kItems = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failures = 0;
      for (int i = 0; i < kItems; ++i) {
        const std::string account = std::to_string(w) + "-" + std::to_string(i);
        failures += plat::keychainAddGenericPassword("shared", account, KeychainData{1}) != plat::kKeychainSuccess;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kItems; ++i) {
      const std::string account = std::to_string(w) + "-" + std::to_string(i);
      EXPECT_EQ(plat::keychainFindGenericPassword("shared", account, nullptr), plat::kKeychainSuccess) << account;
    }
  }
}

// Another program keeps a service's lock (stopped in a debugger, say):
// every call returns within a bound, the changes count and read back at
// once, and they wait in a file of the process's own beside the service.
// A run that ends so leaves them to the next change that has the lock,
// which merges them once, keeping an item another run changed since.
TEST_F(Keychain, ChangesWhileAnotherProgramHoldsTheLockAreKeptAndMergedOnce) {
  ASSERT_EQ(plat::keychainAddGenericPassword("svc", "changed", KeychainData{1}), plat::kKeychainSuccess);
  ASSERT_EQ(plat::keychainAddGenericPassword("svc", "gone", KeychainData{1}), plat::kKeychainSuccess);
  const std::string path = plat::keychainFilePath("svc");
  testsupport::ForkedChild holder([&](testsupport::ForkedChild& self) {
    std::optional<plat::FileLock> lock = plat::FileLock::within(path + ".lock", std::chrono::seconds(10));
    if (!lock) return 1;
    self.say('h');
    if (!self.awaitGo()) return 1;
    // Holding the lock, it changes an item the held run changed too.
    plat::Value items = plat::readPropertyList(path);
    items.set("changed", KeychainData{9});
    return plat::writePropertyList(path, items) ? 0 : 1;
  });
  holder.go();
  ASSERT_TRUE(holder.awaitWord("the other program holding the service's lock"));
  const auto before = plat::readPropertyList(path);
  testsupport::ForkedChild held([](testsupport::ForkedChild&) {
    const auto start = std::chrono::steady_clock::now();
    int failures = 0;
    failures += plat::keychainAddGenericPassword("svc", "added", KeychainData{2}) != plat::kKeychainSuccess;
    failures += plat::keychainUpdateGenericPassword("svc", "changed", KeychainData{3}) != plat::kKeychainSuccess;
    failures += plat::keychainDeleteGenericPassword("svc", "gone") != plat::kKeychainSuccess;
    failures += plat::keychainAddGenericPassword("svc", "added", KeychainData{2}) != plat::kKeychainDuplicateItem;
    KeychainData out;
    failures += plat::keychainFindGenericPassword("svc", "changed", &out) != plat::kKeychainSuccess;
    failures += out != KeychainData{3};
    failures += plat::keychainFindGenericPassword("svc", "gone", &out) != plat::kKeychainItemNotFound;
    // Loose: the calls wait for no holder (a hang would go on for good).
    failures += std::chrono::steady_clock::now() - start > std::chrono::seconds(8);
    return failures;
  });
  held.go();
  ASSERT_EQ(held.awaitExit(), 0);
  EXPECT_EQ(plat::readPropertyList(path), before) << "written while the lock was held";
  // Laid over the file while the lock is still held.
  KeychainData out;
  ASSERT_EQ(plat::keychainFindGenericPassword("svc", "added", &out), plat::kKeychainSuccess);
  EXPECT_EQ(out, KeychainData{2});
  EXPECT_EQ(plat::keychainFindGenericPassword("svc", "gone", &out), plat::kKeychainItemNotFound);

  holder.go();
  ASSERT_EQ(holder.awaitExit(), 0);
  ASSERT_EQ(plat::keychainAddGenericPassword("svc", "mine", KeychainData{4}), plat::kKeychainSuccess);
  const plat::Value file = plat::readPropertyList(path);
  EXPECT_EQ(file["added"].dataValue(), KeychainData{2});
  EXPECT_EQ(file["changed"].dataValue(), KeychainData{9}) << "another run's later change";
  EXPECT_TRUE(file["gone"].isNull());
  EXPECT_EQ(file["mine"].dataValue(), KeychainData{4});
  size_t pending = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
    pending += entry.path().extension() == ".pending";
  }
  EXPECT_EQ(pending, 0u) << "a pending file left after its merge";
}

// This run's own change that waited behind another program's lock gives
// way to a later change another run stored, as an ended run's would; a
// change this run made after that one still goes in.
TEST_F(Keychain, ARunsOwnKeptChangeGivesWayToALaterOneOfAnotherRun) {
  ASSERT_EQ(plat::keychainAddGenericPassword("svc", "changed", KeychainData{1}), plat::kKeychainSuccess);
  ASSERT_EQ(plat::keychainAddGenericPassword("svc", "again", KeychainData{1}), plat::kKeychainSuccess);
  const std::string path = plat::keychainFilePath("svc");
  testsupport::ForkedChild holder([&](testsupport::ForkedChild& self) {
    std::optional<plat::FileLock> lock = plat::FileLock::within(path + ".lock", std::chrono::seconds(10));
    if (!lock) return 1;
    self.say('h');
    if (!self.awaitGo()) return 1;
    // Another run's changes of both items, stored while this one's wait.
    plat::Value items = plat::readPropertyList(path);
    items.set("changed", KeychainData{9});
    items.set("again", KeychainData{9});
    if (!plat::writePropertyList(path, items)) return 1;
    self.say('w');
    return self.awaitGo() ? 0 : 1;
  });
  holder.go();
  ASSERT_TRUE(holder.awaitWord("the other program holding the service's lock"));
  ASSERT_EQ(plat::keychainUpdateGenericPassword("svc", "changed", KeychainData{3}), plat::kKeychainSuccess);
  ASSERT_EQ(plat::keychainUpdateGenericPassword("svc", "again", KeychainData{3}), plat::kKeychainSuccess);
  holder.go();
  ASSERT_TRUE(holder.awaitWord("the other run's changes stored"));
  ASSERT_EQ(plat::keychainUpdateGenericPassword("svc", "again", KeychainData{5}), plat::kKeychainSuccess);
  holder.go();
  ASSERT_EQ(holder.awaitExit(), 0);
  ASSERT_EQ(plat::keychainAddGenericPassword("svc", "mine", KeychainData{4}), plat::kKeychainSuccess);
  const plat::Value file = plat::readPropertyList(path);
  EXPECT_EQ(file["changed"].dataValue(), KeychainData{9}) << "the held-up change overwrote a later one";
  EXPECT_EQ(file["again"].dataValue(), KeychainData{5}) << "this run's change after the other run's";
  EXPECT_EQ(file["mine"].dataValue(), KeychainData{4});
}

// Changes of one item that ended runs kept behind the service's lock go in
// in the order they were made, whatever the order of the runs' names (the
// process ids wrapped around): the latest stays.
TEST_F(Keychain, HeldUpChangesOfEndedRunsGoInInTheOrderMade) {
  ASSERT_EQ(plat::keychainAddGenericPassword("svc", "pin", KeychainData{1}), plat::kKeychainSuccess);
  const std::string path = plat::keychainFilePath("svc");
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const std::string name = std::filesystem::path(path).filename().string();
  const double t = plat::PendingChanges::wallClockSeconds() - 60;
  const struct {
    const char* instance;
    uint8_t now;
    double at;
  } kept[] = {{"100000-7", 2, t + 1}, {"99999-7", 3, t + 2}, {"99998-7", 4, t + 3}};
  for (const auto& run : kept) {
    plat::Value changes;
    plat::PendingChanges::noteChange(changes, "pin", plat::Value(KeychainData{1}), plat::Value(KeychainData{run.now}),
                                     plat::PendingChanges::Kind::Choice, run.at);
    ASSERT_TRUE(plat::writePropertyList((folder / ("." + name + "." + run.instance + ".pending")).string(), changes));
  }
  KeychainData out;
  ASSERT_EQ(plat::keychainFindGenericPassword("svc", "pin", &out), plat::kKeychainSuccess);
  EXPECT_EQ(out, KeychainData{4});
  EXPECT_EQ(plat::readPropertyList(path)["pin"].dataValue(), KeychainData{4});
}

// The files ended runs left beside a service, one that reads and one that
// does not, are gone after a run's first look-up, which writes what they
// hold even when it finds nothing to change (as every start's clearing
// of an absent item); the one that does not read is said once.
TEST_F(Keychain, ALookUpWritesTheFilesEndedRunsLeftAndSaysADamagedOneOnce) {
  ASSERT_EQ(plat::keychainAddGenericPassword("svc", "kept", KeychainData{1}), plat::kKeychainSuccess);
  const std::string path = plat::keychainFilePath("svc");
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const std::string name = std::filesystem::path(path).filename().string();
  testsupport::ForkedChild ended([&](testsupport::ForkedChild&) {
    plat::PendingChanges pending(path, "keychain");
    plat::Value changes;
    plat::PendingChanges::noteChange(changes, "added", plat::Value(), plat::Value(KeychainData{2}));
    return pending.keep(changes, "a change") ? 0 : 1;
  });
  ended.go();
  ASSERT_EQ(ended.awaitExit(), 0);
  std::string noise(300, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
  testsupport::writeFile(folder / ("." + name + ".99999-12345.pending"), noise);

  testsupport::LogCapture log("keychain");
  EXPECT_EQ(plat::keychainDeleteGenericPassword("svc", "absent"), plat::kKeychainItemNotFound);
  for (int i = 0; i < 3; ++i) {
    KeychainData out;
    ASSERT_EQ(plat::keychainFindGenericPassword("svc", "added", &out), plat::kKeychainSuccess);
    EXPECT_EQ(out, KeychainData{2});
  }
  EXPECT_EQ(plat::readPropertyList(path)["added"].dataValue(), KeychainData{2}) << "not written by the look-up";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().find(".pending"), std::string::npos) << entry.path();
    EXPECT_EQ(entry.path().filename().string().find(".claimed"), std::string::npos) << entry.path();
  }
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
  EXPECT_NE(lines[0].find(".99999-12345.pending does not read and is removed"), std::string::npos) << lines[0];
}

// Every start clears an item that is almost never there: with nothing to
// delete, no lock is taken, and none is waited for.
TEST_F(Keychain, DeletingAnAbsentItemTakesNoLock) {
  EXPECT_EQ(plat::keychainDeleteGenericPassword("absent", "id"), plat::kKeychainItemNotFound);
  EXPECT_FALSE(std::filesystem::exists(plat::keychainFilePath("absent") + ".lock"));
  ASSERT_EQ(plat::keychainAddGenericPassword("svc", "kept", KeychainData{1}), plat::kKeychainSuccess);
  const std::string lock = plat::keychainFilePath("svc") + ".lock";
  std::filesystem::remove(lock);
  EXPECT_EQ(plat::keychainDeleteGenericPassword("svc", "id"), plat::kKeychainItemNotFound);
  EXPECT_FALSE(std::filesystem::exists(lock));
}

}  // namespace
