#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "sys/Device.h"
#include "sys/Thread.h"

namespace {

TEST(Device, MachineIdentifierAndSystemVersionFollowEnvironment) {
  setenv("ZELVO_MACHINE", "iPad2,4", 1);
  EXPECT_EQ(plat::machineIdentifier(), "iPad2,4");
  setenv("ZELVO_MACHINE", "", 1);
  EXPECT_FALSE(plat::machineIdentifier().empty());  // falls back to uname
  setenv("ZELVO_MACHINE", "x86_64", 1);

  setenv("ZELVO_SYSTEM_VERSION", "6.1", 1);
  EXPECT_EQ(plat::systemVersion(), "6.1");
  unsetenv("ZELVO_SYSTEM_VERSION");
  EXPECT_EQ(plat::systemVersion(), "7.0");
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
  t.join();
  EXPECT_FALSE(otherIsMain);
  EXPECT_EQ(name, "zelvo-worker-th");
}

}  // namespace
