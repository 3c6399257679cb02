// The program on a home whose store locks another program keeps as long as
// it likes (stopped in a debugger, say), stood in for by a forked holder
// (testsupport::HeldLock) that takes the lock files and waits: no start
// waits for it, and no change the run made is lost to it.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/PropertyList.h"
#include "support/AcceptingCollector.h"
#include "support/ProgramSupport.h"
#include "testsupport/HeldLock.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A guard against a hang, not a pace.
constexpr double kHeldLockRunBound = 90;

// Holds the lock files until it is let go or destroyed; made `later`, it
// takes them only at take().
testsupport::HeldLockOptions holding(bool later = false) {
  return {.taking = "the holder taking the locks", .holdSeconds = 600, .later = later};
}

std::vector<std::string> keychainLocks(const fs::path& home) {
  std::vector<std::string> locks;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(home / "Library/Keychains", error)) {
    if (entry.path().string().ends_with(".keychain.lock")) locks.push_back(entry.path());
  }
  return locks;
}

// The first line the started program prints within `seconds`; empty when
// none came. The program is left running.
std::string firstLineWithin(const program::Started& run, double seconds) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (out.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{run.out, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) != 1) continue;
    char buffer[512];
    const ssize_t got = ::read(run.out, buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out.substr(0, out.find('\n'));
}

// Reads the started program's output until it closes it, or `seconds`
// pass.
void drainWithin(int out, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd ready{out, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) != 1) continue;
    char buffer[4096];
    if (::read(out, buffer, sizeof buffer) <= 0) return;
  }
}

class ZelvoHeldLocks : public testing::Test {
 protected:
  // Starts a run, takes its first line, and waits for its end.
  std::string firstLineOfARun(const fs::path& home, const std::vector<std::string>& args) {
    program::Started run = program::startZelvo(args, home, temp_ / "held.err");
    EXPECT_GE(run.pid, 0);
    if (run.pid < 0) return {};
    const std::string line = firstLineWithin(run, 30);
    if (line.empty()) ::kill(run.pid, SIGKILL);
    char buffer[4096];
    while (::read(run.out, buffer, sizeof buffer) > 0) {
    }
    ::close(run.out);
    program::waitZelvoWithin(run.pid, kHeldLockRunBound);
    return line;
  }

  testsupport::TempDir temp_;
  const fs::path home_ = temp_ / "home";
  const std::vector<std::string> args_ = {"--no-window", "--input", program::defaultRecording()};
};

// Every start clears the first analytics client's keychain item and reads
// others; with the keychain's locks held, its first reading still comes.
TEST_F(ZelvoHeldLocks, AStartWhileTheKeychainsLocksAreHeldReadsAtOnce) {
  ASSERT_EQ(program::runZelvoWithin(kHeldLockRunBound, args_, home_).status, 0) << "the run before";
  const std::vector<std::string> locks = keychainLocks(home_);
  ASSERT_FALSE(locks.empty()) << "the run before made no keychain";
  testsupport::HeldLock holder(locks, holding());
  ASSERT_TRUE(holder.held());
  std::vector<std::string> args = args_;
  args.insert(args.begin() + 1, {"--a4", "445"});
  EXPECT_FALSE(firstLineOfARun(home_, args).empty()) << "no reading within 30 s while the keychain's locks are held";
}

// The device identifier's shared slots are the user's, not the home's: a
// program holding their lock holds up no start on any home.
TEST_F(ZelvoHeldLocks, AStartWhileTheSharedSlotsLockIsHeldReadsAtOnce) {
  const fs::path slots = temp_ / "slots";
  testsupport::ScopedEnvironment slotsDir("ZELVO_SLOTS_DIR", slots.string());
  ASSERT_EQ(program::runZelvoWithin(kHeldLockRunBound, args_, home_).status, 0) << "the run before";
  ASSERT_TRUE(fs::exists(slots / ".lock"));
  testsupport::HeldLock holder((slots / ".lock").string(), holding());
  ASSERT_TRUE(holder.held());
  EXPECT_FALSE(firstLineOfARun(temp_ / "another home", args_).empty())
      << "no reading within 30 s while the shared slots' lock is held";
}

// An option stored while another program keeps the settings' lock through
// the whole run is not lost: the next run, with no holder, finds it in the
// file (or the held run said so and ended with status 1).
TEST_F(ZelvoHeldLocks, ASettingStoredWhileTheSettingsLockIsHeldReachesTheFile) {
  ASSERT_EQ(program::runZelvoWithin(kHeldLockRunBound, args_, home_).status, 0) << "the run before";
  const fs::path settings = home_ / "Library/Preferences/com.quorvel.zelvo.plist";
  ASSERT_TRUE(fs::exists(settings));
  std::vector<std::string> args = args_;
  args.insert(args.begin() + 1, {"--a4", "445"});
  program::Run held;
  {
    testsupport::HeldLock holder(settings.string() + ".lock", holding());
    ASSERT_TRUE(holder.held());
    held = program::runZelvoWithin(kHeldLockRunBound, args, home_, "/dev/null", temp_ / "held.err");
  }
  const std::string said = testsupport::readFile(temp_ / "held.err");
  if (held.status == 1 && said.find("cannot store the settings") != std::string::npos) return;
  EXPECT_EQ(held.status, 0) << said;
  ASSERT_EQ(program::runZelvoWithin(kHeldLockRunBound, args_, home_).status, 0) << "the next run";
  EXPECT_EQ(plat::readPropertyList(settings)["cA4"].realValue(), 445.0) << said;
}

// A run whose job-file lock another program keeps throughout ends as
// quickly as it would without it, and loses none of its records: the next
// run's upload carries its launch and its terminate, each once.
TEST_F(ZelvoHeldLocks, ARunWhileTheJobFilesLockIsHeldEndsAndTheNextUploadCarriesItsRecordsOnce) {
  const fs::path jobFile = home_ / "Library/Caches/.com.quorvel.zelvo_orivo.plist";
  {
    testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", "http://127.0.0.1:1");
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(program::runZelvoWithin(kHeldLockRunBound, args_, home_).status, 0) << "the run before";
    const auto unheld = std::chrono::steady_clock::now() - start;
    fs::remove(jobFile);
    testsupport::HeldLock holder(jobFile.string() + ".lock", holding());
    ASSERT_TRUE(holder.held());
    start = std::chrono::steady_clock::now();
    ASSERT_EQ(program::runZelvoWithin(kHeldLockRunBound, args_, home_, "/dev/null", temp_ / "held.err").status, 0);
    // Against the same run without the holder, so that a loaded machine
    // slows both alike: the saves alone waited 30 s more before.
    const auto held = std::chrono::steady_clock::now() - start;
    EXPECT_LT(held, unheld + std::chrono::seconds(20))
        << "the run took " << std::chrono::duration<double>(held).count() << " s with the lock held, "
        << std::chrono::duration<double>(unheld).count() << " s without it\n"
        << testsupport::readFile(temp_ / "held.err");
  }
  program::AcceptingCollector collector;
  testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", collector.url());
  ASSERT_EQ(program::runZelvoWithin(kHeldLockRunBound, args_, home_).status, 0) << "the uploading run";
  const program::Records carried = collector.carried();
  EXPECT_EQ(collector.unread(), 0);
  EXPECT_EQ(program::countIn(carried, "launch"), 2) << "the held run's launch and the uploading run's";
  EXPECT_GE(program::countIn(carried, "terminate"), 1) << "the held run's terminate";
  for (const auto& [record, times] : carried) EXPECT_EQ(times, 1) << record;
}

// Another program takes the analytics stores' locks as a collector accepts
// what a run sent: the job file's and the report index's as the second
// client's upload at the start is answered, or the report index's as the
// first client's report at the run's end is (answered 0.9 s later, well
// within the end's 2 s, but a removal that waited a second for the lock
// then came too late for it). Nothing the collector accepted is sent again
// by the next run.
TEST_F(ZelvoHeldLocks, WhatACollectorAcceptedWhileAStoresLockWasTakenIsNeverSentAgain) {
  struct Case {
    const char* name;
    bool atTheEnd;
  };
  for (const Case& c : {Case{"start", false}, Case{"end", true}}) {
    SCOPED_TRACE(std::string("taken as the answer at the ") + c.name + " goes");
    const fs::path home = temp_ / c.name;
    {
      testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", "http://127.0.0.1:1");
      testsupport::ScopedEnvironment zephra("ZELVO_ANALYTICS_URL", "http://127.0.0.1:1/x");
      ASSERT_EQ(program::runZelvoWithin(kHeldLockRunBound, args_, home).status, 0) << "the run that leaves records";
    }
    program::AcceptingCollector collector;
    testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", collector.url());
    testsupport::ScopedEnvironment zephra("ZELVO_ANALYTICS_URL", collector.url() + "/zephra/report");
    testsupport::HeldLock jobFile((home / "Library/Caches/.com.quorvel.zelvo_orivo.plist.lock").string(),
                                  holding(true));
    testsupport::HeldLock index(
        (home / "Library/Application Support/ZephraFiles/.ZephraSenderIndex.info.lock").string(), holding(true));
    const fs::path err = temp_ / (std::string(c.name) + ".err");
    if (!c.atTheEnd) {
      collector.beforeNextAnswer("/app_logs", [&] {
        jobFile.take();
        index.take();
      });
      ASSERT_EQ(program::runZelvoWithin(kHeldLockRunBound, args_, home, "/dev/null", err).status, 0);
    } else {
      // In real time, long enough for the start's uploads to be answered
      // before the end.
      const std::string recording = temp_ / "fifteen.wav";
      ASSERT_GT(
          program::writeRecording(recording, kAudioFileWAVEType, program::linearPCM(program::kSampleRate, 1, false),
                                  std::vector<float>(static_cast<size_t>(program::kSampleRate), 0.0f), 1, 15),
          0u);
      program::Started run =
          program::startZelvo({"--no-window", "--tone", "A4", "--input", recording}, home, err.string());
      ASSERT_GE(run.pid, 0);
      program::KilledUnlessWaited guard{run};
      // Quiet: the start's upload came, and no report for a second and a half.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      int reports = -1;
      auto lastReport = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() < deadline) {
        if (collector.arrived("/zephra/report") != reports) {
          reports = collector.arrived("/zephra/report");
          lastReport = std::chrono::steady_clock::now();
        }
        if (collector.arrived("/app_logs") >= 1 && reports >= 1 &&
            std::chrono::steady_clock::now() - lastReport > std::chrono::milliseconds(1500)) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the start's upload and reports within 60 s";
      collector.beforeNextAnswer("/zephra/report", [&] {
        index.take();
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
      });
      drainWithin(run.out, kHeldLockRunBound);
      ::close(run.out);
      run.out = -1;
      const int status = program::waitZelvoWithin(run.pid, kHeldLockRunBound);
      run.pid = -1;
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << testsupport::readFile(err);
    }
    EXPECT_EQ(jobFile.held(), !c.atTheEnd) << "the job file's lock";
    EXPECT_TRUE(index.held()) << "the report index's lock was not taken";
    jobFile.letGo();
    index.letGo();
    ASSERT_EQ(program::runZelvoWithin(kHeldLockRunBound, args_, home).status, 0) << "the next run";
    EXPECT_EQ(collector.unread(), 0);
    const std::string said = testsupport::readFile(err);
    for (const auto& [record, uploads] : collector.sentAgain()) {
      ADD_FAILURE() << "sent by " << uploads << " uploads: " << record << "\n" << said;
    }
    for (const auto& [body, times] : collector.reports()) {
      EXPECT_EQ(times, 1) << "a report of " << body.size() << " bytes\n" << said;
    }
  }
}

// Nine stored report blocks go at a start to a collector that accepts each
// at once, and another program takes the report index's lock as the first
// answer comes: the client's queue waits for the lock to apply it, and the
// run ends while that wait is under way (held across the end by a wait of
// ten minutes, ZELVO_INDEX_LOCK_WAIT; at its 1 s, an end on a loaded
// machine met it now and then, and the answers queued behind it were never
// applied). The wait gives up as the end begins, the run ends as usual, and
// the answers that came are applied (the blocks go, their unlisting waits
// beside the index): the next run posts none of them again. Before, the
// run outlived the guard below and was killed with its answers unapplied.
TEST_F(ZelvoHeldLocks, AnswersThatCameWhileAnIndexLockWaitSpannedTheEndAreNeverSentAgain) {
  {
    testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", "http://127.0.0.1:1");
    testsupport::ScopedEnvironment zephra("ZELVO_ANALYTICS_URL", "http://127.0.0.1:1/x");
    ASSERT_EQ(program::runZelvoWithin(kHeldLockRunBound, args_, home_).status, 0) << "the run that leaves a report";
  }
  // Blocks an earlier version left unlisted: the start lists them too.
  const fs::path blocks = home_ / "Library/Application Support/ZephraFiles";
  for (int n = 1; n <= 8; ++n) {
    testsupport::writeFile(blocks / ("00000000-0000-4000-8000-00000000000" + std::to_string(n)),
                           "stored report " + std::to_string(n));
  }
  program::AcceptingCollector collector;
  testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", collector.url());
  testsupport::ScopedEnvironment zephra("ZELVO_ANALYTICS_URL", collector.url() + "/zephra/report");
  const fs::path err = temp_ / "spanned.err";
  {
    testsupport::HeldLock index((blocks / ".ZephraSenderIndex.info.lock").string(), holding(true));
    collector.beforeNextAnswer("/zephra/report", [&] { index.take(); });
    testsupport::ScopedEnvironment wait("ZELVO_INDEX_LOCK_WAIT", "600000");
    const std::string recording = temp_ / "six.wav";
    ASSERT_GT(program::writeRecording(recording, kAudioFileWAVEType, program::linearPCM(program::kSampleRate, 1, false),
                                      std::vector<float>(static_cast<size_t>(program::kSampleRate), 0.0f), 1, 6),
              0u);
    const program::Run run = program::runZelvoWithin(
        kHeldLockRunBound, {"--no-window", "--tone", "A4", "--input", recording}, home_, "/dev/null", err);
    EXPECT_EQ(run.status, 0) << "the run did not end within its guard\n" << testsupport::readFile(err);
    EXPECT_TRUE(index.held()) << "the report index's lock was not taken";
    EXPECT_GE(collector.arrived("/zephra/report"), 9) << "the stored reports did not all go at the start";
  }
  ASSERT_EQ(program::runZelvoWithin(kHeldLockRunBound, args_, home_).status, 0) << "the next run";
  const std::string said = testsupport::readFile(err);
  for (const auto& [body, times] : collector.reports()) {
    EXPECT_EQ(times, 1) << "a report of " << body.size() << " bytes: " << body.substr(0, 20) << "\n" << said;
  }
}

}  // namespace
