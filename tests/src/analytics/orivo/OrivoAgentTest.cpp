#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analytics/orivo/ORANCrashCatcher.h"
#include "analytics/orivo/ORANUtil.h"
#include "analytics/orivo/OrivoAgent.h"
#include "analytics/orivo/OrivoAgentInternal.h"
#include "foundation/Home.h"
#include "foundation/PendingChanges.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "support/OrivoAgentFixture.h"
#include "support/OrivoTestSupport.h"
#include "sys/FileLock.h"
#include "sys/HostTime.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/HeldLock.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/SpawnedProgram.h"

namespace {

using oriotest::OrivoAgentFixture;
namespace fs = std::filesystem;

class OrivoAgentTest : public OrivoAgentFixture {
 protected:
  // A start and its launch mark: the one job uploaded then (null when there
  // was not exactly one).
  plat::Value jobOfTheNextStart() {
    const size_t before = uploads().size();
    OrivoAgent::startWithAppkey("KEY", 0, std::nullopt);
    launch();
    const auto after = uploads();
    EXPECT_EQ(after.size(), before + 1);
    return after.size() == before + 1 ? uploadedJSON(after.back()) : plat::Value();
  }

  // How many records of each list the uploads carried, all together.
  static std::map<std::string, size_t> recordsCarried(const std::vector<testsupport::RecordedRequest>& uploads) {
    std::map<std::string, size_t> carried;
    for (const testsupport::RecordedRequest& upload : uploads) {
      const plat::Value job = uploadedJSON(upload);
      for (const auto& [list, records] : job["body"].dictionaryValue()) carried[list] += records.size();
    }
    return carried;
  }
};

plat::UserDefaults& defaults() { return plat::UserDefaults::standardUserDefaults(); }

// The crash notes the home holds, whatever their names.
std::vector<std::string> crashNotes() {
  std::vector<std::string> notes;
  std::error_code error;
  for (fs::directory_iterator it(plat::cachesDirectory(), error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".crash") notes.push_back(it->path().string());
  }
  return notes;
}

bool writeBytes(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

TEST_F(OrivoAgentTest, ALaunchGoesOutAsDeflatedFormJSON) {
  OrivoAgent::startWithAppkey("KEY", 0, std::nullopt);
  launch();

  const auto uploads = this->uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const testsupport::RecordedRequest& upload = uploads[0];
  EXPECT_EQ(upload.method, "POST");
  EXPECT_EQ(upload.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(upload.header("Content-Encoding"), "deflate");
  // The length on the wire is the compressed one.
  ASSERT_TRUE(upload.header("Content-Length"));
  EXPECT_LT(std::stoul(*upload.header("Content-Length")), upload.body.size());
  const std::string sdk = upload.header("X-Orivo-Sdk").value_or("");
  EXPECT_EQ(sdk.rfind(ORANUtil::sdkTypeString() + "/2.2.1.StickyUDID Zelvo Test/2.1 x86_64/", 0), 0u) << sdk;
  EXPECT_EQ(sdk.substr(sdk.size() - 33), " " + ORANUtil::md5Value("KEY"));

  const plat::Value job = uploadedJSON(upload);
  ASSERT_TRUE(job.isDictionary()) << upload.body.substr(0, 300) << " " << upload.body.size();
  // A job with only a launch record has the single key "launch".
  ASSERT_EQ(job["body"].size(), 1u);
  ASSERT_EQ(job["body"]["launch"].size(), 1u);
  EXPECT_EQ(job["body"]["launch"][0]["date"], plat::Value(ORANUtil::dateString()));
  EXPECT_EQ(job["header"]["appkey"], plat::Value("KEY"));
  EXPECT_EQ(job["header"]["channel"], plat::Value("App Store"));
  EXPECT_EQ(job["header"]["app_version"], plat::Value("2.1"));
  EXPECT_EQ(job["header"]["package_name"], plat::Value("com.zelvo.orivotest"));
  EXPECT_EQ(job["header"]["access"], plat::Value("WiFi"));
  EXPECT_EQ(job["header"]["device_id"].stringValue().size(), 40u);

  // Accepted: the records are gone and the dates of the last post kept.
  EXPECT_TRUE(OrivoAgent::sharedInternal().instanceData().empty());
  EXPECT_EQ(defaults().stringForKey(kOrivoLastPostDateKey), ORANUtil::dateString());
  EXPECT_DOUBLE_EQ(defaults().doubleForKey(kOrivoLastPostIntervalKey), plat::calendarTimeSeconds());
}

TEST_F(OrivoAgentTest, ARefusedJobGoesAgainWithTheNextBesideNewerRecords) {
  OrivoAgent::startWithAppkey("KEY", 1, std::nullopt);
  replyWith("{\"success\":\"ok\"}");  // no space: not the accepted reply
  launch();
  // One collector is one host: the job went once; nothing was taken as sent.
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_TRUE(defaults().objectForKey(kOrivoLastPostDateKey).isNull());
  OrivoAgent::event("tune");  // events wait for the next launch
  plat::Clock::advanceBy(30);

  // The terminate mark keeps everything in the job file; the next launch
  // mark sends it all with its own launch.
  terminate();
  ASSERT_TRUE(fs::exists(OrivoAgentInternal::jobFilePath()));
  replyWith("{\"success\": \"ok\"}");
  launch();
  const auto uploads = this->uploads();
  ASSERT_EQ(uploads.size(), 2u);
  const plat::Value job = uploadedJSON(uploads[1]);
  EXPECT_EQ(job["body"]["launch"].size(), 2u);
  EXPECT_EQ(job["body"]["terminate"].size(), 1u);
  EXPECT_EQ(eventTags(job), std::vector<std::string>{"tune"});
  EXPECT_EQ(job["body"]["terminate"][0]["duration"].realValue(), 30.0);
  EXPECT_FALSE(fs::exists(OrivoAgentInternal::jobFilePath()));
  EXPECT_TRUE(OrivoAgent::sharedInternal().instanceData().empty());
}

// Where two hosts exist the job goes to the alternative when the primary
// does not accept it; a reply that never ends is no acceptance, and ends.
TEST_F(OrivoAgentTest, TheAlternativeHostGetsTheJobOnlyWhenThePrimaryDidNotAcceptIt) {
  std::atomic<bool> endless{false};
  testsupport::LoopbackServer primary;
  primary.handle("/app_logs", [&](const testsupport::RecordedRequest&) {
    testsupport::Reply reply(200, "{\"success\": \"ok\"}");
    if (endless) reply.repeatFor = testsupport::kEndless;
    return reply;
  });
  OrivoAgentInternal::setLogHosts(primary.url(""), server_.url(""));
  OrivoAgent::startWithAppkey("KEY", 1, std::nullopt);

  launch();
  EXPECT_EQ(primary.hits("/app_logs"), 1);
  EXPECT_TRUE(uploads().empty());
  EXPECT_TRUE(OrivoAgent::sharedInternal().instanceData().empty());

  endless = true;
  OrivoAgent::event("tune");
  terminate();
  launch();
  EXPECT_EQ(primary.hits("/app_logs"), 2);
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(eventTags(uploadedJSON(uploads()[0])), std::vector<std::string>{"tune"});
  EXPECT_TRUE(OrivoAgent::sharedInternal().instanceData().empty());
}

TEST_F(OrivoAgentTest, AnAcceptedJobRemovesExactlyTheRecordsItCarried) {
  OrivoAgentInternal& internal = OrivoAgent::sharedInternal();
  const plat::Value record = plat::Value::Dictionary{{"tag", "same"}, {"date", "2026-03-14"}};
  internal.addEvent(record);
  internal.fillJobDataFromInstance();
  internal.addEvent(record);  // equal, but recorded after the job was made
  internal.markJobDone(internal.job().data());
  const ORANJobData left = internal.instanceData();
  ASSERT_EQ(left.events.size(), 1u);
  EXPECT_EQ(left.events[0].attributes, record);
}

TEST_F(OrivoAgentTest, UnderSendOnExitAFailedUploadLeavesTheRecordsInTheJobFile) {
  OrivoAgent::startWithAppkey("KEY", 7, std::nullopt);  // send on exit
  ASSERT_EQ(OrivoAgent::orivoJobPolicy(), 2);
  launch();
  EXPECT_TRUE(uploads().empty());  // launches send nothing under this policy
  OrivoAgent::event("strum");
  replyWith("refused");
  terminate();
  ASSERT_EQ(uploads().size(), 1u);
  // Dropped from memory, kept on disk.
  EXPECT_TRUE(OrivoAgent::sharedInternal().instanceData().events.empty());
  const plat::Value file = plat::readPropertyList(OrivoAgentInternal::jobFilePath());
  EXPECT_EQ(eventTags(file), std::vector<std::string>{"strum"});

  // The next period's exit sends them, and the accepted upload deletes the
  // file.
  replyWith("{\"success\": \"ok\"}");
  launch();
  terminate();
  const auto uploads = this->uploads();
  ASSERT_EQ(uploads.size(), 2u);
  const plat::Value job = uploadedJSON(uploads[1]);
  EXPECT_EQ(eventTags(job), std::vector<std::string>{"strum"});
  EXPECT_EQ(job["body"]["launch"].size(), 2u);
  EXPECT_EQ(job["body"]["terminate"].size(), 2u);
  EXPECT_FALSE(fs::exists(OrivoAgentInternal::jobFilePath()));
}

TEST_F(OrivoAgentTest, TerminateMarksWithoutALaunchBetweenKeepEveryRecord) {
  // An earlier run's file that no launch mark read yet, then two periods
  // ending (resign, then terminate) before the next launch.
  ASSERT_TRUE(plat::writePropertyList(
      OrivoAgentInternal::jobFilePath(),
      plat::Value::Dictionary{
          {"body", plat::Value::Dictionary{{"event", plat::Value::Array{plat::Value::Dictionary{{"tag", "old"}}}}}}}));
  OrivoAgent::event("a");
  terminate();
  OrivoAgent::event("b");
  terminate();
  const plat::Value file = plat::readPropertyList(OrivoAgentInternal::jobFilePath());
  EXPECT_EQ(eventTags(file), (std::vector<std::string>{"old", "a", "b"}));
  EXPECT_EQ(file["body"]["terminate"].size(), 2u);
}

TEST_F(OrivoAgentTest, StoredErrorsNeedTheSameAppVersionIgnoringCase) {
  struct Case {
    std::optional<std::string> stored;  // "ORAppVersion"
    const char* appVersion;
    size_t errors;  // the file keeps for the next upload
    bool keyStays;
  };
  // Errors in the file without a version to judge them by were filed by a
  // run of this version (another run's launch took the key): they stay.
  const Case cases[] = {
      {std::string("2.1b"), "2.1b", 1, false},
      {std::string("2.1b"), "2.1B", 1, false},
      {std::string("2.2"), "2.1", 0, true},
      {std::nullopt, "2.1", 1, false},
  };
  const plat::Value file = plat::Value::Dictionary{
      {"body", plat::Value::Dictionary{{"error", plat::Value::Array{plat::Value::Dictionary{{"context", "x"}}}},
                                       {"event", plat::Value::Array{plat::Value::Dictionary{{"tag", "e"}}}}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appVersion);
    OrivoAgent::setAppVersion(c.appVersion);
    OrivoAgent::sharedInternal().clearInstanceData();
    if (c.stored) {
      defaults().setString(*c.stored, kOrivoAppVersionKey);
    } else {
      defaults().removeObjectForKey(kOrivoAppVersionKey);
    }
    ASSERT_TRUE(plat::writePropertyList(OrivoAgentInternal::jobFilePath(), file));
    OrivoAgent::sharedInternal().forgetJobFileForTesting();  // found as a new process finds it
    OrivoAgentInternal::loadJobFromFileAndInstance();
    // The records stay the file's, not copied into memory.
    EXPECT_TRUE(OrivoAgent::sharedInternal().instanceData().empty());
    EXPECT_EQ(!defaults().objectForKey(kOrivoAppVersionKey).isNull(), c.keyStays);
    // The file keeps what is sent, until an upload carrying it is accepted.
    const plat::Value kept = plat::readPropertyList(OrivoAgentInternal::jobFilePath());
    EXPECT_EQ(kept["body"]["error"].size(), c.errors);
    EXPECT_EQ(eventTags(kept), std::vector<std::string>{"e"});
  }
}

TEST_F(OrivoAgentTest, ReportPolicyTable) {
  struct Case {
    int64_t reportPolicy;
    const char* osVersion;
    int jobPolicy;
  };
  const Case cases[] = {{0, "6.1.0", 1}, {1, "6.1.0", 1}, {2, "6.1.0", 1}, {3, "6.1.0", 1}, {4, "6.1.0", 3},
                        {5, "6.1.0", 1}, {6, "6.1.0", 6}, {7, "6.1.0", 2}, {7, "3.2", 1},   {8, "6.1.0", 1},
                        {-1, "6.1.0", 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(OrivoAgent::jobPolicyFor(c.reportPolicy, c.osVersion), c.jobPolicy) << c.reportPolicy << " " << c.osVersion;
  }
}

TEST_F(OrivoAgentTest, CommitDecisionTable) {
  // A machine that looks at its interfaces; the test says which it has.
  testsupport::ScopedEnvironment machine{"ZELVO_MACHINE", std::string("arm64")};
  std::vector<std::string> interfaces;
  ORANUtil::setIPv4InterfaceNamesSource([&] { return interfaces; });
  OrivoAgent::setReportPolicy(0);
  EXPECT_FALSE(OrivoAgent::shouldCommitJob(OrivoAgent::kJobLaunch));  // not launched yet
  launch();  // no interface: nothing is sent
  EXPECT_TRUE(uploads().empty());
  EXPECT_FALSE(OrivoAgent::shouldCommitJob(OrivoAgent::kJobLaunch));
  interfaces = {"eth0"};

  const double now = plat::calendarTimeSeconds();
  struct Case {
    int64_t reportPolicy;
    int jobType;
    std::optional<std::string> lastPostDate;
    std::optional<double> lastPostAgo;
    std::optional<int64_t> reportInterval;
    bool commit;
  };
  const std::string today = ORANUtil::dateString();
  const std::string yesterday = ORANUtil::dateString(now - 86400);
  const Case cases[] = {
      {0, 0, {}, {}, {}, true},          {0, 1, {}, {}, {}, false},         {0, 2, {}, {}, {}, false},
      {7, 0, {}, {}, {}, false},         {7, 1, {}, {}, {}, true},          {7, 2, {}, {}, {}, false},
      {4, 0, today, {}, {}, false},      {4, 0, yesterday, {}, {}, true},   {4, 0, {}, {}, {}, true},
      {4, 1, yesterday, {}, {}, false},  {6, 2, {}, {}, {}, true},          {6, 2, {}, 10.0, {}, false},
      {6, 1, {}, 11.0, {}, true},        {6, 0, {}, 30.0, 60, false},       {6, 0, {}, 61.0, 60, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.reportPolicy << "/" << c.jobType << " " << c.lastPostDate.value_or("-") << " "
                                    << c.lastPostAgo.value_or(-1) << " " << c.reportInterval.value_or(-1));
    OrivoAgent::setReportPolicy(c.reportPolicy);
    OrivoAgent::setLogSendInterval(10);
    defaults().removeObjectForKey(kOrivoLastPostDateKey);
    defaults().removeObjectForKey(kOrivoLastPostIntervalKey);
    defaults().removeObjectForKey(kOrivoReportIntervalKey);
    if (c.lastPostDate) defaults().setString(*c.lastPostDate, kOrivoLastPostDateKey);
    if (c.lastPostAgo) defaults().setDouble(now - *c.lastPostAgo, kOrivoLastPostIntervalKey);
    if (c.reportInterval) defaults().setInteger(*c.reportInterval, kOrivoReportIntervalKey);
    EXPECT_EQ(OrivoAgent::shouldCommitJob(c.jobType), c.commit);
  }
  // No interface but loopback: never, whatever the policy.
  interfaces.clear();
  OrivoAgent::setReportPolicy(6);
  defaults().removeObjectForKey(kOrivoLastPostIntervalKey);
  EXPECT_FALSE(OrivoAgent::shouldCommitJob(OrivoAgent::kJobEvent));
}

TEST_F(OrivoAgentTest, EventAndPeriodEdgeCases) {
  testsupport::ScopedEnvironment machine{"ZELVO_MACHINE", std::string("arm64")};
  ORANUtil::setIPv4InterfaceNamesSource([] { return std::vector<std::string>{}; });  // nothing goes out
  OrivoAgentInternal& internal = OrivoAgent::sharedInternal();
  auto tags = [&] {
    std::vector<std::string> out;
    for (const ORANRecord& event : internal.instanceData().events) {
      out.push_back(event.attributes["tag"].stringValue() + ":" + std::to_string(event.attributes["du"].integerValue()));
    }
    return out;
  };

  {
    oriotest::CapturedLog log;
    OrivoAgent::event(std::string(129, 'a'));
    OrivoAgent::event("");
    OrivoAgent::event(" \t ");
    EXPECT_TRUE(tags().empty());
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(log.lines()[0], "(Warning) Orivo event_id (" + std::string(32, 'a') + "\u2026, 129 bytes) max bytes length > 128");
  }
  OrivoAgent::event(std::string(128, 'b'));
  EXPECT_EQ(tags(), std::vector<std::string>{std::string(128, 'b') + ":0"});
  internal.clearInstanceData();

  // Two begins, one end: the later one ends; the earlier stays open.
  OrivoAgent::beginEvent("tune", std::optional<std::string>("A"));
  plat::Clock::advanceBy(2);
  OrivoAgent::beginEvent("tune", std::optional<std::string>("A"));
  plat::Clock::advanceBy(1);
  OrivoAgent::endEvent("tune", std::optional<std::string>("A"));
  EXPECT_EQ(tags(), std::vector<std::string>{"tune:1000"});
  OrivoAgent::endEvent("tune", std::optional<std::string>("A"));
  EXPECT_EQ(tags(), (std::vector<std::string>{"tune:1000", "tune:3000"}));
  OrivoAgent::endEvent("tune", std::optional<std::string>("A"));  // nothing open any more
  EXPECT_EQ(tags().size(), 2u);
  // Six hours or more: dropped.
  OrivoAgent::beginEvent("long");
  plat::Clock::advanceBy(6 * 3600);
  OrivoAgent::endEvent("long");
  EXPECT_EQ(tags().size(), 2u);

  // A period of 2 h 1 s reports 60 s; one of exactly 2 h its own length.
  for (const auto& [length, reported] : {std::pair{7201.0, 60.0}, std::pair{7200.0, 7200.0}}) {
    launch();
    plat::Clock::advanceBy(length);
    terminate();
    const plat::Value file = plat::readPropertyList(OrivoAgentInternal::jobFilePath());
    const plat::Value& terminates = file["body"]["terminate"];
    ASSERT_GE(terminates.size(), 1u);
    EXPECT_EQ(terminates[terminates.size() - 1]["duration"].realValue(), reported);
  }

  for (const auto& [asked, kept] : {std::pair{5.0, 10.0}, std::pair{100000.0, 10.0}, std::pair{3600.0, 3600.0}}) {
    OrivoAgent::setLogSendInterval(asked);
    EXPECT_EQ(OrivoAgent::logSendInterval(), kept) << asked;
  }

  // A stored report policy wins over the one passed at start.
  defaults().setInteger(6, kOrivoReportPolicyKey);
  OrivoAgent::startWithAppkey("KEY", 0, std::nullopt);
  EXPECT_EQ(OrivoAgent::orivoJobPolicy(), 6);
}

// Starts the job program in the test's home, bundle and slots with
// `arguments` (the hosts' base URL, then the mode and more).
testsupport::SpawnedProgram spawnJobProgram(const testsupport::TempDir& dir, const std::vector<std::string>& arguments) {
  // The sanitizer's own handlers would report the fault and exit instead of
  // letting the signal end the process.
  return testsupport::spawnProgram(
      ORIVO_JOB_PROGRAM, arguments,
      {"ZELVO_HOME=" + (dir / "home"), "ZELVO_RESOURCES=" + (dir / "bundle"), "ZELVO_SLOTS_DIR=" + (dir / "slots"),
       "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0"});
}

// Runs the job program to its end; its standard output goes to *said.
int runJobProgram(const testsupport::TempDir& dir, const std::string& hosts, const std::string& mode = "exit",
                  std::string* said = nullptr, const std::string& reporterOrder = "") {
  std::vector<std::string> arguments{hosts, mode};
  if (!reporterOrder.empty()) arguments.push_back(reporterOrder);
  testsupport::SpawnedProgram running = spawnJobProgram(dir, arguments);
  if (running.pid == 0) return -1;
  const std::string text = testsupport::readAll(running.out);
  if (said) *said = text;
  return testsupport::finishProgram(running, false);
}

// A collector that holds each answer until the test lets it go, and tells
// when an upload has arrived.
class HeldCollector {
 public:
  explicit HeldCollector(std::string reply) {
    server_.handle("/app_logs", [this, reply](const testsupport::RecordedRequest& request) {
      {
        std::lock_guard lock(mutex_);
        ++arrived_;
        received_.push_back(request);
      }
      arrival_.notify_all();
      testsupport::Reply held(200, reply);
      held.holdAfter = 0;
      return held;
    });
  }
  std::string url() const { return server_.url(""); }
  // The time limit only guards against a hang: the upload comes at the start.
  bool waitForUpload(int count = 1) {
    std::unique_lock lock(mutex_);
    return arrival_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_ >= count; });
  }
  void release() { server_.release(); }
  int uploads() const { return server_.hits("/app_logs"); }
  std::vector<testsupport::RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrival_;
  int arrived_ = 0;  // guarded by mutex_
  std::vector<testsupport::RecordedRequest> received_;  // guarded by mutex_
  testsupport::LoopbackServer server_;  // last: its handler uses the members above
};

TEST_F(OrivoAgentTest, RecordsOfAnEndedProcessGoOutWithTheNextStart) {
  // The earlier run cannot reach its server: its records stay in the job
  // file of the shared home.
  testsupport::LoopbackServer refusing;
  refusing.handle("/app_logs", [](const testsupport::RecordedRequest&) { return testsupport::Reply(500, "no"); });
  const int status = runJobProgram(dir_, refusing.url(""));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Its one collector got the job once, not twice over as two hosts.
  EXPECT_EQ(refusing.hits("/app_logs"), 1);
  ASSERT_TRUE(fs::exists(OrivoAgentInternal::jobFilePath()));

  OrivoAgent::startWithAppkey("KEY", 0, std::nullopt);
  launch();
  const auto uploads = this->uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const plat::Value job = uploadedJSON(uploads[0]);
  EXPECT_EQ(eventTags(job), (std::vector<std::string>{"child-event", "child-event"}));
  EXPECT_EQ(job["body"]["event"][1]["label"], plat::Value("label"));
  EXPECT_EQ(job["body"]["launch"].size(), 2u);
  EXPECT_EQ(job["body"]["terminate"].size(), 1u);
  EXPECT_FALSE(fs::exists(OrivoAgentInternal::jobFilePath()));
}

// Run 1 ends in order with its records in the job file; run 2 reads them,
// cannot send them and dies; run 3 (this process) sends them once.
TEST_F(OrivoAgentTest, StoredRecordsOutliveARunThatDiesBeforeTheyAreAccepted) {
  testsupport::LoopbackServer refusing;
  refusing.handle("/app_logs", [](const testsupport::RecordedRequest&) { return testsupport::Reply(500, "no"); });
  struct Case {
    const char* ending;  // how run 2 ends
    size_t terminates;   // run 1's, and the crashed period's from its note
    size_t errors;
  };
  const Case cases[] = {{"killed during its upload", 1, 0}, {"segv", 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    const int first = runJobProgram(dir_, refusing.url(""));
    ASSERT_TRUE(WIFEXITED(first) && WEXITSTATUS(first) == 0) << first;
    ASSERT_TRUE(fs::exists(OrivoAgentInternal::jobFilePath()));

    if (std::string_view(c.ending) == "segv") {
      const int second = runJobProgram(dir_, refusing.url(""), "segv");
      ASSERT_TRUE(WIFSIGNALED(second) && WTERMSIG(second) == SIGSEGV) << second;
    } else {
      HeldCollector held("{\"success\": \"ok\"}");
      testsupport::SpawnedProgram second = spawnJobProgram(dir_, {held.url(), "exit"});
      ASSERT_TRUE(held.waitForUpload());
      const int status = testsupport::finishProgram(second, true);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }

    // Run 2's own records lived only in its memory; run 1's are all here.
    const plat::Value job = jobOfTheNextStart();
    EXPECT_EQ(eventTags(job), (std::vector<std::string>{"child-event", "child-event"}));
    EXPECT_EQ(job["body"]["launch"].size(), 2u);
    EXPECT_EQ(job["body"]["terminate"].size(), c.terminates);
    EXPECT_EQ(job["body"]["error"].size(), c.errors);
    // Accepted: they never go again.
    EXPECT_FALSE(fs::exists(OrivoAgentInternal::jobFilePath()));
    terminate();
    const plat::Value next = jobOfTheNextStart();
    EXPECT_EQ(next["body"]["launch"].size(), 1u);
    EXPECT_EQ(next["body"]["terminate"].size(), 1u);
    EXPECT_TRUE(eventTags(next).empty());
    OrivoAgent::resetForTesting();
  }
}

// The launch's upload is still waiting for its answer when the program goes
// inactive and writes the job file; the answer then accepts it.
TEST_F(OrivoAgentTest, AnUploadAcceptedAfterTheProgramWentInactiveIsNotSentAgain) {
  HeldCollector late("{\"success\": \"ok\"}");
  testsupport::SpawnedProgram child = spawnJobProgram(dir_, {late.url(), "inactive"});
  EXPECT_EQ(testsupport::readLine(child.out), "inactive\n");
  ASSERT_TRUE(late.waitForUpload());
  late.release();
  EXPECT_EQ(testsupport::readAll(child.out), "done\n");
  const int status = testsupport::finishProgram(child, false);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(late.uploads(), 1);

  // The child's launch went once; its two terminate marks went once each,
  // with that upload (when it read the job file after the first) or now.
  const plat::Value sent = uploadedJSON(late.requests().at(0));
  EXPECT_EQ(sent["body"]["launch"].size(), 1u);
  const plat::Value job = jobOfTheNextStart();
  EXPECT_EQ(job["body"]["launch"].size(), 1u);
  EXPECT_EQ(sent["body"]["terminate"].size() + job["body"]["terminate"].size(), 2u);
}

TEST_F(OrivoAgentTest, ACrashedRunsErrorRecordGoesOutWithTheNextStart) {
  testsupport::LoopbackServer refusing;
  refusing.handle("/app_logs", [](const testsupport::RecordedRequest&) { return testsupport::Reply(500, "no"); });
  struct Case {
    const char* mode;
    int signal;
    const char* reason;
    std::vector<std::string> events;  // what the crashed run recorded that still goes out
  };
  // Events held only in memory are lost with a signal; an uncaught
  // exception still writes them to the job file.
  const Case cases[] = {
      {"segv", SIGSEGV, "Application received signal SIGSEGV", {}},
      {"exception", SIGABRT, "Uncaught exception: the tuner lost its string", {"child-event", "child-event"}},
      {"pipe", SIGPIPE, "Application received signal SIGPIPE", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::string said;
    const int status = runJobProgram(dir_, refusing.url(""), c.mode, &said);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    const std::string uuid = said.substr(0, said.find('\n'));
    EXPECT_EQ(uuid.size(), 36u) << said;

    // The next start: one error record with the child's image, the crashed
    // period's terminate record beside its launch.
    const plat::Value job = jobOfTheNextStart();
    const plat::Value& errors = job["body"]["error"];
    ASSERT_EQ(errors.size(), 1u);
    const std::string context = errors[0]["context"].stringValue();
    EXPECT_EQ(context.rfind(std::string(c.reason) + "\n(null)\n(", 0), 0u) << context;
    EXPECT_NE(context.find("dSYM UUID: " + uuid + "\nCPU Type: x86_64\n"), std::string::npos) << context;
    EXPECT_NE(context.find("Binary Image: orivo_job_program\n"), std::string::npos) << context;
    EXPECT_EQ(job["body"]["terminate"].size(), 1u);
    EXPECT_EQ(eventTags(job), c.events);
    EXPECT_TRUE(crashNotes().empty());
    EXPECT_TRUE(defaults().objectForKey(kOrivoAppVersionKey).isNull());
    OrivoAgent::resetForTesting();
  }
}

// With the crash reporter in the same process, each hears the crash,
// whichever was installed first.
TEST_F(OrivoAgentTest, TheCrashReporterAndTheCatcherBothHearACrash) {
  testsupport::LoopbackServer refusing;
  refusing.handle("/app_logs", [](const testsupport::RecordedRequest&) { return testsupport::Reply(500, "no"); });
  struct Case {
    const char* mode;
    const char* order;
    int signal;
    const char* reason;
  };
  const Case cases[] = {
      {"segv", "reporter-before", SIGSEGV, "Application received signal SIGSEGV"},
      {"segv", "reporter-after", SIGSEGV, "Application received signal SIGSEGV"},
      {"exception", "reporter-before", SIGABRT, "Uncaught exception: the tuner lost its string"},
      // The reporter's terminate handler, installed after ours, records the
      // exception and hands it on to ours.
      {"exception", "reporter-after", SIGABRT, "Uncaught exception: the tuner lost its string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.order);
    std::string said;
    const int status =
        runJobProgram(dir_, refusing.url(""), c.mode, &said, c.order);
    ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << said;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    const size_t firstEnd = said.find('\n');
    ASSERT_NE(firstEnd, std::string::npos) << said;
    const std::string report = said.substr(firstEnd + 1, said.find('\n', firstEnd + 1) - firstEnd - 1);
    ASSERT_FALSE(report.empty()) << said;
    EXPECT_TRUE(fs::exists(report)) << report;
    fs::remove(report);

    const plat::Value job = jobOfTheNextStart();
    const plat::Value& errors = job["body"]["error"];
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["context"].stringValue().rfind(std::string(c.reason) + "\n", 0), 0u)
        << errors[0]["context"].stringValue();
    OrivoAgent::resetForTesting();
  }
}

TEST_F(OrivoAgentTest, AnUnreadableCrashNoteIsRemoved) {
  ASSERT_TRUE(writeBytes(ORANCrashCatcher::notePath(), "not a note"));
  oriotest::CapturedLog log;
  ORANCrashCatcher::recordCrashNote();
  EXPECT_FALSE(fs::exists(ORANCrashCatcher::notePath()));
  EXPECT_FALSE(fs::exists(OrivoAgentInternal::jobFilePath()));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Orivo: an unreadable crash note was removed"});
}

// A reason cut off mid-character is kept with U+FFFD in its place, in a job
// file the next launch can read.
TEST_F(OrivoAgentTest, ACrashNoteThatIsNotUtf8IsKeptReadably) {
  ASSERT_TRUE(writeBytes(ORANCrashCatcher::notePath(),
                         std::string("orivo-crash-note 1\nreason=Uncaught exception: the tuner lo\xC3\xFF\nsession=S\xE2\x82\n"
                                     "fact.k\xFF=v\n")));
  ORANCrashCatcher::recordCrashNote();
  const plat::Value job = plat::readPropertyList(OrivoAgentInternal::jobFilePath());
  ASSERT_EQ(job["body"]["error"].size(), 1u);
  EXPECT_EQ(job["body"]["error"][0]["context"].stringValue().rfind("Uncaught exception: the tuner lo\uFFFD\uFFFD\n", 0), 0u)
      << job["body"]["error"][0]["context"].stringValue();
  EXPECT_EQ(job["body"]["terminate"][0]["session_id"].stringValue(), "S\uFFFD");
}

// A note's times are taken only where a date can be made of them. One that
// cannot (far past any year, before 1970, not a number) is not taken: the
// crash's records keep the reason and session, and the terminate record is
// dated when it is made instead of carrying an empty date.
TEST_F(OrivoAgentTest, ACrashNoteTimeNoDateCanBeMadeOfIsNotTaken) {
  const double now = plat::calendarTimeSeconds();
  const struct {
    std::string note;
    double dated;
    double duration;
  } cases[] = {
      {"orivo-crash-note 1\nreason=x\nsignal=SEGV\ncrash=1e300\nlaunch=1\n", now, 0},
      {"orivo-crash-note 1\nreason=x\nsession=S\ncrash=1700000030\nlaunch=1700000000\n", 1'700'000'030, 30},
      {"orivo-crash-note 1\nreason=x\nsession=S\ncrash=253402300799\nlaunch=253402300790\n", 253'402'300'799, 9},
      {"orivo-crash-note 1\nreason=x\nsession=S\ncrash=253402300800\nlaunch=1700000000\n", now, 0},
      {"orivo-crash-note 1\nreason=x\nsession=S\ncrash=-1e300\nlaunch=1e300\n", now, 0},
      {"orivo-crash-note 1\nreason=x\nsession=S\ncrash=inf\nlaunch=nan\n", now, 0},
      {"orivo-crash-note 1\nreason=x\nsession=S\ncrash=1e19\nlaunch=-inf\n", now, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    ASSERT_TRUE(writeBytes(ORANCrashCatcher::notePath(), c.note));
    ORANCrashCatcher::recordCrashNote();
    const plat::Value job = plat::readPropertyList(OrivoAgentInternal::jobFilePath());
    ASSERT_EQ(job["body"]["error"].size(), 1u);
    EXPECT_EQ(job["body"]["error"][0]["context"].stringValue().rfind("x\n", 0), 0u);
    ASSERT_EQ(job["body"]["terminate"].size(), 1u);
    const plat::Value& terminate = job["body"]["terminate"][0];
    EXPECT_EQ(terminate["date"].stringValue(), ORANUtil::dateString(c.dated));
    EXPECT_EQ(terminate["time"].stringValue(), ORANUtil::timeString(c.dated));
    EXPECT_EQ(terminate["duration"].realValue(), c.duration);
    if (c.note.find("session=S") != std::string::npos) {
      EXPECT_EQ(terminate["session_id"].stringValue(), "S");
    }
    fs::remove(OrivoAgentInternal::jobFilePath());
    OrivoAgent::resetForTesting();
  }
}

// A collector that answers a byte at a time, or never: the upload ends by
// the client's deadline, the end waits no longer than its exit wait or than
// an interrupt's abandonment, and the records wait in the job file for the
// next start, which sends them to a collector that answers.
TEST_F(OrivoAgentTest, ASlowOrSilentCollectorHoldsNeitherTheUploadNorTheEndAndTheRecordsGoNextTime) {
  testsupport::LoopbackServer trickling;
  trickling.serveTrickle("/app_logs", "a", 0.1);
  testsupport::SilentServer silent;
  enum class End { Deadline, ExitWait, Abandoned };
  struct Case {
    std::string collector;
    End end;
  };
  const Case cases[] = {{trickling.url(""), End::Deadline},
                        {trickling.url(""), End::ExitWait},
                        {silent.url(""), End::ExitWait},
                        {silent.url(""), End::Abandoned}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.collector + " " + std::to_string(static_cast<int>(c.end)));
    OrivoAgentInternal::setLogHosts(c.collector, c.collector);
    // Only the way out the case is about is short.
    OrivoAgentInternal::setRequestDeadline(c.end == End::Deadline ? 0.5 : 600);
    OrivoAgent::setExitWait(c.end == End::ExitWait ? 0.5 : 600);
    OrivoAgent::startWithAppkey("KEY", 0, std::nullopt);
    OrivoAgent::event("strum");
    OrivoAgent::startSession();  // its launch mark uploads the event
    std::future<void> end = std::async(std::launch::async, [] { OrivoAgent::stopSessionAndWait(); });
    if (c.end == End::Abandoned) OrivoAgent::abandonQueuedWork();
    // A guard against an end that never comes, not a pace.
    const bool ended = end.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the end still waits for the collector";
    if (!ended) OrivoAgent::abandonQueuedWork();
    end.get();

    const plat::Value file = plat::readPropertyList(OrivoAgentInternal::jobFilePath());
    EXPECT_EQ(eventTags(file), std::vector<std::string>{"strum"});
    EXPECT_EQ(file["body"]["launch"].size(), 1u);

    // The next process, to a collector that answers.
    OrivoAgent::resetForTesting();
    OrivoAgentInternal::setLogHosts(server_.url(""), server_.url(""));
    const plat::Value job = jobOfTheNextStart();
    EXPECT_EQ(eventTags(job), std::vector<std::string>{"strum"});
    EXPECT_EQ(job["body"]["launch"].size(), 2u);
    EXPECT_FALSE(fs::exists(OrivoAgentInternal::jobFilePath()));
    OrivoAgent::resetForTesting();
  }
}

// Starts `count` job programs on the test's home in `mode`, each with
// `hosts`, and reads the first line of each.
std::vector<testsupport::SpawnedProgram> startJobPrograms(const testsupport::TempDir& dir, size_t count,
                                                          const std::string& hosts, const std::string& mode,
                                                          const std::string& firstLine) {
  std::vector<testsupport::SpawnedProgram> runs;
  for (size_t i = 0; i < count; ++i) runs.push_back(spawnJobProgram(dir, {hosts, mode}));
  for (testsupport::SpawnedProgram& run : runs) {
    EXPECT_NE(run.pid, 0);
    if (!firstLine.empty()) {
      EXPECT_EQ(testsupport::readLine(run.out), firstLine + "\n") << "waiting for " << firstLine;
    }
  }
  return runs;
}

// Lets each run go on (a line on its standard input) and waits for its end.
void endJobPrograms(std::vector<testsupport::SpawnedProgram>& runs) {
  for (testsupport::SpawnedProgram& run : runs) EXPECT_EQ(::write(run.in, "\n", 1), 1);
  for (testsupport::SpawnedProgram& run : runs) {
    EXPECT_EQ(testsupport::readAll(run.out), "done\n");
    const int status = testsupport::finishProgram(run, false);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// Each run records a launch, two events and a terminate; none reaches a
// collector, so all go to the one job file of the home.
TEST_F(OrivoAgentTest, RunsAtOnceOnOneHomeKeepEveryRecordAndTheNextUploadSendsEachOnce) {
  testsupport::LoopbackServer refusing;
  refusing.handle("/app_logs", [](const testsupport::RecordedRequest&) { return testsupport::Reply(500, "no"); });
  std::vector<testsupport::SpawnedProgram> runs = startJobPrograms(dir_, 3, refusing.url(""), "long", "running");
  endJobPrograms(runs);
  const plat::Value file = plat::readPropertyList(OrivoAgentInternal::jobFilePath());
  EXPECT_EQ(file["body"]["launch"].size(), 3u);
  EXPECT_EQ(file["body"]["event"].size(), 6u);
  EXPECT_EQ(file["body"]["terminate"].size(), 3u);

  jobOfTheNextStart();
  terminate();
  jobOfTheNextStart();
  // Theirs and this process's two launches, each once.
  EXPECT_EQ(recordsCarried(uploads()),
            (std::map<std::string, size_t>{{"launch", 5}, {"event", 6}, {"terminate", 4}}));
}

// A long run is under way while another run uploads what the file holds
// and ends; then the long run ends, and the next start uploads.
TEST_F(OrivoAgentTest, AnUploadOfAnotherRunDuringALongRunIsNeverRepeated) {
  testsupport::LoopbackServer refusing;
  refusing.handle("/app_logs", [](const testsupport::RecordedRequest&) { return testsupport::Reply(500, "no"); });
  const int earlier = runJobProgram(dir_, refusing.url(""));
  ASSERT_TRUE(WIFEXITED(earlier) && WEXITSTATUS(earlier) == 0) << earlier;

  std::vector<testsupport::SpawnedProgram> longRun = startJobPrograms(dir_, 1, refusing.url(""), "long", "running");
  const int uploading = runJobProgram(dir_, server_.url(""));
  ASSERT_TRUE(WIFEXITED(uploading) && WEXITSTATUS(uploading) == 0) << uploading;
  ASSERT_EQ(uploads().size(), 1u);
  endJobPrograms(longRun);

  jobOfTheNextStart();
  // The earlier run's, the long run's, the uploading run's and this
  // process's, each once.
  EXPECT_EQ(recordsCarried(uploads()),
            (std::map<std::string, size_t>{{"launch", 4}, {"event", 6}, {"terminate", 3}}));
  EXPECT_FALSE(fs::exists(OrivoAgentInternal::jobFilePath()));
}

// Two runs start together on a home whose job file holds an earlier run's
// records; the collector answers only once both uploads are in.
TEST_F(OrivoAgentTest, TwoRunsUploadingAtOnceSendEachStoredRecordOnce) {
  testsupport::LoopbackServer refusing;
  refusing.handle("/app_logs", [](const testsupport::RecordedRequest&) { return testsupport::Reply(500, "no"); });
  const int earlier = runJobProgram(dir_, refusing.url(""));
  ASSERT_TRUE(WIFEXITED(earlier) && WEXITSTATUS(earlier) == 0) << earlier;

  HeldCollector slow("{\"success\": \"ok\"}");
  std::vector<testsupport::SpawnedProgram> runs = startJobPrograms(dir_, 2, slow.url(), "exit", "");
  ASSERT_TRUE(slow.waitForUpload(2)) << "waiting for both runs' launch uploads";
  slow.release();
  for (testsupport::SpawnedProgram& run : runs) {
    EXPECT_EQ(testsupport::readAll(run.out), "done\n");
    const int status = testsupport::finishProgram(run, false);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // The earlier run's four records in one upload, and each run's launch.
  EXPECT_EQ(recordsCarried(slow.requests()),
            (std::map<std::string, size_t>{{"launch", 3}, {"event", 2}, {"terminate", 1}}));
  // The two runs' own events and terminate marks wait in the file.
  const plat::Value job = jobOfTheNextStart();
  EXPECT_EQ(eventTags(job).size(), 4u);
  EXPECT_EQ(job["body"]["terminate"].size(), 2u);
}

TEST_F(OrivoAgentTest, TwoRunsCrashingAtOnceLeaveTwoCrashRecordsEachSentOnce) {
  testsupport::LoopbackServer refusing;
  refusing.handle("/app_logs", [](const testsupport::RecordedRequest&) { return testsupport::Reply(500, "no"); });
  // Both have launched (their UUID said) before either crashes.
  std::vector<testsupport::SpawnedProgram> runs = startJobPrograms(dir_, 2, refusing.url(""), "segv-later", "");
  for (testsupport::SpawnedProgram& run : runs) {
    EXPECT_EQ(testsupport::readLine(run.out).size(), 37u) << "waiting for a run's UUID";
  }
  for (testsupport::SpawnedProgram& run : runs) EXPECT_EQ(::write(run.in, "\n", 1), 1);
  for (testsupport::SpawnedProgram& run : runs) {
    testsupport::readAll(run.out);
    const int status = testsupport::finishProgram(run, false);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
  }
  EXPECT_EQ(crashNotes().size(), 2u);

  const plat::Value job = jobOfTheNextStart();
  EXPECT_EQ(job["body"]["error"].size(), 2u);
  EXPECT_EQ(job["body"]["terminate"].size(), 2u);
  EXPECT_TRUE(crashNotes().empty());
  terminate();
  const plat::Value next = jobOfTheNextStart();
  EXPECT_EQ(next["body"]["error"].size(), 0u);
}

// Another program holds its change of the job file between its read and
// its write; this process's save meanwhile waits for it instead of
// reading the file as it was.
TEST_F(OrivoAgentTest, TheJobFileIsChangedUnderALockThatProgramsShare) {
  testsupport::LoopbackServer refusing;
  refusing.handle("/app_logs", [](const testsupport::RecordedRequest&) { return testsupport::Reply(500, "no"); });
  std::vector<testsupport::SpawnedProgram> holding =
      startJobPrograms(dir_, 1, refusing.url(""), "hold-save", "holding");

  auto readHere = std::make_shared<std::atomic<bool>>(false);
  OrivoAgent::sharedInternal().setJobFileHookForTesting([readHere](OrivoAgentInternal::JobFileStep step) {
    if (step == OrivoAgentInternal::JobFileStep::Read) *readHere = true;
  });
  OrivoAgent::event("here");
  OrivoAgentInternal::saveJobAndClean(false);
  // A while for this save to read the file, if it were let; not a pace.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!*readHere && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(*readHere) << "this save read the job file while the other program changed it";
  endJobPrograms(holding);
  OrivoAgent::sharedInternal().waitForSaves();
  OrivoAgent::sharedInternal().setJobFileHookForTesting({});

  const plat::Value file = plat::readPropertyList(OrivoAgentInternal::jobFilePath());
  EXPECT_EQ(eventTags(file), (std::vector<std::string>{"child-event", "child-event", "here"}));
  EXPECT_EQ(file["body"]["launch"].size(), 1u);
  EXPECT_EQ(file["body"]["terminate"].size(), 1u);
}

// A damaged job file is said in one line naming it and deleted at its
// first read (a launch mark), and the records it held are gone for good.
TEST_F(OrivoAgentTest, ADamagedJobFileIsSaidAndDeletedAtItsFirstRead) {
  const plat::Value stored = plat::Value::Dictionary{
      {"body", plat::Value::Dictionary{{"event", plat::Value::Array{plat::Value::Dictionary{{"tag", "old"}}}}}}};
  ASSERT_TRUE(plat::writePropertyList(OrivoAgentInternal::jobFilePath(), stored));
  std::string whole;
  {
    std::ifstream in(OrivoAgentInternal::jobFilePath(), std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  struct Case {
    const char* damage;
    std::string bytes;
    const char* why;
  };
  const Case cases[] = {
      {"cut in half", whole.substr(0, whole.size() / 2), ""},
      {"over the bound", whole + std::string(OrivoAgentInternal::kMaxJobFileBytes, ' '), "larger than 8 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    ASSERT_TRUE(writeBytes(OrivoAgentInternal::jobFilePath(), c.bytes));
    std::vector<std::string> said;
    {
      oriotest::CapturedLog log;
      const plat::Value job = jobOfTheNextStart();
      EXPECT_TRUE(eventTags(job).empty());
      for (const std::string& line : log.lines()) {
        if (line.find("job file") != std::string::npos) said.push_back(line);
      }
    }
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("Orivo: the job file " + OrivoAgentInternal::jobFilePath() + " was deleted: ", 0), 0u)
        << said[0];
    EXPECT_NE(said[0].find(c.why), std::string::npos) << said[0];
    EXPECT_FALSE(fs::exists(OrivoAgentInternal::jobFilePath()));
    OrivoAgent::resetForTesting();
  }
}

// A job file of stored events with these tags.
bool writeStoredEvents(const std::string& path, const std::vector<std::string>& tags,
                       plat::PropertyListFormat format = plat::PropertyListFormat::Xml) {
  plat::Value::Array events;
  for (const std::string& tag : tags) events.push_back(plat::Value::Dictionary{{"tag", tag}});
  const plat::Value file = plat::Value::Dictionary{{"body", plat::Value::Dictionary{{"event", events}}}};
  return writeBytes(path, plat::propertyListBytes(file, format));
}

// The files beside the job file that wait to be merged into it.
size_t filesBesideTheJobFile() {
  size_t count = 0;
  const std::string prefix = fs::path(OrivoAgentInternal::jobFilePath()).filename().string() + ".";
  for (const auto& entry : fs::directory_iterator(plat::cachesDirectory())) {
    const std::string name = entry.path().filename().string();
    count += name.rfind(prefix, 0) == 0 && !name.ends_with(".lock");
  }
  return count;
}

// A run that merges an ended run's pending file into the job file ends
// between the file's write and the pending file's removal: the next hold
// merges nothing twice, and the next upload carries each record once.
TEST_F(OrivoAgentTest, AMergeCutShortBeforeItsFileWentMergesNothingTwice) {
  ASSERT_TRUE(writeStoredEvents(OrivoAgentInternal::jobFilePath(), {"stored"}));
  ASSERT_TRUE(writeStoredEvents(OrivoAgentInternal::jobFilePath() + ".99999-12345.pending", {"theirs-1", "theirs-2"},
                                plat::PropertyListFormat::Binary));
  testsupport::ForkedChild merging([](testsupport::ForkedChild&) {
    plat::PendingChanges::setBeforeRemoveHook([] { std::_Exit(3); });
    OrivoAgent::sharedInternal().changeJobFile([](ORANJobData&) { return false; });
    return 0;
  });
  merging.go();
  ASSERT_EQ(merging.awaitExit(), 3) << "the merging run did not reach the removal";
  ASSERT_EQ(eventTags(plat::readPropertyList(OrivoAgentInternal::jobFilePath())),
            (std::vector<std::string>{"stored", "theirs-1", "theirs-2"}))
      << "the merge was not written";

  const plat::Value job = jobOfTheNextStart();
  EXPECT_EQ(eventTags(job), (std::vector<std::string>{"stored", "theirs-1", "theirs-2"}));
  EXPECT_EQ(filesBesideTheJobFile(), 0u);
}

// An event as a run stores it, told by its label; `ts` orders the bound.
plat::Value storedEvent(const std::string& label, double ts) {
  return plat::Value::Dictionary{{"acc", 1},           {"date", "2026-12-15"}, {"label", label},
                                 {"tag", "Temp_Set"}, {"time", "10:00:00"},   {"ts", ts}};
}

plat::Value eventList(const std::vector<plat::Value>& events) {
  return plat::Value::Dictionary{{"event", plat::Value::Array(events.begin(), events.end())}};
}

// Twenty files of ended runs beside the job file, each as large as a run
// leaves one (1,000 events and 1,000 removals), merged by one hold: as
// pending files, and as files a run that ended had claimed (it may have
// written them into the job file already: the job file holds some of
// their records). Each removal takes out one record: most name records no
// one holds, some the job file's, and some the newest files' newest. The
// hold takes a few seconds of processor time under the sanitizers (many
// minutes when each record was compared with every other), and the file
// keeps the newest 1,000 of what the removals leave, each once.
TEST_F(OrivoAgentTest, TwentyFullFilesOfEndedRunsMergeQuicklyKeepingTheNewestOnce) {
  constexpr int kFiles = 20;
  constexpr int kRecords = 1000;
  constexpr double kBase = 1797300000.0;
  const auto fileEvent = [&](int file, int i) {
    return storedEvent("F" + std::to_string(file) + "_" + std::to_string(i), kBase + file * kRecords + i);
  };
  // The job file's own, between the two newest files' records in time.
  const auto jobEvent = [&](int i) { return storedEvent("J" + std::to_string(i), kBase + 18700 + i + 0.5); };
  struct Case {
    const char* name;
    bool claimed;
  };
  // The same twenty files in both cases, under the names of each.
  std::vector<std::string> files;
  for (int file = 0; file < kFiles; ++file) {
    std::vector<plat::Value> body;
    std::vector<plat::Value> removed;
    for (int i = 0; i < kRecords; ++i) body.push_back(fileEvent(file, i));
    // F19_0 to F19_399 and J0 to J99 go; the rest of the removals find
    // nothing.
    for (int k = 0; k < 20; ++k) removed.push_back(fileEvent(19, file * 20 + k));
    for (int k = 0; k < 5; ++k) removed.push_back(jobEvent(file * 5 + k));
    for (int i = static_cast<int>(removed.size()); i < kRecords; ++i) {
      removed.push_back(storedEvent("R" + std::to_string(file) + "_" + std::to_string(i), 1.0 + i));
    }
    files.push_back(plat::propertyListBytes(
        plat::Value::Dictionary{{"body", eventList(body)}, {"removed", eventList(removed)}},
        plat::PropertyListFormat::Binary));
    ASSERT_FALSE(files.back().empty());
  }
  for (const Case& c : {Case{"pending", false}, Case{"claimed by a run that ended", true}}) {
    SCOPED_TRACE(c.name);
    std::vector<plat::Value> stored;
    for (int i = 0; i < 300; ++i) stored.push_back(jobEvent(i));
    if (c.claimed) {
      // What the run that claimed them wrote before it ended.
      for (int i = 900; i < kRecords; ++i) stored.push_back(fileEvent(19, i));
      for (int i = 950; i < kRecords; ++i) stored.push_back(fileEvent(18, i));
    }
    ASSERT_TRUE(plat::writePropertyList(OrivoAgentInternal::jobFilePath(),
                                        plat::Value::Dictionary{{"body", eventList(stored)}}));
    for (int file = 0; file < kFiles; ++file) {
      const std::string run = std::to_string(3000000 + file) + "-12345";
      const std::string name = OrivoAgentInternal::jobFilePath() + "." + run +
                               (c.claimed ? ".99998-12345.claimed" : ".pending");
      ASSERT_TRUE(writeBytes(name, files[static_cast<size_t>(file)]));
    }
    testsupport::ForkedChild merging([](testsupport::ForkedChild&) {
      return OrivoAgent::sharedInternal().changeJobFile([](ORANJobData&) { return false; }) ? 0 : 1;
    });
    merging.go();
    // A guard against a hang (the merge took many minutes when each record
    // was compared with every other), not a pace: its cost is the
    // benchmark's.
    ASSERT_EQ(merging.awaitExit(120), 0) << "the merge of twenty full files within 120 s";

    // What the removals leave from 18,800 on: F19_400 to F19_999, J100 to
    // J299 and F18_800 to F18_999, exactly 1,000.
    std::multiset<std::string> expected;
    for (int i = 400; i < kRecords; ++i) expected.insert("F19_" + std::to_string(i));
    for (int i = 100; i < 300; ++i) expected.insert("J" + std::to_string(i));
    for (int i = 800; i < kRecords; ++i) expected.insert("F18_" + std::to_string(i));
    std::multiset<std::string> kept;
    const plat::Value merged = plat::readPropertyList(OrivoAgentInternal::jobFilePath());
    for (const plat::Value& event : merged["body"]["event"].arrayValue()) {
      kept.insert(event["label"].stringValue());
    }
    ASSERT_EQ(kept.size(), expected.size());
    EXPECT_TRUE(kept == expected) << "the file keeps other records, or some twice";
    EXPECT_EQ(filesBesideTheJobFile(), 0u);
    fs::remove(OrivoAgentInternal::jobFilePath());
  }
}

// Another program takes the job file's lock as the collector accepts an
// upload of stored records: the removal waits in this run's pending file,
// no other program may upload meanwhile, and the next upload carries none
// of them again.
TEST_F(OrivoAgentTest, AnAcceptedRecordIsNotSentAgainWhenTheLockWasHeldAsTheAnswerCame) {
  ASSERT_TRUE(writeStoredEvents(OrivoAgentInternal::jobFilePath(), {"stored-1", "stored-2"}));
  HeldCollector held("{\"success\": \"ok\"}");
  OrivoAgentInternal::setLogHosts(held.url(), held.url());
  OrivoAgent::startWithAppkey("KEY", 0, std::nullopt);
  OrivoAgent::startSession();
  ASSERT_TRUE(held.waitForUpload()) << "no upload at the launch mark";
  {
    testsupport::HeldLock other(OrivoAgentInternal::jobFileLockPath(), {.holdSeconds = 60});
    ASSERT_TRUE(other.held());
    held.release();
    drain();
    EXPECT_EQ(eventTags(plat::readPropertyList(OrivoAgentInternal::jobFilePath())),
              (std::vector<std::string>{"stored-1", "stored-2"}))
        << "changed while the lock was held";
    testsupport::ForkedChild uploader([](testsupport::ForkedChild&) {
      return plat::FileLock::within(OrivoAgentInternal::uploadLockPath(), std::chrono::milliseconds(0)) ? 0 : 1;
    });
    uploader.go();
    EXPECT_EQ(uploader.awaitExit(), 1) << "another program could upload the accepted records";
    other.letGo();
  }
  terminate();
  OrivoAgent::event("later");
  OrivoAgent::startSession();
  ASSERT_TRUE(held.waitForUpload(2)) << "no second upload";
  held.release();
  drain();
  const std::vector<testsupport::RecordedRequest> uploads = held.requests();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(eventTags(uploadedJSON(uploads[0])), (std::vector<std::string>{"stored-1", "stored-2"}));
  for (const std::string& tag : eventTags(uploadedJSON(uploads[1]))) EXPECT_NE(tag.rfind("stored", 0), 0u) << tag;
  EXPECT_EQ(filesBesideTheJobFile(), 0u);
}

}  // namespace
