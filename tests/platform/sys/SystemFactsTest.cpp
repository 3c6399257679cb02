#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

#include "sys/DarwinNumbers.h"
#include "sys/ProcessInstance.h"
#include "sys/SystemFacts.h"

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
