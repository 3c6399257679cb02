#include "net/Keychain.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST_F(Keychain, DamagedFileReadsAsEmptyAndIsReplaced) {
  testsupport::writeFile(plat::keychainFilePath("svc"), "not a property list");
  KeychainData out;
  EXPECT_EQ(plat::keychainFindGenericPassword("svc", "a", &out), plat::kKeychainItemNotFound);
  EXPECT_EQ(plat::keychainAddGenericPassword("svc", "a", KeychainData{7}), plat::kKeychainSuccess);
  ASSERT_EQ(plat::keychainFindGenericPassword("svc", "a", &out), plat::kKeychainSuccess);
  EXPECT_EQ(out, KeychainData{7});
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
