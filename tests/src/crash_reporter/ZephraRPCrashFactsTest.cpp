/*
 * Checks the facts gathered about processes and the host against what the system itself reports.
 * Process data is compared with prctl, getpid, getppid and the clock, and with a forked child that
 * is held alive by pipes while it is read. Host versions are scanned both from fixed strings and
 * from the running kernel's release.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "foundation/SystemLog.h"
#include "crash_reporter/ZephraRPCrashHostInfo.h"
#include "crash_reporter/ZephraRPCrashProcessInfo.h"

TEST(ZephraRPCrashProcessInfoTest, ReadsTheCurrentProcess) {
  // Linux thread names take at most 16 bytes with their NUL, so this always leaves room.
  char name[17] = {};
  ASSERT_EQ(prctl(PR_GET_NAME, name), 0);  // the main thread's name is the process's
  const auto info = ZephraRPCrashProcessInfo::currentProcessInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->processID(), getpid());
  EXPECT_EQ(info->processName(), name);
  EXPECT_EQ(info->parentProcessID(), getppid());
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // Started during this test run; the kernel's boot time is whole seconds.
  EXPECT_LE(info->startTime().seconds, nowSeconds + 1);
  EXPECT_GT(info->startTime().seconds, nowSeconds - 600);
  EXPECT_GE(info->startTime().microseconds, 0);
  EXPECT_LT(info->startTime().microseconds, 1000000);
}

// Linux's /proc stat line puts the name in parentheses, so a reader that stopped at the first
// closing one would get just "a". The child sets its name, reports through ready and then blocks
// on release, which keeps it alive while the parent reads its data.
TEST(ZephraRPCrashProcessInfoTest, ANameWithParenthesesAndSpacesReadsBackWhole) {
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls in the child of a threaded process. It
    // waits until the parent closes its end of `release`.
    close(release[1]);
    close(ready[0]);
    prctl(PR_SET_NAME, "a) b (c");
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early makes the read below return 0
  // instead of blocking forever.
  close(ready[1]);
  close(release[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  const auto info = ZephraRPCrashProcessInfo::createWithProcessID(child);
  // Closing the last write end gives the child end-of-file and lets it exit. This must come after
  // the info is read and before waitpid, which would otherwise wait forever.
  close(release[1]);
  close(ready[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Checked only after waitpid, so a failure here leaves no child behind.
  ASSERT_TRUE(info);
  EXPECT_EQ(info->processName(), "a) b (c");
  EXPECT_EQ(info->processID(), child);
  EXPECT_EQ(info->parentProcessID(), getpid());
}

TEST(ZephraRPCrashProcessInfoTest, AProcessThatDoesNotExistGivesNone) {
  for (const int32_t pid : {INT_MAX, 0, -1}) {
    SCOPED_TRACE(pid);
    EXPECT_FALSE(ZephraRPCrashProcessInfo::createWithProcessID(pid));
  }
}

// Scanning stops at the first part that is not a number, and the rest stay 0: "7.x.1" gives 7, 0,
// 0. Fewer than three numbers log a line, but text after the third, as in "6.1.0-18-amd64", does
// not.
TEST(ZephraRPCrashHostInfoTest, ScansThreeNumbersFromTheRelease) {
  const struct {
    const char* release;
    uint64_t major, minor, revision;
    bool logged;
  } cases[] = {
      {"13.0.0", 13, 0, 0, false}, {"12.5", 12, 5, 0, true}, {"6.1.0-18-amd64", 6, 1, 0, false},
      {"7.x.1", 7, 0, 0, true},    {"", 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    std::vector<std::string> lines;
    const auto previous = plat::setSystemLogHandler([&](std::string_view line) { lines.emplace_back(line); });
    const auto version = ZephraRPCrashHostInfo(c.release).darwinVersion();
    // The handler refers to lines, which ends with this turn of the loop, so the previous handler
    // is put back first.
    plat::setSystemLogHandler(previous);
    EXPECT_EQ(version.major, c.major);
    EXPECT_EQ(version.minor, c.minor);
    EXPECT_EQ(version.revision, c.revision);
    EXPECT_EQ(lines,
              c.logged ? std::vector<std::string>{std::string("Unexpected kern.osrelease string format: ") + c.release}
                       : std::vector<std::string>{});
  }
}

TEST(ZephraRPCrashHostInfoTest, ReadsTheRunningKernel) {
  utsname info{};
  ASSERT_EQ(uname(&info), 0);
  // stoull stops at the first character that is not a digit, so "6.1.0" yields 6.
  EXPECT_EQ(ZephraRPCrashHostInfo::currentHostInfo().darwinVersion().major, std::stoull(std::string(info.release)));
}
