#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/ZephraClientFixture.h"
#include "support/ZephraFieldReader.h"
#include "analytics/zephra/Zephra.h"
#include "analytics/zephra/ZephraImpl.h"
#include "analytics/zephra/ZephraSession.h"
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
