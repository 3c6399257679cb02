// The crash reporter as its users see it: real crashes of a child program
// read back from the report it leaves, live reports of this process, and
// the once-per-process enable (in forked children, since enabling installs
// handlers for good).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/CurrentThread.h"
#include "crash_reporter/RPCrashReporterError.h"
#include "crash_reporter/ZephraRPCrashReport.h"
#include "crash_reporter/ZephraRPCrashReporter.h"
#include "foundation/Home.h"
#include "testsupport/SpawnedProgram.h"
#include "testsupport/TempDir.h"

namespace {

// What is left of a finished child: the raw wait status, to be read with WIFSIGNALED and its
// relatives, and the text it wrote.
struct ChildRun {
  int status = 0;
  std::string output;
};

// Runs the crash program with `arguments` in `home`. The address
// sanitizer's own handlers for the faults are turned off in the child so
// that the signals reach the reporter.
ChildRun runCrashProgram(const std::string& home, const std::vector<std::string>& arguments) {
  std::string asan = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:detect_leaks=0";
  // The inherited options go first because the sanitizer lets a later setting override an earlier
  // one; the other way round, an inherited handle_segv=1 would take the signal from the reporter.
  if (const char* inherited = getenv("ASAN_OPTIONS")) asan = std::string(inherited) + ":" + asan;
  testsupport::SpawnedProgram program =
      testsupport::spawnProgram(CRASH_TEST_PROGRAM, arguments, {"ZELVO_HOME=" + home, "ASAN_OPTIONS=" + asan});
  EXPECT_NE(program.pid, 0);
  ChildRun run;
  // Read to the end before waiting for the exit. A child that filled the pipe while the parent was
  // waiting would block, and neither side could go on.
  run.output = testsupport::readAll(program.out);
  run.status = testsupport::finishProgram(program, false);
  return run;
}

// The directory is named after the child's application identifier, crash.program, so this must
// change together with the identifier the child uses.
std::string pendingReportPath(const std::string& home) {
  return home + "/Library/Caches/" + ZephraRPCrashReporter::kDataDirectoryIdentifier + "/crash.program/" +
         ZephraRPCrashReporter::kPendingReportFileName;
}

// Compares names as they are linked, so a C++ function has to be given in mangled form; main and
// the crashtest_ functions used here are matched by their plain names.
bool hasFrameNamed(const ZephraRPCrashReportThreadInfo& thread, const std::string& name) {
  for (const auto& frame : thread.stackFrames()) {
    if (frame.symbolInfo() && frame.symbolInfo()->symbolName() == name) return true;
  }
  return false;
}

// Counts matches that don't overlap. The part must not be empty, as an empty one would be found at
// the same place again without end.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Returns the first marked thread or null. The pointer refers into the report, which therefore has
// to stay alive while it is used.
const ZephraRPCrashReportThreadInfo* crashedThread(const ZephraRPCrashReport& report) {
  for (const auto& thread : report.threads()) {
    if (thread.crashed()) return &thread;
  }
  return nullptr;
}

// Three question marks take the place of a missing symbol, so frames can be compared and listed
// without testing for one first.
std::string symbolOf(const ZephraRPCrashReportStackFrameInfo& frame) {
  return frame.symbolInfo() ? frame.symbolInfo()->symbolName() : "???";
}

// The crash log that crash-report-dump prints for the report at `path`.
std::string dumpedLog(const std::string& path) {
  // The log comes from the separate dump program, which reads the file on its own. A non-zero exit
  // or death by a signal is reported as a failure, but the text read so far is still returned.
  testsupport::SpawnedProgram dump = testsupport::spawnProgram(CRASH_REPORT_DUMP, {path}, {});
  const std::string text = testsupport::readAll(dump.out);
  const int status = testsupport::finishProgram(dump, false);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return text;
}

// The block of `log` from the line starting with `heading` to the blank line.
std::string blockOf(const std::string& log, const std::string& heading) {
  const size_t start = log.find(heading);
  if (start == std::string::npos) return {};
  return log.substr(start, log.find("\n\n", start) - start);
}

}  // namespace

TEST(ZephraRPCrashReporterTest, ACrashingChildLeavesAReportOfEveryThread) {
  // A null code or faulting function means that the value is not checked. An uncaught exception
  // ends in abort, so its top frame is not expected to be one of the program's own functions.
  struct Case {
    const char* mode;
    int signo;
    const char* name;
    const char* code;
    const char* faultingFunction;
    bool addressKnown;
  };
  const Case cases[] = {
      {"segv", SIGSEGV, "SIGSEGV", "SEGV_MAPERR", "crashtest_fault_segv", true},
      {"bus", SIGBUS, "SIGBUS", "BUS_ADRERR", "crashtest_fault_bus", true},
      {"fpe", SIGFPE, "SIGFPE", "FPE_INTDIV", "crashtest_fault_fpe", false},
      {"exception", SIGABRT, "SIGABRT", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // A new home for each mode, so the pending report read below can't be left over from an
    // earlier crash.
    testsupport::TempDir home;
    const ChildRun run = runCrashProgram(home.path(), {c.mode});
    // The child must die by the signal itself: after the report is written the fault still has to
    // end the process, and a normal exit fails here.
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status << ", said: " << run.output;
    EXPECT_EQ(WTERMSIG(run.status), c.signo);

    // "<fault address> <build id>"
    const size_t space = run.output.find(' ');
    ASSERT_NE(space, std::string::npos) << run.output;
    const uint64_t faultAddress = std::stoull(run.output.substr(0, space));
    // From after the space up to the newline. For "4096 ab12\n" the space is at 4 and the newline
    // at 9, so 9 - 4 - 1 = 4 characters are taken.
    const std::string buildID = run.output.substr(space + 1, run.output.find('\n') - space - 1);

    const std::string bytes = testsupport::readFile(pendingReportPath(home.path()));
    plat::Error error;
    const auto report = ZephraRPCrashReport::createWithData(bytes, &error);
    // Stops this test if decoding failed, since what follows reads through the report.
    ASSERT_TRUE(report) << error.localizedDescription();
    // One report per crash: the post-crash callback runs once.
    EXPECT_EQ(occurrences(run.output, "post-crash\n"), 1u) << run.output;
    // The real kernel release, not a stand-in.
    utsname host{};
    ASSERT_EQ(uname(&host), 0);
    // Searched for rather than compared, so the version text may hold more than the kernel
    // release.
    EXPECT_NE(report->systemInfo().operatingSystemVersion().find(host.release), std::string::npos)
        << report->systemInfo().operatingSystemVersion();
    EXPECT_EQ(report->applicationInfo().applicationIdentifier(), "crash.program");
    EXPECT_EQ(report->applicationInfo().applicationVersion(), "3.1");
    EXPECT_EQ(report->signalInfo().name(), c.name);
    if (c.code) {
      EXPECT_EQ(report->signalInfo().code(), c.code);
    }
    if (c.addressKnown) {
      EXPECT_EQ(report->signalInfo().address(), faultAddress);
    }

    // Four threads, each once, numbered as written; the main thread crashed.
    ASSERT_EQ(report->threads().size(), 4u);
    int crashed = 0;
    for (size_t i = 0; i < report->threads().size(); ++i) {
      EXPECT_EQ(report->threads()[i].threadNumber(), static_cast<int64_t>(i));
      if (report->threads()[i].crashed()) ++crashed;
    }
    EXPECT_EQ(crashed, 1);
    for (const char* parked : {"crashtest_parked_one", "crashtest_parked_two", "crashtest_parked_three"}) {
      int holding = 0;
      for (const auto& thread : report->threads()) holding += hasFrameNamed(thread, parked) ? 1 : 0;
      // Found in exactly one thread: none would mean a lost stack, and two would mean that a stack
      // was recorded twice or given to the wrong thread.
      EXPECT_EQ(holding, 1) << parked;
    }
    const auto& main = report->threads()[0];
    EXPECT_TRUE(main.crashed());
    ASSERT_FALSE(main.registers().empty());
    // Ties the test to x86-64, where the instruction pointer is listed first.
    EXPECT_EQ(main.registers()[0].registerName(), "rip");
    ASSERT_FALSE(main.stackFrames().empty());
    // The walk has to begin at the interrupted instruction. Starting from inside the signal
    // handler would put the reporter's own frames on top.
    EXPECT_EQ(main.stackFrames()[0].instructionPointer(), main.registers()[0].registerValue());
    if (c.faultingFunction) {
      ASSERT_TRUE(main.stackFrames()[0].symbolInfo());
      EXPECT_EQ(main.stackFrames()[0].symbolInfo()->symbolName(), c.faultingFunction);
    }

    // The program's own image, with its build id.
    const auto* image = report->imageForAddress(main.stackFrames()[0].instructionPointer());
    if (c.faultingFunction) {
      ASSERT_NE(image, nullptr);
      EXPECT_NE(image->imageName().find("crash_test_program"), std::string::npos);
      ASSERT_TRUE(image->hasImageUUID());
      // A build id is often longer than a UUID, 20 bytes being common, so the report keeps its
      // first 16 bytes, which are 32 hex digits.
      EXPECT_EQ(*image->imageUUID(), buildID.substr(0, 32));
      // The walk goes from the fault through the program's own frames.
      EXPECT_TRUE(hasFrameNamed(main, "main"));
    }
    if (std::string(c.mode) == "exception") {
      ASSERT_TRUE(report->hasExceptionInfo());
      EXPECT_EQ(report->exceptionInfo()->exceptionName(), "std::runtime_error");
      EXPECT_EQ(report->exceptionInfo()->exceptionReason(), "the program gave up");
      ASSERT_TRUE(report->exceptionInfo()->stackFrames());
      bool thrower = false;
      // The thrower may be at any depth, as frames of the exception machinery can lie above it.
      for (const auto& frame : *report->exceptionInfo()->stackFrames()) {
        thrower = thrower || (frame.symbolInfo() && frame.symbolInfo()->symbolName() == "crashtest_throw");
      }
      EXPECT_TRUE(thrower);
    } else {
      EXPECT_FALSE(report->hasExceptionInfo());
    }
  }
}

TEST(ZephraRPCrashReporterTest, ACrashOnAnotherThreadMarksThatThread) {
  testsupport::TempDir home;
  const ChildRun run = runCrashProgram(home.path(), {"thread"});
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.output;
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  const auto report = ZephraRPCrashReport::createWithData(testsupport::readFile(pendingReportPath(home.path())));
  ASSERT_TRUE(report);
  // The four threads of the plain crash modes and the worker that faults.
  ASSERT_EQ(report->threads().size(), 5u);
  EXPECT_FALSE(report->threads()[0].crashed());
  const ZephraRPCrashReportThreadInfo* crashed = nullptr;
  for (const auto& thread : report->threads()) {
    if (thread.crashed()) {
      // Fails on the second marked thread, so the loop both finds the crashed one and checks that
      // it is alone.
      EXPECT_EQ(crashed, nullptr) << "one crashed thread";
      crashed = &thread;
    }
  }
  ASSERT_NE(crashed, nullptr);
  EXPECT_FALSE(crashed->registers().empty());
  ASSERT_FALSE(crashed->stackFrames().empty());
  ASSERT_TRUE(crashed->stackFrames()[0].symbolInfo());
  EXPECT_EQ(crashed->stackFrames()[0].symbolInfo()->symbolName(), "crashtest_fault_segv");
  EXPECT_TRUE(hasFrameNamed(*crashed, "crashtest_worker"));
  // The main thread, stopped while it waits for the worker inside libc
  // (whose frames keep no frame pointer), has its frames from there.
  EXPECT_FALSE(report->threads()[0].stackFrames().empty());
}

TEST(ZephraRPCrashReporterTest, ACrashDeepInAWorkerReadsAsInADebugger) {
  testsupport::TempDir home;
  const ChildRun run = runCrashProgram(home.path(), {"deep"});
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.output;
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  EXPECT_EQ(occurrences(run.output, "post-crash\n"), 1u) << run.output;

  // The report keeps the names as linked; the reader shows them demangled.
  const std::string path = pendingReportPath(home.path());
  const auto report = ZephraRPCrashReport::createWithData(testsupport::readFile(path));
  ASSERT_TRUE(report);
  const auto* crashed = crashedThread(*report);
  ASSERT_NE(crashed, nullptr);
  ASSERT_GE(crashed->stackFrames().size(), 3u);
  // In this mangled name "PVi" is the int volatile* parameter that the demangled log shows below.
  EXPECT_EQ(symbolOf(crashed->stackFrames()[0]), "_ZN9crashtest4Deep5innerEPVi");

  const std::string log = dumpedLog(path);
  // Cuts out the crashed thread alone, so a frame of the same name in another thread can't satisfy
  // the search.
  const std::string thread = blockOf(log, "Crashed:\n");
  // Each frame is given as two pieces, up to the "0x" and from the symbol to the plus sign,
  // because the address and offset between and after them vary from build to build and run to run.
  const std::vector<std::string> expected = {
      "0   crash_test_program                  0x",
      " crashtest::Deep::inner(int volatile*) + ",
      "1   crash_test_program                  0x",
      " crashtest::Deep::middle(int volatile*) + ",
      "2   crash_test_program                  0x",
      " crashtest::Deep::outer() + ",
  };
  size_t at = 0;
  for (const std::string& part : expected) {
    // Each search begins where the last match ended, which makes the order of the frames part of
    // the check.
    const size_t found = thread.find(part, at);
    ASSERT_NE(found, std::string::npos) << "no \"" << part << "\" in order in\n" << log;
    at = found + part.size();
  }
  // The walk goes on to where the thread began.
  EXPECT_NE(thread.find("std::thread::_State_impl<"), std::string::npos) << thread;
}

TEST(ZephraRPCrashReporterTest, AbortsWalkFromTheFaultToTheThreadsStart) {
  // Both modes end in SIGABRT, one by a direct abort and one through an uncaught exception, so the
  // walk starts inside the C library and has to find its way out to the program.
  for (const char* mode : {"abort", "exception"}) {
    SCOPED_TRACE(mode);
    testsupport::TempDir home;
    const ChildRun run = runCrashProgram(home.path(), {mode});
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.output;
    EXPECT_EQ(WTERMSIG(run.status), SIGABRT);
    EXPECT_EQ(occurrences(run.output, "post-crash\n"), 1u) << run.output;
    const auto report = ZephraRPCrashReport::createWithData(testsupport::readFile(pendingReportPath(home.path())));
    ASSERT_TRUE(report);
    const auto* crashed = crashedThread(*report);
    ASSERT_NE(crashed, nullptr);
    const auto& frames = crashed->stackFrames();
    std::set<uint64_t> seen;
    std::string walk;
    for (const auto& frame : frames) {
      walk += symbolOf(frame) + "\n";
      // insert reports false for an address already seen. A walk that goes round in circles would
      // repeat one, and the frames gathered so far are printed with the failure.
      EXPECT_TRUE(seen.insert(frame.instructionPointer()).second) << "repeated frame in\n" << walk;
    }
    // From main the walk goes only through the C library's start.
    size_t mainAt = frames.size();
    for (size_t i = 0; i < frames.size(); ++i) {
      if (symbolOf(frames[i]) == "main") mainAt = i;
    }
    ASSERT_LT(mainAt, frames.size()) << walk;
    // The difference counts main itself, so at most two frames may follow it. With main at index
    // 6, nine frames are the most allowed.
    EXPECT_LE(frames.size() - mainAt, 3u) << walk;
    for (size_t i = mainAt + 1; i < frames.size(); ++i) {
      const auto* image = report->imageForAddress(frames[i].instructionPointer());
      ASSERT_NE(image, nullptr) << walk;
      // Frames past main that belong to another image would be stray values read off the end of
      // the stack.
      EXPECT_NE(image->imageName().find("libc.so"), std::string::npos) << walk;
    }
  }
}

TEST(ZephraRPCrashReporterTest, ACrashInALibraryLoadedAfterEnableNamesItsFrame) {
  testsupport::TempDir home;
  // The library's path is handed to the child, and the image name is later compared with the same
  // path.
  const ChildRun run = runCrashProgram(home.path(), {"plugin", ZELVO_CRASH_TEST_PLUGIN});
  ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status << ", said: " << run.output;
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  const auto report = ZephraRPCrashReport::createWithData(testsupport::readFile(pendingReportPath(home.path())));
  ASSERT_TRUE(report);
  const auto* crashed = crashedThread(*report);
  ASSERT_NE(crashed, nullptr);
  ASSERT_FALSE(crashed->stackFrames().empty());
  const auto& top = crashed->stackFrames()[0];
  EXPECT_EQ(symbolOf(top), "zelvo_crash_test_plugin_store");
  const auto* image = report->imageForAddress(top.instructionPointer());
  // An image list taken once when the reporter was enabled would lack this library, and the lookup
  // would return null.
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->imageName(), ZELVO_CRASH_TEST_PLUGIN);
  EXPECT_TRUE(hasFrameNamed(*crashed, "main"));
}

TEST(ZephraRPCrashReporterTest, TheHandlersInstalledBeforeSeeTheCrashAfterTheReporter) {
  // The lines are those of the earlier handlers, with the signal number in two digits: SIGSEGV is
  // 11 and SIGABRT is 6, printed as 06.
  const struct {
    const char* mode;
    int signo;
    std::vector<std::string> said;
  } cases[] = {
      {"segv", SIGSEGV, {"earlier 11\n"}},
      // The earlier terminate handler runs after the exception is recorded;
      // its abort then reaches the signal chain.
      {"exception", SIGABRT, {"earlier terminate\n", "earlier 06\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    testsupport::TempDir home;
    // The second argument makes the child install its own handlers before the reporter's.
    const ChildRun run = runCrashProgram(home.path(), {c.mode, "chained"});
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.output;
    // Passing the signal on to an earlier handler must not swallow it; the child still dies by it.
    EXPECT_EQ(WTERMSIG(run.status), c.signo);
    for (const std::string& line : c.said) EXPECT_EQ(occurrences(run.output, line), 1u) << run.output;
    EXPECT_EQ(occurrences(run.output, "post-crash\n"), 1u) << run.output;
    const auto report = ZephraRPCrashReport::createWithData(testsupport::readFile(pendingReportPath(home.path())));
    ASSERT_TRUE(report);
    // Of the two modes only the uncaught exception ends in SIGABRT, so the signal also tells
    // whether exception details are expected.
    EXPECT_EQ(report->hasExceptionInfo(), c.signo == SIGABRT);
  }
}

TEST(ZephraRPCrashReporterTest, LiveReportsOfTheCallingThreadAndOfAnother) {
  testsupport::TempDir home;
  // Set before the reporter is made and kept until both live reports are done, so that its files
  // go to the temporary home.
  plat::setHomeDirectory(home.path());
  ZephraRPCrashReporter reporter("live.reports", "1.2", ZephraRPCrashReporterConfig(0, 3));

  // Zero stands for "not started yet", which works because no running thread has the id 0.
  std::atomic<pid_t> otherID{0};
  std::atomic<bool> done{false};
  std::thread other([&] {
    // Published from inside the thread, as a thread can ask for its own kernel id but std::thread
    // doesn't offer it. The thread then stays parked until done is set, so it still exists while
    // its report is made.
    otherID.store(currentThreadID());
    otherID.notify_all();
    while (!done.load()) done.wait(false);
  });
  while (otherID.load() == 0) otherID.wait(0);

  plat::Error error;
  const auto own = reporter.generateLiveReport(&error);
  const auto ofOther = reporter.generateLiveReportWithThread(otherID.load(), &error);
  done.store(true);
  done.notify_all();
  // Joined before the first ASSERT. A failing ASSERT returns from the test, and destroying a
  // thread that is still joinable would terminate the whole process.
  other.join();
  plat::setHomeDirectory("");

  ASSERT_TRUE(own) << error.localizedDescription();
  ASSERT_TRUE(ofOther) << error.localizedDescription();
  const auto ownReport =
      ZephraRPCrashReport::createWithData(std::string_view(reinterpret_cast<const char*>(own->data()), own->size()));
  const auto otherReport = ZephraRPCrashReport::createWithData(
      std::string_view(reinterpret_cast<const char*>(ofOther->data()), ofOther->size()));
  ASSERT_TRUE(ownReport);
  ASSERT_TRUE(otherReport);
  // Nothing has crashed, so a live report carries a trap signal where a crash would have its real
  // one.
  EXPECT_EQ(ownReport->signalInfo().name(), "SIGTRAP");
  EXPECT_EQ(ownReport->signalInfo().code(), "TRAP_TRACE");
  // The other report lists one thread fewer: the caller is left out.
  EXPECT_EQ(otherReport->threads().size() + 1, ownReport->threads().size());
  // Pointers to the two reports, so that the loop doesn't copy them. In a live report the thread
  // it was asked for is the one marked as crashed, and it alone.
  for (const auto* report : {&*ownReport, &*otherReport}) {
    int crashed = 0;
    for (const auto& thread : report->threads()) {
      if (!thread.crashed()) continue;
      ++crashed;
      EXPECT_FALSE(thread.registers().empty());
      EXPECT_FALSE(thread.stackFrames().empty());
    }
    EXPECT_EQ(crashed, 1);
  }
  // Frame 0 of the caller's report is this test, in the test program.
  for (const auto& thread : ownReport->threads()) {
    if (!thread.crashed()) continue;
    const auto* image = ownReport->imageForAddress(thread.stackFrames()[0].instructionPointer());
    ASSERT_NE(image, nullptr);
    EXPECT_NE(image->imageName().find("zelvo_crash_reporter_tests"), std::string::npos);
  }
  // No scratch file stays behind.
  EXPECT_FALSE(std::filesystem::exists(reporter.crashReportPath()));
}

TEST(ZephraRPCrashReporterTest, EnablesOncePerProcessAndNotWithExceptionPorts) {
  testsupport::TempDir home;
  // The lambda's return value becomes the child's exit status. Each step has its own number, so a
  // failure in the parent shows which one went wrong; a gtest failure recorded in the child would
  // be lost.
  const int status = statusOfChild([&] {
    plat::setHomeDirectory(home.path());
    ZephraRPCrashReporter first("a/b", "1", ZephraRPCrashReporterConfig(0, 3));
    ZephraRPCrashReporter second("other", "1", ZephraRPCrashReporterConfig(0, 3));
    plat::Error error;
    if (!first.enableCrashReporter(&error)) return 10;
    if (!std::filesystem::is_directory(first.queuedCrashReportDirectory())) return 11;
    // A slash in the identifier has to be replaced, or "a/b" would name a directory inside another
    // one.
    if (first.crashReportDirectory().find("/a_b") == std::string::npos) return 12;
    // The second reporter has a different identifier and is still refused, so the limit holds for
    // the process and not for each application name.
    if (second.enableCrashReporter(&error) || error.code() != RPCrashReporterErrorResourceBusy) return 13;
    if (first.hasPendingCrashReport()) return 14;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // A new child, because the parent has never enabled a reporter; otherwise this refusal could
  // come from an earlier enable.
  const int machStatus = statusOfChild([&] {
    plat::setHomeDirectory(home.path());
    ZephraRPCrashReporter reporter("mach", "1", ZephraRPCrashReporterConfig(1, 0));
    plat::Error error;
    if (reporter.enableCrashReporter(&error)) return 10;
    // A config asking for exception ports is refused with an operating system error, distinct from
    // the busy error above.
    if (error.domain() != RPCrashReporterErrorDomain || error.code() != RPCrashReporterErrorOperatingSystem) return 11;
    // A failed enable must leave the reporter reading as not enabled.
    if (reporter.enabled()) return 12;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(machStatus));
  EXPECT_EQ(WEXITSTATUS(machStatus), 0);
}

TEST(ZephraRPCrashReporterTest, APendingReportIsLoadedAndPurged) {
  testsupport::TempDir home;
  plat::setHomeDirectory(home.path());
  ZephraRPCrashReporter reporter("pending", "1", {});
  // The reporter is not enabled here, so the directory is made by hand to hold the file written
  // below.
  std::filesystem::create_directories(reporter.crashReportDirectory());
  EXPECT_FALSE(reporter.hasPendingCrashReport());
  plat::Error error;
  EXPECT_FALSE(reporter.loadPendingCrashReportData(&error));
  // Purging when there is nothing to purge counts as a failure, just as loading does.
  EXPECT_FALSE(reporter.purgePendingCrashReport(&error));
  // The escape ends at the x, which is no hex digit, so this is the magic, version byte 1 and the
  // letters xyz.
  testsupport::writeFile(reporter.crashReportPath(), "rpcrash\x01xyz");
  EXPECT_TRUE(reporter.hasPendingCrashReport());
  const auto data = reporter.loadPendingCrashReportData(&error);
  ASSERT_TRUE(data);
  // The letters are no valid report body, yet they come back unchanged: loading returns the bytes
  // of the file, and decoding is left to the caller.
  EXPECT_EQ(std::string(data->begin(), data->end()), std::string("rpcrash\x01xyz"));
  EXPECT_TRUE(reporter.purgePendingCrashReport(&error));
  EXPECT_FALSE(reporter.hasPendingCrashReport());
  // The home directory is shared by the process, so it is cleared for the tests that run after
  // this one.
  plat::setHomeDirectory("");
}
