#include "net/Keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Home.h"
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

}  // namespace
