// A program of its own for the tests of a session cut short: starts the
// client with the key given as its first argument, logs two events and an
// error, waits until the session holding them is on disk, prints "saved"
// and then waits for the end of its standard input, which never comes
// before the test kills it. Its application home comes from $ZELVO_HOME.
//
//   KEY                 as above
//   KEY crash           crash reporting on; after "saved" it aborts, and its
//                       crash reporter writes the pending report
//   KEY upload URL      crash reporting on, reports to URL; starts (so the
//                       session cut short and its crash report are sent),
//                       prints "started" and runs its run loop until killed
//   KEY run URL         reports to URL; starts, logs an event, prints
//                       "started" and runs its run loop until a line (or the
//                       end) comes on its standard input; then ends its
//                       session as the application does, waits (at most
//                       30 s) until no upload runs, prints "done" and exits
//   KEY run URL hold-index (or hold-sessions)
//                       as "run", but its first change of the report index
//                       (of the stored sessions) says "holding" between its
//                       read and its write and waits there for a line on
//                       its standard input

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "analytics/zephra/Zephra.h"
#include "analytics/zephra/ZephraDataSender.h"
#include "analytics/zephra/ZephraDataSenderIndex.h"
#include "analytics/zephra/ZephraImpl.h"
#include "analytics/zephra/ZephraNetworkUtil.h"
#include "analytics/zephra/ZephraSession.h"
#include "foundation/RunLoop.h"
#include "sys/FileLock.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argc > 2 ? argv[2] : "";
  if (mode == "upload") {
    if (argc != 4) return 2;
    ZephraNetworkUtil::setServerURL(argv[3]);
    Zephra::setCrashReportingEnabled(true);
    Zephra::startSession(argv[1]);
    ZephraSession::currentSession()->withSession([](ZephraSession*) {});
    std::printf("started\n");
    std::fflush(stdout);
    plat::RunLoop::main().run();
    return 0;
  }
  if (mode == "run") {
    const std::string hold = argc == 5 ? argv[4] : "";
    if (argc != 4 && hold != "hold-index" && hold != "hold-sessions") return 2;
    if (!hold.empty()) {
      plat::FileLock::setChangePointHookForTesting([hold](const std::string& lockPath) {
        static bool held = false;
        const std::string store = hold == "hold-index" ? ZephraDataSenderIndex::lockPath("")
                                                       : ZephraSession::sessionsFilePath() + ".lock";
        if (held || lockPath != store) return;
        held = true;
        std::printf("holding\n");
        std::fflush(stdout);
        char byte = 0;
        while (byte != '\n' && read(STDIN_FILENO, &byte, 1) == 1) {
        }
      });
    }
    ZephraNetworkUtil::setServerURL(argv[3]);
    Zephra::startSession(argv[1]);
    Zephra::logEvent(plat::Value("tune"));
    ZephraSession::currentSession()->withSession([](ZephraSession*) {});
    std::printf("started\n");
    std::fflush(stdout);
    std::atomic<bool> told{false};
    std::thread([&told] {
      char byte;
      (void)!read(STDIN_FILENO, &byte, 1);
      told = true;
    }).detach();
    while (!told) plat::RunLoop::main().runOnce(0.02);
    Zephra::endSession();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool idle = false;
    while (!idle && std::chrono::steady_clock::now() < until) {
      plat::RunLoop::main().runOnce(0.02);
      ZephraSession::currentSession()->withSession([&idle](ZephraSession*) {
        const auto sender = ZephraDataSender::instance();
        idle = !sender || sender->runningTasks().empty();
      });
    }
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
  }
  if (mode == "crash") Zephra::setCrashReportingEnabled(true);
  Zephra::startSession(argv[1]);
  Zephra::logEvent(plat::Value("tune"));
  Zephra::logEvent(plat::Value("play"), plat::Value(plat::Value::Dictionary{{"note", plat::Value("A")}}));
  // An error saves the session, and with it the events before it.
  Zephra::logError(plat::Value("e1"), plat::Value("lost"), static_cast<const plat::Error*>(nullptr));
  ZephraSession::currentSession()->withSession([](ZephraSession*) {});
  std::printf("saved\n");
  std::fflush(stdout);
  if (mode == "crash") abort();
  char buffer[64];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
