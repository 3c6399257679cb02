#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/Json.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "services/KOVConfigFileManager.h"
#include "services/KOVFileAttributes.h"
#include "services/KOVFileUpdate.h"
#include "sys/HostTime.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using plat::Value;

namespace {

int refuseAttribute(const char*, const char*, const void*, size_t, int) {
  errno = ENOTSUP;
  return -1;
}

// Plays a file system that keeps no user attributes while in scope.
struct AttributesRefused {
  KOVFileAttributes::SetFunction previous = KOVFileAttributes::replaceSetFunction(&refuseAttribute);
  ~AttributesRefused() { KOVFileAttributes::replaceSetFunction(previous); }
};

int64_t crcOf(const std::string& bytes) {
  return static_cast<int64_t>(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A content service on loopback: the list it answers is the test's to
// change, and every file it names is served under /files/.
struct KOVConfigFileManagerTest : ::testing::Test {
  testsupport::TempDir home, bundle;
  testsupport::LoopbackServer server;
  std::vector<std::string> listPaths;
  Value list;
  std::vector<std::string> notices;
  plat::NotificationCenter::Token token;
  std::unique_ptr<KOVConfigFileManager> manager;

  void SetUp() override {
    plat::Clock::useRealTime();
    plat::setHomeDirectory(home.path());
    ASSERT_TRUE(plat::writePropertyList(bundle / "Info.plist", Value::Dictionary{{"CFBundleIdentifier", "org.zelvo.tuner"}}));
    plat::Bundle::setMainBundlePath(bundle.path());
    plat::UserDefaults::resetStandardUserDefaults();
    plat::UserDefaults::standardUserDefaults().setObject(Value::Array{"en"}, "AppleLanguages");
    server.handle("/api/.*", [this](const testsupport::RecordedRequest& request) {
      listPaths.push_back(request.path);
      return testsupport::Reply(200, plat::toJson(list), "application/json");
    });
    token = plat::NotificationCenter::defaultCenter().addObserverForName(
        KOVApplicationFileDidUpdateNotification, nullptr, [this](const plat::Notification& n) {
          EXPECT_EQ(n.userInfo["ManagerName"], Value("config"));
          notices.push_back(n.userInfo[KOVApplicationFileNameKey].stringValue());
        });
    manager = std::make_unique<KOVConfigFileManager>(server.url(""));
    manager->setUp();
  }
  void TearDown() override {
    plat::NotificationCenter::defaultCenter().removeObserver(token);
    plat::UserDefaults::resetStandardUserDefaults();
    plat::Bundle::setMainBundlePath({});
    plat::setHomeDirectory({});
  }

  bool takesAttributes() {
    const std::string probe = manager->absoluteFileDirectoryPath();
    if (::setxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0) return false;
    ::removexattr(probe.c_str(), "user.probe");
    return true;
  }

  // Serves the bytes and answers their list entry.
  Value file(const std::string& name, const std::string& bytes, int64_t version, int64_t crc = -1) {
    const std::string path = "/files/" + std::to_string(served++);
    server.serve(path, testsupport::Body(bytes, "application/octet-stream"));
    return Value::Dictionary{{"name", name},
                             {"url", server.url(path)},
                             {"crc", std::to_string(crc < 0 ? crcOf(bytes) : crc)},
                             {"version", version}};
  }
  void answer(int64_t status, int64_t version, Value::Array files) {
    list = Value::Dictionary{{"status", status}, {"version", version}, {"files", std::move(files)}};
  }

  void runUpdate() {
    manager->update();
    const double deadline = plat::hostTimeSeconds() + 20.0;
    while (manager->isUpdating() && plat::hostTimeSeconds() < deadline) plat::RunLoop::main().runOnce(0.05);
    ASSERT_FALSE(manager->isUpdating());
    while (plat::RunLoop::main().runOnce(0)) {
    }
  }

  std::vector<std::string> sortedNotices() {
    std::vector<std::string> sorted = notices;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
  std::string stored(const std::string& name) { return testsupport::readFile(manager->absoluteFileDirectoryPath() + "/" + name); }
  std::optional<std::string> versionOf(const std::string& name) {
    return KOVFileAttributes::valueForAttribute("version", manager->absoluteFileDirectoryPath() + "/" + name);
  }
  // What a fresh manager reads back from the state file.
  std::optional<bool> savedDone() {
    KOVConfigFileManager again(server.url(""));
    again.setUp();
    return again.done();
  }

  int served = 0;
};

TEST_F(KOVConfigFileManagerTest, DeliversVerifiesVersionsAndAnnouncesNewerFilesOnly) {
  if (!takesAttributes()) GTEST_SKIP() << "the temporary filesystem keeps no user attributes";
  answer(1, 3, {file("Presets.plist", "presets v1", 1), file("ShareTxt.plist", "share v1", 1)});
  manager->update();  // a second update while the first runs does nothing
  runUpdate();
  ASSERT_EQ(listPaths.size(), 1u);
  EXPECT_EQ(listPaths[0].rfind("/api/tuner/config/0/Linux x86_64/", 0), 0u) << listPaths[0];
  EXPECT_EQ(listPaths[0].substr(listPaths[0].size() - 3), "/en");
  std::sort(notices.begin(), notices.end());
  EXPECT_EQ(notices, (std::vector<std::string>{"Presets.plist", "ShareTxt.plist"}));
  EXPECT_EQ(stored("Presets.plist"), "presets v1");
  EXPECT_EQ(versionOf("Presets.plist"), "1");
  EXPECT_EQ(versionOf("ShareTxt.plist"), "1");
  EXPECT_FALSE(fs::exists(manager->absoluteFileDirectoryPath() + "/Presets.plist.tmp"));
  EXPECT_EQ(manager->absoluteConfigFilePath(), plat::cachesDirectory() + "/config.config");
  EXPECT_EQ(savedDone(), true);

  // The same list again, then "nothing new": nothing is fetched.
  notices.clear();
  const int fileHits = server.hits("/files/0") + server.hits("/files/1");
  runUpdate();
  EXPECT_NE(listPaths.back().find("/config/3/"), std::string::npos) << "asks with the saved list version";
  answer(0, 3, {});
  runUpdate();
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(server.hits("/files/0") + server.hits("/files/1"), fileHits);

  // One bumped version fetches that file alone; an equal or lower one nothing.
  answer(1, 4, {file("Presets.plist", "presets v2", 2), file("ShareTxt.plist", "share v0", 0)});
  runUpdate();
  EXPECT_EQ(notices, std::vector<std::string>{"Presets.plist"});
  EXPECT_EQ(stored("Presets.plist"), "presets v2");
  EXPECT_EQ(versionOf("Presets.plist"), "2");
  EXPECT_EQ(stored("ShareTxt.plist"), "share v1");
}

TEST_F(KOVConfigFileManagerTest, UnsafeNamesMismatchesAndUnwritableTargetsGiveNoNotice) {
  if (!takesAttributes()) GTEST_SKIP() << "the temporary filesystem keeps no user attributes";
  const std::string folder = manager->absoluteFileDirectoryPath();
  // A file that takes its place only once the service sends the right bytes.
  std::string badBytes = "damaged";
  server.handle("/late", [&](const testsupport::RecordedRequest&) { return testsupport::Reply(200, badBytes); });
  Value late = Value::Dictionary{{"name", "late.plist"}, {"url", server.url("/late")},
                                 {"crc", crcOf("intended")}, {"version", 1}};
  // A folder where the file should go: the verified file cannot take its place.
  testsupport::writeFile(folder + "/blocked.plist/keep", "x");
  answer(1, 5,
         {file("../escaped", "x", 1), file("version", "x", 1), file("done", "x", 1), file("", "x", 1),
          file(".", "x", 1), file("..", "x", 1), file("sub/inner", "x", 1), file("ok.plist", "fine", 1),
          file("blocked.plist", "blocked", 1), late});
  runUpdate();
  EXPECT_EQ(notices, std::vector<std::string>{"ok.plist"});
  EXPECT_FALSE(fs::exists(plat::cachesDirectory() + "/escaped"));
  EXPECT_FALSE(fs::exists(folder + "/version"));
  EXPECT_FALSE(fs::exists(folder + "/late.plist"));
  EXPECT_FALSE(fs::exists(folder + "/late.plist.tmp"));
  EXPECT_TRUE(fs::is_directory(folder + "/blocked.plist"));
  EXPECT_FALSE(fs::exists(folder + "/blocked.plist.tmp"));
  EXPECT_EQ(manager->version(), 5);
  EXPECT_EQ(savedDone(), false);
  EXPECT_EQ(manager->items().size(), 3u);

  // "Nothing new" still retries what failed.
  notices.clear();
  badBytes = "intended";
  answer(0, 5, {});
  runUpdate();
  EXPECT_EQ(notices, std::vector<std::string>{"late.plist"});
  EXPECT_EQ(stored("late.plist"), "intended");
  EXPECT_EQ(savedDone(), false) << "the blocked file still fails";
}

TEST_F(KOVConfigFileManagerTest, WithoutUserAttributesTheVersionsOutliveTheLaunch) {
  AttributesRefused refused;
  const std::string folder = manager->absoluteFileDirectoryPath();
  answer(1, 3, {file("Presets.plist", "presets v1", 1), file("ShareTxt.plist", "share v1", 1)});
  runUpdate();
  EXPECT_EQ(sortedNotices(), (std::vector<std::string>{"Presets.plist", "ShareTxt.plist"}));
  EXPECT_EQ(versionOf("Presets.plist"), std::nullopt) << "the attribute was refused";
  EXPECT_EQ(savedDone(), true);

  // The next launch reads the versions back: nothing is fetched or announced.
  notices.clear();
  const auto fileHits = [&] { return server.hits("/files/0") + server.hits("/files/1"); };
  const int hitsBefore = fileHits();
  manager = std::make_unique<KOVConfigFileManager>(server.url(""));
  manager->setUp();
  runUpdate();
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(fileHits(), hitsBefore);

  // A newer version is fetched; a copy that went away counts as missing,
  // whatever the record says about it.
  answer(1, 4, {file("Presets.plist", "presets v2", 2), file("ShareTxt.plist", "share v1", 1)});
  fs::remove(folder + "/ShareTxt.plist");
  runUpdate();
  EXPECT_EQ(sortedNotices(), (std::vector<std::string>{"Presets.plist", "ShareTxt.plist"}));
  EXPECT_EQ(stored("Presets.plist"), "presets v2");
  notices.clear();
  runUpdate();
  EXPECT_TRUE(notices.empty());

  // A damaged record only costs a download of each file again.
  testsupport::writeFile(plat::cachesDirectory() + "/config.versions", "not a record");
  runUpdate();
  EXPECT_EQ(sortedNotices(), (std::vector<std::string>{"Presets.plist", "ShareTxt.plist"}));
  notices.clear();
  runUpdate();
  EXPECT_TRUE(notices.empty());
}

}  // namespace
