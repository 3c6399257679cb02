#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"
#include "foundation/UserDefaults.h"
#include "networking/NKDownloadRequestOperation.h"
#include "services/KOVConfigFileManager.h"
#include "services/KOVFileAttributes.h"
#include "services/KOVFileUpdate.h"
#include "sys/HostTime.h"
#include "support/ContentService.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using plat::Value;

namespace {

int refuseAttribute(const char*, const char*, const void*, size_t, int) {
  errno = ENOTSUP;
  return -1;
}

// The log lines said while in scope.
struct LogLines {
  std::mutex lock;
  std::vector<std::string> lines;
  plat::SystemLogHandler previous = plat::setSystemLogHandler([this](std::string_view line) {
    std::lock_guard guard(lock);
    lines.emplace_back(line);
  });
  ~LogLines() { plat::setSystemLogHandler(previous); }
  size_t containing(const std::string& text) {
    std::lock_guard guard(lock);
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
  }
};

// The regular files under a folder and their bytes.
std::pair<uint64_t, uint64_t> filesAndBytes(const std::string& folder) {
  std::pair<uint64_t, uint64_t> total;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    ++total.first;
    total.second += entry.file_size();
  }
  return total;
}

// Plays a file system that keeps no user attributes while in scope.
struct AttributesRefused {
  KOVFileAttributes::SetFunction previous = KOVFileAttributes::replaceSetFunction(&refuseAttribute);
  ~AttributesRefused() { KOVFileAttributes::replaceSetFunction(previous); }
};

// A content service on loopback whose list is the test's to change.
struct KOVConfigFileManagerTest : ::testing::Test {
  testsupport::TempDir home, bundle;
  testsupport::ContentService service;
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
    token = plat::NotificationCenter::defaultCenter().addObserverForName(
        KOVApplicationFileDidUpdateNotification, nullptr, [this](const plat::Notification& n) {
          EXPECT_EQ(n.userInfo["ManagerName"], Value("config"));
          notices.push_back(n.userInfo[KOVApplicationFileNameKey].stringValue());
        });
    manager = std::make_unique<KOVConfigFileManager>(service.baseURL());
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

  Value file(const std::string& name, const std::string& bytes, int64_t version, int64_t crc = -1) {
    return service.file(name, bytes, version, crc);
  }
  void answer(int64_t status, int64_t version, Value::Array files) { service.answer(status, version, std::move(files)); }

  void runUpdate() {
    manager->update();
    ASSERT_TRUE(testsupport::waitForUpdate(*manager));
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
    KOVConfigFileManager again(service.baseURL());
    again.setUp();
    return again.done();
  }
};

TEST_F(KOVConfigFileManagerTest, DeliversVerifiesVersionsAndAnnouncesNewerFilesOnly) {
  if (!takesAttributes()) GTEST_SKIP() << "the temporary filesystem keeps no user attributes";
  answer(1, 3, {file("Presets.plist", "presets v1", 1), file("ShareTxt.plist", "share v1", 1)});
  // The last file's notice comes once the run has ended with its state saved.
  std::optional<bool> updatingAtLast, doneAtLast;
  auto last = plat::NotificationCenter::defaultCenter().addObserverForName(
      KOVApplicationFileDidUpdateNotification, nullptr, [&](const plat::Notification&) {
        if (notices.size() < 2) return;
        updatingAtLast = manager->isUpdating();
        doneAtLast = savedDone();
      });
  manager->update();  // a second update while the first runs does nothing
  runUpdate();
  plat::NotificationCenter::defaultCenter().removeObserver(last);
  EXPECT_EQ(updatingAtLast, false);
  EXPECT_EQ(doneAtLast, true);
  const std::vector<std::string> listPaths = service.listPaths();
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
  const int fileHits = service.fileHits();
  runUpdate();
  EXPECT_NE(service.listPaths().back().find("/config/3/"), std::string::npos) << "asks with the saved list version";
  answer(0, 3, {});
  runUpdate();
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(service.fileHits(), fileHits);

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
  service.server().handle("/late", [&](const testsupport::RecordedRequest&) { return testsupport::Reply(200, badBytes); });
  Value late = Value::Dictionary{{"name", "late.plist"}, {"url", service.server().url("/late")},
                                 {"crc", testsupport::ContentService::crcOf("intended")}, {"version", 1}};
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

// A file whose server answers every range with a 206 that names none: the
// part an interrupted run left would fail that file at every update.
TEST_F(KOVConfigFileManagerTest, AFileWhoseResumeFailsIsFetchedWholeAtTheNextUpdate) {
  std::string bytes(3000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
  testsupport::LoopbackServer& server = service.server();
  server.handle("/always206", [&](const testsupport::RecordedRequest& request) {
    if (request.header("Range")) return testsupport::Reply(206, bytes.substr(999), "application/octet-stream");
    return testsupport::Reply(200, bytes, "application/octet-stream");
  });
  answer(1, 3, {Value::Dictionary{{"name", "Presets.plist"},
                                  {"url", server.url("/always206")},
                                  {"crc", std::to_string(testsupport::ContentService::crcOf(bytes))},
                                  {"version", 1}}});
  // What an interrupted earlier run left.
  const std::string part =
      NKDownloadRequestOperation::tempPathFor(manager->absoluteFileDirectoryPath() + "/Presets.plist.tmp");
  testsupport::writeFile(part, bytes.substr(0, 1000));

  runUpdate();
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(savedDone(), false);
  runUpdate();
  EXPECT_EQ(notices, std::vector<std::string>{"Presets.plist"});
  EXPECT_EQ(stored("Presets.plist"), bytes);
  EXPECT_EQ(savedDone(), true);
  const auto requests = server.requests("/always206");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Range"), "bytes=999-");
  EXPECT_EQ(requests[1].header("Range"), std::nullopt);
}

// A service whose list or file never ends: the update ends at the list's
// or the file's ceiling, and no part of the endless file stays behind.
TEST_F(KOVConfigFileManagerTest, AListOrFileThatNeverEndsStopsAtItsCeilingAndLeavesNoPart) {
  testsupport::LoopbackServer endlessList;
  endlessList.serveRepeated("/api/.*", "[1,", testsupport::kEndless, false, "application/json");
  KOVConfigFileManager listed(endlessList.url(""));
  listed.setUp();
  listed.update();
  ASSERT_TRUE(testsupport::waitForUpdate(listed));
  EXPECT_TRUE(listed.items().empty());
  EXPECT_EQ(listed.version(), 0);

  testsupport::LoopbackServer& server = service.server();
  server.serveRepeated("/endless", "<plist>");
  answer(1, 3,
         {Value::Dictionary{{"name", "Presets.plist"}, {"url", server.url("/endless")}, {"crc", "0"}, {"version", 1}}});
  runUpdate();
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(savedDone(), false);
  EXPECT_FALSE(fs::exists(manager->absoluteFileDirectoryPath() + "/Presets.plist"));
  const std::string part =
      NKDownloadRequestOperation::tempPathFor(manager->absoluteFileDirectoryPath() + "/Presets.plist.tmp");
  EXPECT_FALSE(fs::exists(part));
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
  const auto fileHits = [&] { return service.fileHits(); };
  const int hitsBefore = fileHits();
  manager = std::make_unique<KOVConfigFileManager>(service.baseURL());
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

// A list of 300 files of 1 MB, past the budget in count and in bytes: the
// folder takes what the budget holds, the home stays within it, and the
// run says what it left in one line.
TEST_F(KOVConfigFileManagerTest, AListPastTheBudgetStoresNoMoreThanTheBudget) {
  std::string bytes(1000000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  testsupport::LoopbackServer& server = service.server();
  server.serve("/megabyte", testsupport::Body(bytes, "application/octet-stream"));
  Value::Array files;
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.plist", i);
    files.push_back(Value::Dictionary{{"name", name},
                                      {"url", server.url("/megabyte")},
                                      {"crc", std::to_string(testsupport::ContentService::crcOf(bytes))},
                                      {"version", 1}});
  }
  answer(1, 1, files);
  LogLines log;
  runUpdate();
  const auto [count, size] = filesAndBytes(manager->absoluteFileDirectoryPath());
  EXPECT_LE(count, KOVApplicationFileManager::kMaxStoredFiles);
  EXPECT_LE(size, KOVApplicationFileManager::kMaxStoredBytes);
  EXPECT_GE(size + bytes.size(), KOVApplicationFileManager::kMaxStoredBytes) << "the budget is used, not wasted";
  EXPECT_EQ(notices.size(), count);
  // Beside the folder only the state, which keeps what the list said.
  EXPECT_LE(filesAndBytes(home.path()).second,
            KOVApplicationFileManager::kMaxStoredBytes + KOVApplicationFileManager::kLargestFileList);
  EXPECT_EQ(log.containing("not fetched"), 1u);
  EXPECT_EQ(savedDone(), true) << "what the budget leaves out is no failure";

  // The next run stores nothing more, and asks for at most the one file
  // that finds the budget spent.
  notices.clear();
  const int hits = server.hits("/megabyte");
  runUpdate();
  EXPECT_TRUE(notices.empty());
  EXPECT_LE(server.hits("/megabyte"), hits + 1);
  EXPECT_EQ(filesAndBytes(manager->absoluteFileDirectoryPath()).second, size);
  EXPECT_EQ(log.containing("not fetched"), 2u);
}

// Files the list no longer names stay and take their share of the budget;
// a newer copy of a stored file needs no more room in count.
TEST_F(KOVConfigFileManagerTest, FilesLeftFromEarlierListsStayAndCountAgainstTheBudget) {
  const std::string folder = manager->absoluteFileDirectoryPath();
  struct Case {
    const char* what;
    std::function<void()> leftOver;
    std::vector<std::string> delivered;
    uint64_t added;   // files the folder gained
    int requests;     // files asked for
  };
  const std::vector<Case> cases = {
      // Fetched from the end of the list: old0 replaces itself, b takes the
      // last place, a finds none and is not asked for.
      {"one file short of the count",
       [&] {
         for (uint64_t i = 0; i + 1 < KOVApplicationFileManager::kMaxStoredFiles; ++i) {
           testsupport::writeFile(folder + "/old" + std::to_string(i), "x");
         }
       },
       {"b.plist", "old0"}, 1, 2},
      // old0 (5 bytes) and b (40) fit; a (400) is refused as its reply
      // announces it.
      {"a hundred bytes short of the bytes",
       [&] {
         testsupport::writeFile(folder + "/stale", "x");
         fs::resize_file(folder + "/stale", KOVApplicationFileManager::kMaxStoredBytes - 100);
       },
       {"b.plist", "old0"}, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    notices.clear();
    c.leftOver();
    const uint64_t countBefore = filesAndBytes(folder).first;
    LogLines log;
    const int hits = service.fileHits();
    answer(1, 2,
           {file("a.plist", std::string(400, 'a'), 1), file("b.plist", std::string(40, 'b'), 1),
            file("old0", "fresh", 1)});
    runUpdate();
    EXPECT_EQ(sortedNotices(), c.delivered);
    const auto [count, bytes] = filesAndBytes(folder);
    EXPECT_LE(count, KOVApplicationFileManager::kMaxStoredFiles);
    EXPECT_LE(bytes, KOVApplicationFileManager::kMaxStoredBytes);
    EXPECT_EQ(count, countBefore + c.added) << "every file left over stays";
    EXPECT_EQ(log.containing("not fetched"), 1u);
    EXPECT_EQ(service.fileHits(), hits + c.requests);
  }
}

}  // namespace

// A state file past the property-list reader's cap is refused from its
// size, unread: the launch starts from no state and says why once.
TEST_F(KOVConfigFileManagerTest, AStateFilePastTheReadersCapIsNotRead) {
  answer(1, 3, {file("Presets.plist", "presets v1", 1)});
  runUpdate();
  ASSERT_EQ(savedDone(), true);
  // The same state as XML, which reads whatever blank follows it, padded
  // once to the cap and once past it.
  const std::string path = manager->absoluteConfigFilePath();
  const std::string xml =
      plat::propertyListBytes(plat::readPropertyList(path), plat::PropertyListFormat::Xml);
  ASSERT_FALSE(xml.empty());
  for (const uintmax_t size : {plat::kMaxPropertyListBytes, plat::kMaxPropertyListBytes + 1}) {
    SCOPED_TRACE(size);
    testsupport::writeFile(path, xml + std::string(size - xml.size(), '\n'));
    LogLines log;
    const bool refused = size > plat::kMaxPropertyListBytes;
    EXPECT_EQ(savedDone(), refused ? std::optional<bool>() : std::optional<bool>(true));
    EXPECT_EQ(log.containing(path + " is not read: larger than 8 MB"), refused ? 1u : 0u);
  }
}

// Two programs on one home: while one update fetches a slowly served file,
// another manager's update is skipped, neither asking for the list nor
// touching the download; once the first has stored the file, it may run.
TEST_F(KOVConfigFileManagerTest, OneUpdateAtATimePerHome) {
  const std::string bytes(256 * 1024, 'z');
  std::mutex gate;
  std::condition_variable opened;
  bool open = false;
  service.server().handle("/slow", [&](const testsupport::RecordedRequest&) {
    std::unique_lock lock(gate);
    opened.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
    return testsupport::Reply(200, bytes);
  });
  answer(1, 3, {Value::Dictionary{{"name", "Presets.plist"}, {"url", service.server().url("/slow")},
                                  {"crc", std::to_string(testsupport::ContentService::crcOf(bytes))}, {"version", 1}}});
  manager->update();
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return service.server().hits("/slow") > 0; }, 20))
      << "the first update never asked for the file";

  KOVConfigFileManager other(service.baseURL());
  other.setUp();
  other.update();
  EXPECT_FALSE(other.isUpdating());
  EXPECT_EQ(service.listRequests(), 1u);

  {
    std::lock_guard lock(gate);
    open = true;
  }
  opened.notify_all();
  ASSERT_TRUE(testsupport::waitForUpdate(*manager));
  EXPECT_EQ(stored("Presets.plist"), bytes);
  EXPECT_EQ(service.server().hits("/slow"), 1);
  other.update();
  EXPECT_TRUE(other.isUpdating());
  ASSERT_TRUE(testsupport::waitForUpdate(other));
  EXPECT_EQ(service.listRequests(), 2u);
}
