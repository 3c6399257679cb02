#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "analytics/internal/zephra/ZephraDeviceMetrics.h"
#include "analytics/zephra/ZephraDataSenderBlockInfo.h"
#include "analytics/zephra/ZephraDataSenderIndex.h"
#include "analytics/zephra/ZephraGlobalVariableStorage.h"
#include "analytics/zephra/ZephraKeychainWrapper.h"
#include "analytics/zephra/ZephraSession.h"
#include "analytics/zephra/ZephraUtil.h"
#include "foundation/PendingChanges.h"
#include "support/ZephraClientFixture.h"
#include "support/ZephraFieldReader.h"
#include "sys/FileLock.h"
#include "sys/Md5.h"
#include "sys/ProcessInstance.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/HeldLock.h"

namespace {

using plat::Value;
using zephratest::at;
using zephratest::kNow;

class ZephraSessionStore : public zephratest::ZephraClientFixture {};

void writeFile(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(ZephraSessionStore, ArchivesOfVersions0And2ReadOthersDoNot) {
  ZephraSession session("KEY", "1.0", kNow);
  session.recordEvent("tune", {{"note", Value("A")}});
  const Value written = session.archive();
  EXPECT_EQ(written["serializationVersion"], Value(2));
  const struct {
    std::optional<int64_t> version;  // none: the key is absent
    bool read;
  } cases[] = {{std::nullopt, true}, {2, true}, {0, true}, {1, false}, {3, false}, {-1, false}};
  for (const auto& c : cases) {
    Value archive = written;
    Value::Dictionary fields = archive.dictionaryValue();
    fields.erase("serializationVersion");
    if (c.version) fields["serializationVersion"] = Value(*c.version);
    const auto restored = ZephraSession::fromArchive(Value(fields));
    ASSERT_EQ(restored != nullptr, c.read) << c.version.value_or(-99);
    if (!restored) continue;
    EXPECT_EQ(restored->startTime(), kNow);
    ASSERT_EQ(restored->eventLog().size(), 1u);
    EXPECT_EQ(restored->eventLog()[0]->parameters().at("note"), Value("A"));
    EXPECT_EQ(zephratest::readSessionBlock(restored->data()).eventNames(), std::vector<std::string>{"tune"});
  }
}

TEST_F(ZephraSessionStore, AnUndecodableCurrentSessionFileIsDeletedAndRestoresNothing) {
  writeFile(ZephraSession::currentSessionFilePath(), "not an archive");
  const auto session = ZephraSession::sessionWithApiKey("KEY", kNow);
  EXPECT_TRUE(ZephraSession::savedSessions().empty());
  // What the file holds now is the new session, saved as it started.
  const auto stored = ZephraUtil::safeUnarchiveObjectWithFile(ZephraSession::currentSessionFilePath());
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["startTime"], Value(kNow));
}

TEST_F(ZephraSessionStore, TheStoredListKeepsTheNewest50) {
  std::vector<plat::Value::Data> blocks;
  for (uint8_t i = 0; i < 50; ++i) blocks.push_back({i});
  ZephraSession::setSavedSessions(blocks);
  zephratest::setNow(at(99));
  ZephraSession newest("KEY", "1.0", at(99));
  ZephraSession::addToSavedSessions(newest);
  const auto stored = ZephraSession::savedSessions();
  ASSERT_EQ(stored.size(), 50u);
  EXPECT_EQ(stored.front(), plat::Value::Data{1});
  EXPECT_EQ(zephratest::readSessionBlock(stored.back()).startTime, at(99));
}

TEST_F(ZephraSessionStore, LocationPrecisionIsCutToThreeDecimalsInsideTheIntegerRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double value;
    double expected;
  } cases[] = {{48.20869, 48.208},         {-16.37291, -16.372},       {0.0009, 0.0},
               {nan, 0.0},                 {1e12, 2147483.647},        {-1e12, -2147483.648},
               {std::numeric_limits<double>::infinity(), 2147483.647}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ZephraSession::reduceLocationPrecision(c.value), c.expected) << c.value;
  ZephraSession session;
  session.setLatitude(nan, 1e300, -3.0f, 5.0f);
  EXPECT_EQ(session.latitude(), 0.0);
  EXPECT_DOUBLE_EQ(session.longitude(), 2147483.647);
  EXPECT_FLOAT_EQ(session.accuracy(), 4.0f);
}

TEST_F(ZephraSessionStore, TrackedPropertiesAreRememberedBySaltedDigests) {
  ZephraGlobalVariableStorage::sharedInstance().setApiKey("KEY");
  ZephraSession session;
  EXPECT_EQ(session.updateIfTrackedAndChangedPropertyValue("x", "memory.total"), 0);
  EXPECT_EQ(session.updateIfTrackedAndChangedPropertyValue("de_AT", "device.locale"), 1);
  EXPECT_EQ(session.updateIfTrackedAndChangedPropertyValue("de_AT", "device.locale"), 2);
  EXPECT_EQ(session.updateIfTrackedAndChangedPropertyValue("en_GB", "device.locale"), 1);
  // Each digest is the MD5 of the text followed by the salt as the platform
  // prints data: "<" lower-case hex in blank-separated 4-byte groups ">".
  std::string salt = "<";
  const auto bytes = ZephraUtil::getFixedSalt();
  for (size_t i = 0; i < bytes.size(); ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    salt += (i > 0 && i % 4 == 0 ? " " : "") + std::string(hex);
  }
  salt += ">";
  ASSERT_EQ(bytes.size(), 15u);
  EXPECT_EQ(salt.size(), 1 + 30 + 3 + 1u);
  const auto& map = ZephraGlobalVariableStorage::sharedInstance().persistentGlobalsMap();
  ASSERT_EQ(map.count(plat::md5Hex("device.locale" + salt, false)), 1u);
  EXPECT_EQ(map.at(plat::md5Hex("device.locale" + salt, false)), plat::md5Hex("en_GB" + salt, false));
}

TEST_F(ZephraSessionStore, TheInitialTimestampOutlivesSessionsAndMovesFromTheLegacyFile) {
  // From the legacy file in the old directory, once, then from the keychain.
  const std::string old = ZephraSession::oldInitialTimestampFilePathUptilAgentVersion109();
  ASSERT_TRUE(ZephraUtil::archiveRootObjectToFile(Value(at(-1000)), old));
  ZephraSession first("KEY", "1.0", kNow);
  EXPECT_EQ(first.initialTimestamp(), at(-1000));
  EXPECT_FALSE(std::filesystem::exists(old));
  std::filesystem::remove(ZephraSession::initialTimestampFilePath());
  ZephraSession later("KEY", "1.0", at(500));
  EXPECT_EQ(later.initialTimestamp(), at(-1000));
  // Another key starts afresh from its session's start.
  ZephraSession other("OTHER", "1.0", at(600));
  EXPECT_EQ(other.initialTimestamp(), at(600));
}

TEST_F(ZephraSessionStore, MemoryFiguresComeFromMeminfo) {
  const std::string path = dir_ / "meminfo";
  writeFile(path,
            "MemTotal:       16000000 kB\nMemFree:         1000 kB\nActive:          2000 kB\n"
            "Inactive:        3000 kB\nUnevictable:       40 kB\nMlocked:          40 kB\n");
  const auto figures = ZephraDeviceMetrics::memory(path);
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->wired, 40u * 1024);
  EXPECT_EQ(figures->total(), (1000u + 2000u + 3000u + 40u) * 1024);
  writeFile(path, "MemFree: 1000 kB\n");
  EXPECT_FALSE(ZephraDeviceMetrics::memory(path));
  EXPECT_FALSE(ZephraDeviceMetrics::memory(dir_ / "absent"));
  EXPECT_EQ(ZephraDeviceMetrics::cpuLoad(dir_ / "absent"), -1);
}

TEST_F(ZephraSessionStore, ABusyThreadShowsInTheStartLoad) {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable busyEnough;
  bool busy = false;
  std::thread spinner([&] {
    // Spins until it has used several clock ticks of CPU time.
    timespec used{};
    while (!stop.load()) {
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
      if (!busy && used.tv_sec * 1000 + used.tv_nsec / 1000000 >= 50) {
        std::lock_guard lock(mutex);
        busy = true;
        busyEnough.notify_one();
      }
    }
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(busyEnough.wait_for(lock, std::chrono::seconds(60), [&] { return busy; }));
  }
  ZephraSession session("KEY", "1.0", kNow);
  stop = true;
  spinner.join();
  const std::string load = session.sessionParams().at("cpu.load.start");
  EXPECT_GT(std::stod(load), 0.0) << load;
  for (const char* key : {"memory.total", "memory.used.wired.start", "disk.size.total", "boot.time",
                          "battery.charging.start"}) {
    EXPECT_EQ(session.sessionParams().count(key), 1u) << key;
  }
}

}  // namespace

namespace {

using Data = plat::Value::Data;
using Date = ZephraSession::Date;

// Runs `body` in a process of its own that ends when it returns, as a run
// of the program would.
int inARunOfItsOwn(const std::function<bool()>& body) {
  testsupport::ForkedChild run([&](testsupport::ForkedChild&) { return body() ? 0 : 1; });
  run.go();
  return run.awaitExit().value_or(-1);
}

// The kept files beside the stored sessions, merged or not.
size_t filesBesideTheStoredSessions() {
  // The stored sessions' file is hidden already (".zephraStored…").
  const std::string prefix = std::filesystem::path(ZephraSession::sessionsFilePath()).filename().string() + ".";
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZephraUtil::filePathDirectory())) {
    const std::string name = entry.path().filename().string();
    count += name.rfind(prefix, 0) == 0 && !name.ends_with(".lock");
  }
  return count;
}

size_t pendingFilesIn(const std::string& directory) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    count += entry.path().extension() == ".pending";
  }
  return count;
}

}  // namespace

// A finished session stored while another program keeps the stored
// sessions' lock is kept, by this run and by one that ends before the lock
// is free; the next change that has the lock stores both, each once.
TEST_F(ZephraSessionStore, ASessionStoredWhileTheListsLockIsHeldJoinsTheListOnce) {
  testsupport::HeldLock other(ZephraSession::sessionsFilePath() + ".lock");
  ASSERT_TRUE(other.held());
  ASSERT_EQ(inARunOfItsOwn([] {
              ZephraSession ended("KEY", "1.0", at(20));
              ZephraSession::addToSavedSessions(ended);
              // The end's write cannot have the lock either.
              return !ZephraSession::writeKeptSessions(std::chrono::milliseconds(0));
            }),
            0);
  zephratest::setNow(at(10));
  ZephraSession ours("KEY", "1.0", at(10));
  ZephraSession::addToSavedSessions(ours);
  EXPECT_TRUE(ZephraSession::savedSessions().empty()) << "stored while the lock was held";
  other.letGo();

  ASSERT_TRUE(ZephraSession::writeKeptSessions(std::chrono::milliseconds(1000)));
  ASSERT_TRUE(ZephraSession::changeSavedSessions([](std::vector<ZephraSession::Data>&) { return false; }));
  std::vector<Date> starts;
  for (const auto& block : ZephraSession::savedSessions()) starts.push_back(zephratest::readSessionBlock(block).startTime);
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(starts, (std::vector<Date>{at(10), at(20)}));
  EXPECT_EQ(pendingFilesIn(ZephraUtil::filePathDirectory()), 0u);
}

// An ended run's kept session, merged by a run that ends between the
// stored sessions' write and the kept file's removal, whether that hold
// only stores or also reports (moves the list into a report): the next
// hold stores it once, so the next report carries it once.
TEST_F(ZephraSessionStore, AMergeCutShortBeforeItsFileWentStoresNothingTwice) {
  struct Case {
    const char* merging;
    bool reports;
  };
  for (const Case& c : {Case{"a hold that stores", false}, Case{"a hold that reports", true}}) {
    SCOPED_TRACE(c.merging);
    std::filesystem::remove(ZephraSession::sessionsFilePath());
    {
      testsupport::HeldLock other(ZephraSession::sessionsFilePath() + ".lock");
      ASSERT_TRUE(other.held());
      ASSERT_EQ(inARunOfItsOwn([] {
                  ZephraSession ended("KEY", "1.0", at(20));
                  ZephraSession::addToSavedSessions(ended);
                  return !ZephraSession::writeKeptSessions(std::chrono::milliseconds(0));
                }),
                0);
      other.letGo();
    }
    // What the merging run's report carried, as a count in a file.
    const std::string carried = ZephraUtil::filePathDirectory() + "/carried";
    std::filesystem::remove(carried);
    testsupport::ForkedChild merging([&](testsupport::ForkedChild&) {
      plat::PendingChanges::setBeforeRemoveHook([] { std::_Exit(3); });
      ZephraSession::changeSavedSessions([&](std::vector<ZephraSession::Data>& sessions) {
        if (!c.reports) return false;
        std::ofstream(carried) << sessions.size();
        sessions.clear();
        return true;
      });
      return 0;
    });
    merging.go();
    ASSERT_EQ(merging.awaitExit(), 3) << "the merging run did not reach the removal";
    size_t carriedBefore = 0;
    std::ifstream(carried) >> carriedBefore;

    std::vector<ZephraSession::Data> reported;
    ASSERT_TRUE(ZephraSession::changeSavedSessions([&](std::vector<ZephraSession::Data>& sessions) {
      reported = sessions;
      sessions.clear();
      return true;
    }));
    std::vector<Date> starts;
    for (const auto& block : reported) starts.push_back(zephratest::readSessionBlock(block).startTime);
    EXPECT_EQ(carriedBefore + starts.size(), 1u) << carriedBefore << " reported by the merging run";
    for (const Date& start : starts) EXPECT_EQ(start, at(20));
    EXPECT_EQ(filesBesideTheStoredSessions(), 0u);
  }
}

// A report stored while another program keeps the report index's lock is
// written as a block file at once and listed (laid over every read of the
// index meanwhile); the next change that has the lock lists it in the
// file, once. An accepted report's block goes at once all the same.
TEST_F(ZephraSessionStore, AReportStoredWhileTheIndexsLockIsHeldIsListedOnce) {
  const std::string key = "Data_1";
  ZephraDataSenderIndex index;
  const auto accepted = index.addNewBlock([] { return ZephraDataSenderBlockInfo::createWithData({9}); }, key);
  ASSERT_TRUE(accepted);
  testsupport::HeldLock other(ZephraDataSenderIndex::lockPath(""));
  ASSERT_TRUE(other.held());
  const auto ours = index.addNewBlock([] { return ZephraDataSenderBlockInfo::createWithData({1}); }, key);
  ASSERT_TRUE(ours) << "no block made while the lock was held";
  EXPECT_TRUE(std::filesystem::exists(ours->path()));
  index.removeBlockInfoWithIdentifier(accepted->identifier(), key);
  EXPECT_FALSE(std::filesystem::exists(accepted->path())) << "an accepted report's block stays while the lock is held";
  ASSERT_EQ(inARunOfItsOwn([&] {
              ZephraDataSenderIndex theirs = ZephraDataSenderIndex::instantiatedIndex();
              return theirs.addNewBlock([] { return ZephraDataSenderBlockInfo::createWithData({2}); }, key)
                  .has_value();
            }),
            0);
  const auto listed = [&](const ZephraDataSenderIndex& read) {
    std::vector<Data> blocks;
    for (const auto& block : read.notSentBlocksForDataKey(key)) blocks.push_back(block.data().value_or(Data{}));
    std::sort(blocks.begin(), blocks.end());
    return blocks;
  };
  EXPECT_EQ(listed(ZephraDataSenderIndex::instantiatedIndex()), (std::vector<Data>{{1}, {2}}))
      << "laid over the file while the lock is held";
  other.letGo();

  ZephraDataSenderIndex next = ZephraDataSenderIndex::instantiatedIndex();
  ASSERT_TRUE(next.change([](ZephraDataSenderIndex&) {}));
  next.setupForCurrentDataKey(key);
  const auto stored = ZephraUtil::safeUnarchiveObjectWithFile(ZephraDataSenderIndex::filePath());
  ASSERT_TRUE(stored);
  EXPECT_EQ(listed(ZephraDataSenderIndex::fromArchive(*stored)), (std::vector<Data>{{1}, {2}}));
  EXPECT_EQ(pendingFilesIn(ZephraUtil::filePathDirectory()), 0u);
}

// On a file system whose flock fails, an ended run's session file and its
// lock cannot be locked at all: the session is restored all the same once
// its process is gone, and no lock is left behind run after run.
TEST_F(ZephraSessionStore, AnEndedRunsSessionIsRestoredWhereItsLockCannotBeHadAtAll) {
  const std::string own = ZephraSession::currentSessionFilePath();
  const std::string instance = plat::processInstanceName();
  // A process instance no process has: this one's with another start.
  const std::string ended = own.substr(0, own.size() - instance.size() - 8) + instance + "0.archive";
  ZephraSession former;  // saves nothing of its own
  former.setStartTime(at(5));
  ASSERT_TRUE(ZephraUtil::archiveRootObjectToFile(former.archive(), ended));
  std::filesystem::create_directories(ended + ".lock");  // cannot be opened as a lock
  const std::string gone = own.substr(0, own.size() - instance.size() - 8) + instance + "1.archive.lock";
  std::filesystem::create_directories(gone);
  const auto session = ZephraSession::sessionWithApiKey("KEY", kNow);
  const auto stored = ZephraSession::savedSessions();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(zephratest::readSessionBlock(stored[0]).startTime, at(5));
  EXPECT_FALSE(std::filesystem::exists(ended));
  EXPECT_FALSE(std::filesystem::exists(gone)) << "a lock of an ended process left";
}
