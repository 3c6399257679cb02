// A program of its own for the second analytics client's tests: starts the
// client with both endpoints at the base URL it is given, marks a launch
// and records two events. Then, by its second argument:
// - "exit" (or none): ends as the application does (will-terminate);
// - "long": says "running" once its launch went and its events are in,
//   then waits for a line (or the end) on its standard input and ends as
//   "exit" does;
// - "hold-save": as "exit", but its save says "holding" once it read the
//   job file and waits for a line on its standard input before writing;
// - "inactive": goes inactive while its launch is being uploaded, says
//   "inactive" once the job file is written, then waits for the upload's
//   answer and ends as the application does;
// - "segv", "exception", "pipe": installs the crash catcher, prints the
//   executable's build UUID and crashes that way ("segv-later": after a
//   line on its standard input). A third argument,
//   "reporter-before" or "reporter-after", enables the crash reporter too,
//   before or after the catcher, and prints its report's path next.
// Its home comes from $ZELVO_HOME, its bundle from $ZELVO_RESOURCES and the
// shared slots from $ZELVO_SLOTS_DIR.

#include <unistd.h>

#include <iostream>
#include <string>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "analytics/orivo/ORANCrashCatcher.h"
#include "analytics/orivo/OrivoAgent.h"
#include "analytics/orivo/OrivoAgentInternal.h"
#include "crash_reporter/ZephraRPCrashReporter.h"
#include "foundation/ApplicationNotifications.h"
#include "foundation/NotificationCenter.h"
#include "foundation/OperationQueue.h"

namespace {

// The sanitizer must not see the fault first: the process dies by the signal.
__attribute__((no_sanitize("undefined", "address"), noinline)) void writeThroughNull(volatile int* pointer) {
  *pointer = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  signal(SIGPIPE, SIG_DFL);  // as a program starts; the test runner may have ignored it
  const std::string mode = argc > 2 ? argv[2] : "exit";
  OrivoAgentInternal::setLogHosts(argv[1], argv[1]);
  OrivoAgent::startWithAppkey("KEY", 1, std::nullopt);
  OrivoAgent::startSession();
  OrivoAgentInternal& internal = OrivoAgent::sharedInternal();
  internal.creatQueue().waitUntilAllOperationsAreFinished();
  if (mode == "inactive") {
    plat::NotificationCenter::defaultCenter().post(plat::UIApplicationWillResignActiveNotification);
    internal.waitForSaves();
    std::puts("inactive");
    std::fflush(stdout);
    internal.sendQueue().waitUntilAllOperationsAreFinished();
    plat::NotificationCenter::defaultCenter().post(plat::UIApplicationWillTerminateNotification);
    std::puts("done");
    return 0;
  }
  internal.sendQueue().waitUntilAllOperationsAreFinished();
  OrivoAgent::event("child-event");
  OrivoAgent::event("child-event", std::string_view("label"));
  internal.sendQueue().waitUntilAllOperationsAreFinished();
  if (mode == "long") {
    std::puts("running");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
  }
  if (mode == "hold-save") {
    internal.setJobFileHookForTesting([](OrivoAgentInternal::JobFileStep step) {
      if (step != OrivoAgentInternal::JobFileStep::Write) return;
      std::puts("holding");
      std::fflush(stdout);
      std::string line;
      std::getline(std::cin, line);
    });
  }
  if (mode == "exit" || mode == "long" || mode == "hold-save") {
    plat::NotificationCenter::defaultCenter().post(plat::UIApplicationWillTerminateNotification);
    std::puts("done");
    return 0;
  }
  const std::string reporterOrder = argc > 3 ? argv[3] : "";
  ZephraRPCrashReporter reporter("orivo.program", "2.1", ZephraRPCrashReporterConfig(0, 3));
  const auto enableReporter = [&] {
    plat::Error error;
    if (!reporter.enableCrashReporter(&error)) std::exit(5);
  };
  if (reporterOrder == "reporter-before") enableReporter();
  OrivoAgent::installUncaughtExceptionHandler();
  if (reporterOrder == "reporter-after") enableReporter();
  std::printf("%s\n", ORANCrashCatcher::imageFacts()["binary_uuid"].stringValue().c_str());
  if (!reporterOrder.empty()) std::printf("%s\n", reporter.crashReportPath().c_str());
  std::fflush(stdout);
  if (mode == "segv-later") {
    // Crashes once told, so that runs on one home crash at once.
    std::string line;
    std::getline(std::cin, line);
    writeThroughNull(nullptr);
  }
  if (mode == "segv") writeThroughNull(nullptr);
  if (mode == "exception") throw std::runtime_error("the tuner lost its string");
  if (mode == "pipe") {
    int ends[2];
    if (pipe(ends) != 0) return 3;
    close(ends[0]);
    const char byte = 0;
    (void)!write(ends[1], &byte, 1);
  }
  return 4;
}
