/*
 * Checks the machine identifier, the system version, the release text and the per-thread queries.
 * The first test steers its answers through environment variables, which belong to the whole
 * process, so it also decides what they hold once it is over.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include <thread>

#include "sys/Device.h"
#include "sys/Thread.h"

namespace {

TEST(Device, MachineIdentifierAndSystemVersionFollowEnvironment) {
  setenv("ZELVO_MACHINE", "iPad2,4", 1);
  EXPECT_EQ(plat::machineIdentifier(), "iPad2,4");
  setenv("ZELVO_MACHINE", "", 1);
  EXPECT_FALSE(plat::machineIdentifier().empty());  // falls back to uname
  // SystemFactsTest expects this value as hw.machine.
  setenv("ZELVO_MACHINE", "x86_64", 1);

  setenv("ZELVO_SYSTEM_VERSION", "6.1", 1);
  EXPECT_EQ(plat::systemVersion(), "6.1");
  unsetenv("ZELVO_SYSTEM_VERSION");
  EXPECT_EQ(plat::systemVersion(), "7.0");
}

TEST(Device, OperatingSystemReleaseNamesDistributionAndKernel) {
  const struct {
    const char* text;
    const char* release;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"NAME='Some OS'\nVERSION=\"3.1 \\\"Quiet\\\"\"\n", "Some OS 3.1 \"Quiet\""},
      {"NAME=Bare\r\nVERSION_ID=7\r\n", "Bare 7"},
      {"# a comment\nID=none\n", ""},
      {"", ""},
  };
  // PRETTY_NAME is taken alone when present; otherwise NAME is joined to VERSION or VERSION_ID, so
  // NAME=Bare and VERSION_ID=7 give "Bare 7".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(plat::distributionRelease(c.text), c.release);
  }
  utsname host{};
  ASSERT_EQ(uname(&host), 0);
  const std::string release = plat::operatingSystemRelease();
  EXPECT_NE(release.find(std::string(host.sysname) + " " + host.release), std::string::npos) << release;
}

TEST(Thread, MainThreadAndNames) {
  EXPECT_TRUE(plat::isMainThread());
  bool otherIsMain = true;
  std::string name;
  std::thread t([&] {
    otherIsMain = plat::isMainThread();
    plat::setCurrentThreadName("zelvo-worker-thread-long");
    name = plat::currentThreadName();
  });
  // The join comes before the checks because the other thread writes both variables.
  t.join();
  EXPECT_FALSE(otherIsMain);
  // Linux keeps a thread name in 16 bytes including the final null, so 24 characters are cut to
  // 15.
  EXPECT_EQ(name, "zelvo-worker-th");
}

}  // namespace
