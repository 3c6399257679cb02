#include "foundation/URLOpener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "foundation/NotificationCenter.h"
#include "testsupport/LogCapture.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The live opener runs xdg-mime and xdg-open from PATH; here PATH holds
// stand-ins that log what they were asked, so nothing reaches a desktop.
class URLOpenerLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    setenv("PATH", (dir_.path() + ":/usr/bin:/bin").c_str(), 1);
    plat::URLOpener::shared().setBackend({});  // forgets earlier answers
    writeDesktop();
    plat::NotificationCenter::defaultCenter().addObserver(
        this, [this](const plat::Notification& n) { learned_.insert(n.userInfo["scheme"].stringValue()); },
        plat::kURLOpenerDidLearnSchemeNotification);
  }
  void TearDown() override {
    // The asks under way end (within their time-out) before PATH changes:
    // they are asked one at a time, so a last one's answer comes after them.
    plat::URLOpener::shared().askAhead({"zzdone:"});
    EXPECT_TRUE(learned("zzdone")) << "the asks under way did not end\n" << log();
    plat::NotificationCenter::defaultCenter().removeObserver(this);
    setenv("PATH", savedPath_.c_str(), 1);
  }

  void writeScript(const std::string& name, const std::string& body) {
    testsupport::writeFile(dir_ / name, "#!/bin/sh\n" + body);
    chmod((dir_ / name).c_str(), 0755);
  }
  std::string log() const { return testsupport::readFile(dir_ / "log"); }
  size_t count(const std::string& text) const {
    const std::string all = log();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  bool learned(const std::string& scheme) {
    return testsupport::runMainLoopUntilInRealTime([&] { return learned_.contains(scheme); }, 20);
  }

  // An xdg-mime that takes 0.3 s and names a handler for "zelvo" only; for
  // "slow" it never answers (a program it started holds its output).
  void writeDesktop() {
    const std::string log = dir_ / "log";
    writeScript("xdg-mime", "echo \"mime $*\" >> '" + log + "'\n" +
                                "case \"$3\" in *slow) sleep 30 & wait; exit 0;; esac\n"
                                "sleep 0.3\n"
                                "if [ \"$3\" = x-scheme-handler/zelvo ]; then echo zelvo.desktop; fi\n"
                                "echo \"answered $3\" >> '" + log + "'\n");
  }

  testsupport::TempDir dir_;
  std::string savedPath_;
  std::set<std::string> learned_;
};

TEST_F(URLOpenerLiveTest, AsksTheDesktopOffTheCallersThreadOncePerScheme) {
  plat::URLOpener& opener = plat::URLOpener::shared();
  // Not known yet: no, while the desktop is asked.
  EXPECT_FALSE(opener.canOpenURL("Zelvo://item?a=1&b=$(x)"));
  EXPECT_FALSE(opener.canOpenURL("other://item"));
  EXPECT_FALSE(opener.canOpenURL("zelvo://again"));
  EXPECT_FALSE(opener.canOpenURL("no scheme here"));
  ASSERT_TRUE(learned("zelvo")) << log();
  ASSERT_TRUE(learned("other")) << log();
  EXPECT_TRUE(opener.canOpenURL("zelvo://item"));
  EXPECT_FALSE(opener.canOpenURL("other://item"));
  // One at a time, in the order met, each once.
  EXPECT_EQ(log(),
            "mime query default x-scheme-handler/zelvo\n"
            "answered x-scheme-handler/zelvo\n"
            "mime query default x-scheme-handler/other\n"
            "answered x-scheme-handler/other\n");
}

TEST_F(URLOpenerLiveTest, AnAskThatTakesTooLongIsEndedAndNotKept) {
  plat::URLOpener& opener = plat::URLOpener::shared();
  opener.askAhead({"slow:", "zelvo:"});
  // The slow ask is given up after its time-out, with what it started; the
  // next scheme is asked about after it.
  ASSERT_TRUE(learned("zelvo")) << log();
  EXPECT_EQ(count("mime query default x-scheme-handler/slow"), 1u);
  EXPECT_FALSE(learned_.contains("slow"));
  EXPECT_FALSE(opener.canOpenURL("slow://item"));  // asks again
  ASSERT_TRUE(testsupport::runMainLoopUntilInRealTime([&] { return count("x-scheme-handler/slow") == 2; }, 20))
      << log();
}

TEST_F(URLOpenerLiveTest, WithoutXdgMimeNothingOpensAndThatIsKept) {
  testsupport::TempDir empty;
  setenv("PATH", empty.path().c_str(), 1);
  plat::URLOpener& opener = plat::URLOpener::shared();
  EXPECT_FALSE(opener.canOpenURL("zelvo://item"));
  ASSERT_TRUE(learned("zelvo"));
  setenv("PATH", (dir_.path() + ":/usr/bin:/bin").c_str(), 1);
  EXPECT_FALSE(opener.canOpenURL("zelvo://item"));  // not asked again
  EXPECT_EQ(count("x-scheme-handler/zelvo"), 0u);
}

TEST_F(URLOpenerLiveTest, OpensWithoutWaitingAndWithoutTheProgramsDescriptors) {
  const std::string log = dir_ / "log";
  // Like a browser run in the foreground, it stays until it is ended, with
  // the descriptors it was started with.
  writeScript("xdg-open", "echo \"open $* pid $$\" >> '" + log + "'\n" +
                              "case \"$1\" in refused:*) exit 4;; esac\n"
                              "exec sleep 30\n");
  // A descriptor this process holds open and lets children inherit.
  int inherited[2];
  ASSERT_EQ(pipe(inherited), 0);
  testsupport::LogCapture errors("URL opener:");
  plat::URLOpener& opener = plat::URLOpener::shared();
  const auto start = Clock::now();
  EXPECT_TRUE(opener.openURL("zelvo://item?a=1&b=$(x)"));
  EXPECT_LT(secondsSince(start), 10) << "openURL waited for xdg-open";
  EXPECT_FALSE(opener.openURL("no scheme here"));
  ASSERT_TRUE(testsupport::runMainLoopUntilInRealTime([&] { return count("open zelvo:") == 1; }, 20)) << this->log();
  const std::string line = this->log();
  const pid_t opened = std::atoi(line.substr(line.rfind(' ') + 1).c_str());
  ASSERT_GT(opened, 0);
  // Once it is the sleep, it holds only what it was given.
  const std::string fds = "/proc/" + std::to_string(opened) + "/fd";
  const auto descriptors = [&] {
    std::set<std::pair<int, std::string>> held;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(fds, error))
      held.emplace(std::atoi(fd.path().filename().c_str()), std::filesystem::read_symlink(fd.path(), error).string());
    std::string out;
    for (const auto& [number, target] : held) out += std::to_string(number) + " " + target + "\n";
    return out;
  };
  const auto isSleep = [&] { return testsupport::readFile("/proc/" + std::to_string(opened) + "/comm") == "sleep\n"; };
  ASSERT_TRUE(testsupport::runMainLoopUntilInRealTime(isSleep, 20));
  EXPECT_EQ(descriptors(), "0 /dev/null\n1 /dev/null\n2 /dev/null\n");
  kill(opened, SIGTERM);

  // A failure is said when the opener ends, without the URL.
  EXPECT_TRUE(opener.openURL("refused://item?token=secret"));
  const std::string refused = "URL opener: xdg-open could not open a refused: link (exit status 4)";
  const auto saidRefused = [&] {
    const auto lines = errors.lines();
    return std::find(lines.begin(), lines.end(), refused) != lines.end();
  };
  EXPECT_TRUE(testsupport::runMainLoopUntilInRealTime(saidRefused, 20));
  close(inherited[0]);
  close(inherited[1]);
}

TEST_F(URLOpenerLiveTest, AScriptedBackendReplacesTheLiveOneUntilCleared) {
  plat::URLOpener& opener = plat::URLOpener::shared();
  std::vector<std::string> opened;
  opener.setBackend({[](const std::string&) { return true; },
                     [&opened](const std::string& url) {
                       opened.push_back(url);
                       return true;
                     }});
  EXPECT_TRUE(opener.canOpenURL("other://item"));
  EXPECT_TRUE(opener.openURL("other://item"));
  opener.askAhead({"zelvo:"});  // the scripted desktop needs no asking
  opener.setBackend({});
  EXPECT_FALSE(opener.canOpenURL("other://item"));
  ASSERT_TRUE(learned("other"));
  EXPECT_EQ(opened, std::vector<std::string>{"other://item"});
  EXPECT_EQ(log(), "mime query default x-scheme-handler/other\nanswered x-scheme-handler/other\n");
}

}  // namespace
