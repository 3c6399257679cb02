#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ZephraClientFixture.h"
#include "support/ZephraFieldReader.h"
#include "analytics/zephra/Zephra.h"
#include "analytics/zephra/ZephraImpl.h"
#include "analytics/zephra/ZephraSession.h"

extern char** environ;

namespace {

class ZephraKilledSession : public zephratest::ZephraClientFixture {};

// Starts the session program in the test's home, waits for its "saved" and
// kills it.
void runAndKill(const std::string& home, const char* key) {
  int out[2];
  int in[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(in), 0);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("ZELVO_HOME=", 0) != 0) env.emplace_back(*e);
  }
  env.push_back("ZELVO_HOME=" + home);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = ZEPHRA_SESSION_PROGRAM;
  std::string argument = key;
  char* argv[] = {program.data(), argument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  std::string said;
  char c = 0;
  while (said.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) said += c;
  close(out[0]);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(in[1]);
  ASSERT_EQ(said, "saved\n");
  ASSERT_TRUE(WIFSIGNALED(status));
}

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
