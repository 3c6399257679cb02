#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "sys/DarwinNumbers.h"
#include "sys/ProcessInstance.h"
#include "sys/SystemFacts.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/TempDir.h"

TEST(SystemFactsTest, NamedValuesComeFromTheSystem) {
  utsname info{};
  ASSERT_EQ(uname(&info), 0);
  EXPECT_EQ(plat::systemStringValue("kern.osrelease"), std::string(info.release));
  EXPECT_EQ(plat::systemStringValue("kern.osversion"), std::string(info.version));
  EXPECT_EQ(plat::systemStringValue("hw.machine"), "x86_64");  // the tests' ZELVO_MACHINE

#if defined(__x86_64__)
  EXPECT_EQ(plat::systemInt32Value("hw.cputype"), 0x1000007);
  EXPECT_EQ(plat::systemInt32Value("hw.cpusubtype"), 3);
#elif defined(__aarch64__)
  EXPECT_EQ(plat::systemInt32Value("hw.cputype"), 0x100000c);
  EXPECT_EQ(plat::systemInt32Value("hw.cpusubtype"), 0);
#endif
  EXPECT_EQ(plat::systemInt32Value("sysctl.proc_native"), 1);
  const auto logical = plat::systemInt32Value("hw.logicalcpu_max");
  const auto physical = plat::systemInt32Value("hw.physicalcpu_max");
  ASSERT_TRUE(logical && physical);
  EXPECT_EQ(*logical, sysconf(_SC_NPROCESSORS_CONF));
  EXPECT_GE(*physical, 1);
  EXPECT_LE(*physical, *logical);
}

TEST(SystemFactsTest, UnknownNamesAreRefusedWithENOENT) {
  errno = 0;
  EXPECT_FALSE(plat::systemStringValue("hw.cputype"));
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_FALSE(plat::systemInt32Value("kern.osrelease"));
  EXPECT_EQ(errno, ENOENT);
}

TEST(ProcessInstanceTest, OnlyTheNameOfARunningProcessCountsAsRunning) {
  const std::string own = plat::processInstanceName();
  const std::string pid = std::to_string(getpid());
  ASSERT_EQ(own.rfind(pid + "-", 0), 0u) << own;
  EXPECT_TRUE(plat::processInstanceRunning(own));
  // A name read back from a damaged file: each must count as ended.
  for (const std::string& name : {pid + "-", pid + "-1", pid, "-" + own, std::string("x-1"),
                                  std::string("1234567890123-1"), std::string("0-"), std::string()}) {
    EXPECT_FALSE(plat::processInstanceRunning(name)) << '"' << name << '"';
  }
}

// A server is found by the socket it listens on, and what the kernel shows
// of it tells one at work from a stopped one: a stopped process's processor
// time stands still, a working one's grows even in small sips (a server
// with long cycles wakes for a moment now and then).
TEST(SystemFactsTest, TheListenerOfASocketIsFoundAndItsWorkSeen) {
  testsupport::TempDir dir;
  const std::string path = dir / "listener_0";
  testsupport::ForkedChild child([&](testsupport::ForkedChild& self) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) return 1;
    self.say('l');
    // A sip of work every 50 ms until the test ends it.
    for (;;) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
      while (std::chrono::steady_clock::now() < until) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  child.go();
  ASSERT_EQ(child.awaitWord("the child's listening socket"), 'l');
  EXPECT_FALSE(plat::localSocketListener("/no_such_listener_0"));
  const std::optional<int32_t> listener = plat::localSocketListener("/listener_0");
  ASSERT_TRUE(listener) << "no process found listening on " << path;
  const pid_t pid = *listener;
  EXPECT_NE(pid, getpid());

  // Its processor time grows within a few of its sips while it works, and
  // stands still while it is stopped.
  const auto grows = [&](bool expected) {
    const std::optional<plat::ProcessActivity> before = plat::processActivity(pid);
    EXPECT_TRUE(before);
    if (!before) return;
    EXPECT_EQ(before->stopped(), !expected) << before->state;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::optional<plat::ProcessActivity> after = plat::processActivity(pid);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->cpuNanoseconds != before->cpuNanoseconds, expected)
        << before->cpuNanoseconds << " ns, then " << after->cpuNanoseconds << " ns";
  };
  grows(true);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!plat::processActivity(pid)->stopped() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  grows(false);
  kill(pid, SIGCONT);
  EXPECT_FALSE(plat::processActivity(-1));
}
