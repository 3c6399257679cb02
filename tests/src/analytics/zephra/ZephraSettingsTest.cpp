/*
 * Checks the state the client keeps on the device: settings, a pair of maps per API key, counters,
 * keychain items, cache files and a user id. Most of it sits behind process-wide singletons, so
 * the calls inside a test build on each other and their order matters. cleanup() of the variable
 * store plays the end of a run: values in memory go, files stay, and the next setApiKey() reads
 * them back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/Bundle.h"
#include "net/Keychain.h"
#include "support/ZephraBytes.h"
#include "support/ZephraFixture.h"
#include "analytics/zephra/ZephraAutoIncrement.h"
#include "analytics/zephra/ZephraFileCache.h"
#include "analytics/zephra/ZephraGlobalVariableStorage.h"
#include "analytics/zephra/ZephraKeychainWrapper.h"
#include "analytics/zephra/ZephraSharedData.h"
#include "analytics/zephra/ZephraUtil.h"

namespace {

using Data = plat::Value::Data;
namespace fs = std::filesystem;

using zephratest::bytes;

class ZephraSettings : public zephratest::ZephraFixture {
 protected:
  // Looked up on each call and not kept in the fixture, since cleanup() within a test ends the
  // current store.
  static ZephraGlobalVariableStorage& store() { return ZephraGlobalVariableStorage::sharedInstance(); }
};

TEST_F(ZephraSettings, FreshStoreHasTheDefaults) {
  auto& s = store();
  EXPECT_EQ(s.pauseSecondsBeforeStartingNewSession(), 10);
  EXPECT_TRUE(s.sessionReportsOnCloseEnabled());
  EXPECT_TRUE(s.sessionReportsOnPauseEnabled());
  EXPECT_FALSE(s.backgroundSessionEnabled());
  EXPECT_FALSE(s.crashReportingEnabled());
  EXPECT_TRUE(s.eventLoggingEnabled());
  EXPECT_TRUE(s.macAddressEnabled());
  EXPECT_TRUE(s.udidEnabled());
  EXPECT_FALSE(s.startSessionCalled());
  EXPECT_FALSE(s.optOutSessionPending());
  EXPECT_EQ(s.age(), -1);
  EXPECT_TRUE(s.launchOptions().empty());
  EXPECT_TRUE(s.originSets().empty());
  EXPECT_FALSE(s.apiKey());
  EXPECT_EQ(s.appVersion(), plat::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleVersion").stringValue());

  // Moves the age away from its default first, so that the -1 after cleanup() must come from a new
  // store.
  s.setAge(30);
  ZephraGlobalVariableStorage::cleanup();
  EXPECT_EQ(store().age(), -1);
}

TEST_F(ZephraSettings, ApiKeyLosesBlanksOnlyAndOwnsItsMaps) {
  // Three blanks go, at both ends and inside, while the tab stays: this is not a trim of white
  // space.
  store().setApiKey(" AB C\tD ");
  EXPECT_EQ(store().apiKey(), "ABC\tD");

  store().setApiKey("FIRST");
  store().persistentGlobalsMap()["digest"] = "value";
  // 0xFF cannot occur in UTF-8 text, so this key comes back only if cookie keys are kept as raw
  // bytes.
  store().persistentCookiesMap()[bytes("\xff\x00k")] = bytes("cookie");
  // No separate save is called for the cookies, yet their file must exist below and read back.
  store().savePersistentGlobalsToDisk();
  const std::string firstGlobals = store().persistentGlobalsFilePath();
  const std::string firstCookies = store().persistentCookiesFilePath();
  // The name holds a hash of the key, which must be the same number in each run, or the next
  // launch would not find the file.
  EXPECT_EQ(fs::path(firstGlobals).filename().string(),
            ".zephraPropertiesData" + std::to_string(ZephraGlobalVariableStorage::stableHash("FIRST")) + "_136.archive");

  store().setApiKey("SECOND");
  // The new key starts with its own, empty map; the first key's files stay where they are.
  EXPECT_TRUE(store().persistentGlobalsMap().empty());
  EXPECT_NE(store().persistentGlobalsFilePath(), firstGlobals);
  EXPECT_NE(store().persistentCookiesFilePath(), firstCookies);
  EXPECT_TRUE(fs::exists(firstGlobals));
  EXPECT_TRUE(fs::exists(firstCookies));

  // A fresh store (the next launch) reads the first key's maps back.
  ZephraGlobalVariableStorage::cleanup();
  // Loses its blank and becomes FIRST, so it hashes to the same file names.
  store().setApiKey("FI RST");
  EXPECT_EQ(store().persistentGlobalsMap(), (std::map<std::string, std::string>{{"digest", "value"}}));
  EXPECT_EQ(store().persistentCookiesMap().at(bytes("\xff\x00k")), bytes("cookie"));
}

TEST_F(ZephraSettings, DamagedMapFileIsDeletedAndTheMapStartsEmpty) {
  store().setApiKey("KEY");
  const std::string path = store().persistentGlobalsFilePath();
  testsupport::writeFile(path, "not an archive");
  ZephraGlobalVariableStorage::cleanup();
  store().setApiKey("KEY");
  EXPECT_TRUE(store().persistentGlobalsMap().empty());
  EXPECT_FALSE(fs::exists(path));
  // The next use of the path starts it again as an empty map.
  EXPECT_EQ(ZephraUtil::safeUnarchiveObjectWithFile(store().persistentGlobalsFilePath()),
            plat::Value(plat::Value::Dictionary{}));
}

TEST_F(ZephraSettings, OriginSets) {
  plat::Value::Dictionary nine;
  for (int i = 0; i < 9; ++i) nine["p" + std::to_string(i)] = plat::Value(i);
  // The limit counts the version entry: nine parameters and the version make ten and pass.
  plat::Value::Dictionary ten = nine;
  ten["p9"] = plat::Value(9);

  store().recordOrigin("a", "1", {});
  store().recordOrigin("b", "2", nine);
  store().recordOrigin("c", "3", ten);  // refused: 11 entries with the version
  store().recordOrigin("", "4", {});    // refused: no name
  // The caller's own version entry wins over the "5" passed beside it.
  store().recordOrigin("a", "5", {{"zephraOriginVersion", plat::Value("mine")}});

  const auto& sets = store().originSets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0]["originName"].stringValue(), "b");
  EXPECT_EQ(sets[0]["parameters"].size(), 10u);
  EXPECT_EQ(sets[0]["parameters"]["zephraOriginVersion"].stringValue(), "2");
  EXPECT_EQ(sets[1]["originName"].stringValue(), "a");  // replaced and moved to the end
  EXPECT_EQ(sets[1]["parameters"]["zephraOriginVersion"].stringValue(), "mine");
}

TEST_F(ZephraSettings, CountersPerKind) {
  auto& counters = ZephraAutoIncrement::instance();
  EXPECT_EQ(counters.nextCountFor(2), 1);
  EXPECT_EQ(counters.nextCountFor(2), 2);
  EXPECT_EQ(counters.nextCountFor(2), 3);
  // Kind 1 starts at 1 although kind 2 has reached 3.
  EXPECT_EQ(counters.nextCountFor(1), 1);
  counters.resetAll();
  EXPECT_EQ(counters.nextCountFor(2), 1);
  EXPECT_EQ(counters.nextCountFor(1), 1);
}

TEST_F(ZephraSettings, KeychainItems) {
  EXPECT_FALSE(ZephraKeychainWrapper::create(""));
  auto keychain = ZephraKeychainWrapper::create("test.zephra");
  ASSERT_TRUE(keychain);
  // The bundle identifier goes in front, so the direct platform calls below need identifier() and
  // not the short name.
  EXPECT_EQ(keychain->identifier(),
            plat::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleIdentifier").stringValue() + "test.zephra");

  EXPECT_FALSE(keychain->dataForKey("k"));
  EXPECT_FALSE(keychain->setData(bytes("v"), ""));
  EXPECT_TRUE(keychain->setString("one", "k"));
  // Shows that the platform refuses a second item under one key; setString() has to turn that
  // refusal into an update.
  EXPECT_EQ(plat::keychainAddGenericPassword(keychain->identifier(), "k", bytes("x")), plat::kKeychainDuplicateItem);
  EXPECT_TRUE(keychain->setString("two", "k"));  // a duplicate becomes an update
  EXPECT_EQ(keychain->stringForKey("k"), "two");

  struct stat info {};
  ASSERT_EQ(::stat(plat::keychainFilePath(keychain->identifier()).c_str(), &info), 0);
  // The mask drops the file type bits; 0600 lets the owner alone read and write.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto when = zephratest::kNow;
  EXPECT_TRUE(keychain->setObject(plat::Value(when), "date"));
  EXPECT_EQ(keychain->objectForKey("date"), plat::Value(when));
  EXPECT_FALSE(keychain->objectForKey("k"));  // "two" is no archive: absent, not a crash

  keychain->removeObjectForKey("k");
  EXPECT_FALSE(keychain->dataForKey("k"));
  EXPECT_TRUE(keychain->objectForKey("date"));
}

TEST_F(ZephraSettings, KeychainItemOutlivesTheProcessThatWroteIt) {
  // A second process writes the item, so the parent can get it from storage only, not from memory.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status, because a failed expectation would stay in its own
  // copy of the test. _exit() ends it without returning to the test runner or running exit
  // handlers.
  if (child == 0) {
    auto keychain = ZephraKeychainWrapper::create(kZephraKeychainIdentifier);
    ::_exit(keychain && keychain->setObject(plat::Value("KEY"), "ZephraAPIKey") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ZephraKeychainWrapper::create(kZephraKeychainIdentifier)->objectForKey("ZephraAPIKey"), plat::Value("KEY"));

  ZephraUtil::cleanupStoredIdentifierForVendor();  // removes only its own item
  EXPECT_TRUE(ZephraKeychainWrapper::create(kZephraKeychainIdentifier)->objectForKey("ZephraAPIKey"));
}

TEST_F(ZephraSettings, FileCacheEntries) {
  EXPECT_EQ(ZephraFileCache::instance(), nullptr);
  auto& cache = ZephraFileCache::createInstance("KEY", "136");
  // The first creation fixes key and version; "OTHER" and "1" are ignored, as the paths below
  // show.
  EXPECT_EQ(&ZephraFileCache::createInstance("OTHER", "1"), &cache);
  EXPECT_EQ(cache.createFilePath("p", true), ZephraUtil::filePathDirectory() + "/zephraCache_p_KEY_136.archive");
  // Without the version the last underscore remains, so both entries for "p" can exist side by
  // side.
  EXPECT_EQ(cache.createFilePath("p", false), ZephraUtil::filePathDirectory() + "/zephraCache_p_KEY_.archive");

  EXPECT_FALSE(cache.get("p"));
  ASSERT_TRUE(cache.save(plat::Value("current"), "p"));
  ASSERT_TRUE(cache.save(plat::Value("any"), "p", false));
  EXPECT_EQ(cache.get("p"), plat::Value("current"));
  EXPECT_EQ(cache.get("p", false), plat::Value("any"));
  EXPECT_TRUE(cache.remove("p"));
  // The result tells whether there was something to remove.
  EXPECT_FALSE(cache.remove("p"));
  EXPECT_FALSE(cache.get("p"));

  testsupport::writeFile(cache.createFilePath("bad"), "garbage");
  EXPECT_FALSE(cache.get("bad"));
  EXPECT_FALSE(fs::exists(cache.createFilePath("bad")));
}

TEST_F(ZephraSettings, AppCloudUserID) {
  auto& shared = ZephraSharedData::instance();
  EXPECT_FALSE(shared.storedAppCloudUserID());
  shared.storeAppCloudUserID("user-1");
  EXPECT_EQ(shared.storedAppCloudUserID(), "user-1");
  // An empty id clears the stored one: the reader then finds none, not an empty string.
  shared.storeAppCloudUserID("");
  EXPECT_FALSE(shared.storedAppCloudUserID());
}

}  // namespace
