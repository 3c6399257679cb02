#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/ZephraClientFixture.h"
#include "support/ZephraFieldReader.h"
#include "analytics/zephra/Zephra.h"
#include "analytics/zephra/ZephraDataSenderIndex.h"
#include "analytics/zephra/ZephraGlobalVariableStorage.h"
#include "analytics/zephra/ZephraImpl.h"
#include "analytics/zephra/ZephraSession.h"
#include "analytics/zephra/ZephraUtil.h"
#include "crash_reporter/ZephraRPCrashReport.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/SpawnedProgram.h"

namespace {

using zephratest::Data;

class ZephraKilledSession : public zephratest::ZephraClientFixture {};

using testsupport::finishProgram;
using testsupport::readLine;
using Running = testsupport::SpawnedProgram;

// Starts the session program with `arguments` in the application home
// `home`.
Running spawnProgram(const std::string& home, const std::vector<std::string>& arguments) {
  Running running = testsupport::spawnProgram(ZEPHRA_SESSION_PROGRAM, arguments, {"ZELVO_HOME=" + home});
  EXPECT_NE(running.pid, 0);
  return running;
}

// Starts the session program in the test's home, waits for its "saved" and
// kills it.
void runAndKill(const std::string& home, const char* key) {
  Running running = spawnProgram(home, {key});
  const std::string said = readLine(running.out);
  const int status = finishProgram(running, true);
  ASSERT_EQ(said, "saved\n");
  ASSERT_TRUE(WIFSIGNALED(status));
}

std::string_view textOf(const Data& data) { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

TEST_F(ZephraKilledSession, IsRestoredAndReportedAtTheNextStartWithoutTheNewSession) {
  runAndKill(dir_ / "home", kKey);

  Zephra::startSession(kKey);
  drain();
  const auto reports = uploads_->reports();
  ASSERT_EQ(reports.size(), 1u);
  const auto report = zephratest::readReport(reports[0]);
  ASSERT_EQ(report.sessions.size(), 1u);
  const auto& restored = report.sessions[0];
  EXPECT_EQ(restored.eventNames(), (std::vector<std::string>{"tune", "play"}));
  EXPECT_EQ(restored.events[1].parameters.at("note"), "A");
  EXPECT_EQ(restored.errorIDs, std::vector<std::string>{"e1"});
  EXPECT_EQ(restored.sessionLength, -1);  // it never finished
  EXPECT_NE(restored.startTime, report.sessionStart);
  EXPECT_EQ(report.sessionStart, zephratest::kNow);
  // Handed over: nothing stays stored, and the file holds the new session.
  ZephraSession::currentSession()->withSession([](ZephraSession* s) {
    EXPECT_TRUE(ZephraSession::savedSessions().empty());
    EXPECT_TRUE(s->eventLog().empty());
  });
}

}  // namespace

TEST_F(ZephraKilledSession, ACrashReportReachesTheServerWithTheRestoredSession) {
  const std::string home = dir_ / "crashing";
  Running crashing = spawnProgram(home, {kKey, "crash"});
  EXPECT_EQ(readLine(crashing.out), "saved\n");
  const int status = finishProgram(crashing, false);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);

  testsupport::LoopbackServer server;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> bodies;
  server.handle("/report", [&](const testsupport::RecordedRequest& request) {
    std::lock_guard lock(mutex);
    bodies.push_back(request.body);
    arrived.notify_all();
    return testsupport::Reply(200, "", "application/octet-stream");
  });
  Running next = spawnProgram(home, {kKey, "upload", server.url("/report")});
  EXPECT_EQ(readLine(next.out), "started\n");
  // The first report that holds a session: the one cut short.
  std::optional<zephratest::ReadReport> report;
  {
    std::unique_lock lock(mutex);
    // A failure guard only: the upload comes as soon as the program starts.
    arrived.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const std::string& body : bodies) {
        auto read = zephratest::readReport(Data(body.begin(), body.end()));
        if (!read.sessions.empty()) report = std::move(read);
      }
      return report.has_value();
    });
  }
  finishProgram(next, true);
  ASSERT_TRUE(report) << bodies.size() << " reports arrived, none with a session";
  ASSERT_EQ(report->sessions.size(), 1u);
  const auto& restored = report->sessions[0];
  EXPECT_EQ(restored.eventNames(), (std::vector<std::string>{"tune", "play"}));
  ASSERT_EQ(restored.errors.size(), 2u);
  // The logged error carries a live report of the program.
  EXPECT_EQ(restored.errors[0].id, "e1");
  const auto live = ZephraRPCrashReport::createWithData(textOf(restored.errors[0].report));
  ASSERT_TRUE(live);
  EXPECT_EQ(live->signalInfo().name(), "SIGTRAP");
  // The crash record: type 3, the report written when the program died.
  EXPECT_EQ(restored.errors[1].type, 3);
  plat::Error error;
  const auto crash = ZephraRPCrashReport::createWithData(textOf(restored.errors[1].report), &error);
  ASSERT_TRUE(crash) << error.localizedDescription();
  EXPECT_EQ(crash->signalInfo().name(), "SIGABRT");
  EXPECT_FALSE(crash->threads().empty());
  int crashed = 0;
  for (const auto& thread : crash->threads()) crashed += thread.crashed() ? 1 : 0;
  EXPECT_EQ(crashed, 1);
  ASSERT_TRUE(crash->hasProcessInfo());
  EXPECT_EQ(crash->processInfo()->processName(), std::optional<std::string>("zephra_session_"));
}

namespace {

// A report collector of the test's own on loopback: answers each report
// with `status` after `delaySeconds`, and keeps the bodies.
class ReportCollector {
 public:
  explicit ReportCollector(int status, double delaySeconds = 0) {
    server_.handle("/report", [this, status, delaySeconds](const testsupport::RecordedRequest& request) {
      {
        std::lock_guard lock(mutex_);
        bodies_.push_back(Data(request.body.begin(), request.body.end()));
      }
      testsupport::Reply reply(status, "", "application/octet-stream");
      reply.delaySeconds = delaySeconds;
      return reply;
    });
  }
  std::string url() const { return server_.url("/report"); }
  std::vector<Data> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Data> bodies_;  // guarded by mutex_
  testsupport::LoopbackServer server_;  // last: its handler uses the members above
};

// Starts the session program with `key` reporting to `url` in `home` until
// endRuns.
Running startRun(const std::string& home, const char* key, const std::string& url) {
  Running running = spawnProgram(home, {key, "run", url});
  EXPECT_EQ(readLine(running.out), "started\n") << "waiting for a run to start";
  return running;
}

// Lets the runs end (a line on the standard input of each) together, and
// waits for each to finish its uploads and exit.
void endRuns(std::vector<Running> runs) {
  for (Running& run : runs) EXPECT_EQ(::write(run.in, "\n", 1), 1);
  for (Running& run : runs) {
    EXPECT_EQ(testsupport::readAll(run.out), "done\n") << "waiting for a run to end";
    const int status = finishProgram(run, false);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// The report block files in the client's directory, by name.
std::set<std::string> blockFiles() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(ZephraUtil::filePathDirectory())) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 36 && name[8] == '-' && name[13] == '-' && name[18] == '-' && name[23] == '-') {
      names.insert(name);
    }
  }
  return names;
}

std::set<std::string> listedBlocks() {
  std::set<std::string> names;
  const ZephraDataSenderIndex index = ZephraDataSenderIndex::instantiatedIndex();
  for (const auto& [key, blocks] : index.indexMap()) {
    for (const auto& block : blocks) names.insert(block.identifier());
  }
  return names;
}

TEST_F(ZephraKilledSession, ThreeRunsAtOnceLeaveNoReportBlockOutsideTheIndex) {
  ReportCollector refusing(500);
  const std::string home = dir_ / "home";
  std::vector<Running> runs;
  for (int i = 0; i < 3; ++i) runs.push_back(startRun(home, kKey, refusing.url()));
  endRuns(std::move(runs));

  const std::set<std::string> files = blockFiles();
  EXPECT_EQ(files, listedBlocks());
  // Each run's finished session waits in a block of its own at least.
  EXPECT_GE(files.size(), 3u);
}

// A runs; B is killed while A runs; C starts, then ends; then A ends.
TEST_F(ZephraKilledSession, ARunKilledWhileAnotherRunsIsReportedOnceAndTheOtherAtItsEnd) {
  ReportCollector collector(200);
  const std::string home = dir_ / "home";
  Running a = startRun(home, kKey, collector.url());
  runAndKill(home, kKey);
  std::vector<Running> c;
  c.push_back(startRun(home, kKey, collector.url()));
  endRuns(std::move(c));
  std::vector<Running> first;
  first.push_back(std::move(a));
  endRuns(std::move(first));

  std::vector<zephratest::ReadSession> sessions;
  for (const Data& body : collector.bodies()) {
    zephratest::ReadReport report = zephratest::readReport(body);
    for (auto& session : report.sessions) sessions.push_back(std::move(session));
  }
  // The killed run's session once, as cut short; no other session cut
  // short; the lasting run's (the first to start) once, at its end. (A
  // session that ended also stays stored for the next report, as the
  // client does with one run alone: C's goes again with A's end.)
  ASSERT_FALSE(sessions.empty());
  const auto firstStart = std::min_element(sessions.begin(), sessions.end(), [](const auto& x, const auto& y) {
                       return x.startTime < y.startTime;
                     })->startTime;
  int cutShort = 0;
  int lasting = 0;
  for (const auto& session : sessions) {
    if (session.sessionLength == -1) {
      ++cutShort;
      EXPECT_EQ(session.eventNames(), (std::vector<std::string>{"tune", "play"}));
    }
    if (session.startTime == firstStart) {
      ++lasting;
      EXPECT_GE(session.sessionLength, 0);
    }
  }
  EXPECT_EQ(cutShort, 1);
  EXPECT_EQ(lasting, 1);
}

TEST_F(ZephraKilledSession, TwoRunsStartingOnAHomeWithUnsentBlocksPostEachBlockOnce) {
  const std::string home = dir_ / "home";
  {
    ReportCollector refusing(500);
    std::vector<Running> earlier;
    earlier.push_back(startRun(home, kKey, refusing.url()));
    endRuns(std::move(earlier));
  }
  std::vector<Data> waiting;
  for (const std::string& name : blockFiles()) {
    std::ifstream in(ZephraUtil::filePathDirectory() + "/" + name, std::ios::binary);
    waiting.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(waiting.empty());

  // Both runs start, and post what they post at their start, before the
  // collector answers anything.
  ReportCollector slow(200, 2.0);
  std::vector<Running> runs;
  for (int i = 0; i < 2; ++i) runs.push_back(spawnProgram(home, {kKey, "run", slow.url()}));
  for (Running& run : runs) EXPECT_EQ(readLine(run.out), "started\n") << "waiting for a run to start";
  endRuns(std::move(runs));

  const std::vector<Data> bodies = slow.bodies();
  for (const Data& block : waiting) EXPECT_EQ(std::count(bodies.begin(), bodies.end(), block), 1);
}

}  // namespace

namespace {

// Another program holds its change of the index between its read and its
// write while this process stores a block: this one waits for it, and
// neither block is lost from the index.
TEST_F(ZephraKilledSession, TheIndexIsChangedUnderALockThatProgramsShare) {
  ReportCollector refusing(500);
  const std::string home = dir_ / "home";
  const std::string dataKey =
      "Data_" +
      std::to_string(static_cast<uint64_t>(static_cast<uint32_t>(ZephraGlobalVariableStorage::stableHash(kKey)))) +
      "_" + ZephraSession::getAgentVersion();
  Running other = spawnProgram(home, {kKey, "run", refusing.url(), "hold-index"});
  ASSERT_EQ(readLine(other.out), "holding\n") << "waiting for the other program to hold the index";
  std::optional<ZephraDataSenderBlockInfo> here;
  std::thread change([&] {
    ZephraDataSenderIndex index;
    here = index.addNewBlock([] { return ZephraDataSenderBlockInfo::createWithData(Data{'h', 'e', 'r', 'e'}); },
                             dataKey);
  });
  // A while for this change to write, if it were let; not a pace.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(::write(other.in, "\n", 1), 1);
  change.join();
  EXPECT_EQ(readLine(other.out), "started\n") << "waiting for the other program to start";
  std::vector<Running> runs;
  runs.push_back(std::move(other));
  endRuns(std::move(runs));

  ASSERT_TRUE(here);
  const std::set<std::string> listed = listedBlocks();
  EXPECT_EQ(listed.count(here->identifier()), 1u);
  EXPECT_EQ(blockFiles(), listed);
}

// Another program holds its change of the stored sessions (its start's
// report takes them) between its read and its write while this process
// stores one: this one waits for it, and the stored one stays.
TEST_F(ZephraKilledSession, TheStoredSessionsAreChangedUnderALockThatProgramsShare) {
  ReportCollector refusing(500);
  const std::string home = dir_ / "home";
  // This process's client, on the same home and key, names the same file.
  Zephra::startSession(kKey);
  drain();
  Running other = spawnProgram(home, {kKey, "run", refusing.url(), "hold-sessions"});
  ASSERT_EQ(readLine(other.out), "holding\n") << "waiting for the other program to hold the stored sessions";
  const Data stored{'h', 'e', 'r', 'e'};
  std::thread change([&] {
    ZephraSession::changeSavedSessions([&](std::vector<Data>& sessions) {
      sessions.push_back(stored);
      return true;
    });
  });
  // A while for this change to write, if it were let; not a pace.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(::write(other.in, "\n", 1), 1);
  change.join();
  EXPECT_EQ(readLine(other.out), "started\n") << "waiting for the other program to start";
  finishProgram(other, true);

  EXPECT_EQ(ZephraSession::savedSessions(), std::vector<Data>{stored});
}

}  // namespace
