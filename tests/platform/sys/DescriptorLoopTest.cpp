#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "sys/DescriptorLoop.h"

namespace {

struct EventFd {
  EventFd() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~EventFd() { close(fd); }
  void signal() const {
    const uint64_t one = 1;
    EXPECT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }
  void drain() const {
    uint64_t value;
    EXPECT_EQ(read(fd, &value, sizeof value), static_cast<ssize_t>(sizeof value));
  }
  int fd;
};

TEST(DescriptorLoop, AStopBeforeTheRunEndsItAtOnce) {
  plat::DescriptorLoop loop;
  loop.stop();
  loop.run();
}

// A handler replaces its own watch, as a socket rebuilt from its own
// receive handler does; the other handler of the same batch still runs.
TEST(DescriptorLoop, HandlersMayReplaceTheirOwnWatch) {
  plat::DescriptorLoop loop;
  EventFd first, second, replacement;
  std::vector<int> calls;
  plat::DescriptorLoop::Token firstWatch = 0;
  firstWatch = loop.add(first.fd, [&] {
    first.drain();
    calls.push_back(1);
    loop.remove(firstWatch);
    loop.add(replacement.fd, [&] {
      replacement.drain();
      calls.push_back(3);
      loop.stop();
    });
    replacement.signal();
  });
  loop.add(second.fd, [&] {
    second.drain();
    calls.push_back(2);
  });
  first.signal();
  second.signal();
  loop.run();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls.back(), 3);
}

TEST(DescriptorLoop, StopsFromAnotherThread) {
  plat::DescriptorLoop loop;
  EventFd idle;
  loop.add(idle.fd, [] {});
  std::thread stopper([&] { loop.stop(); });
  loop.run();
  stopper.join();
}

// A timer fires once; a removed one never does, also when an earlier
// handler removes it.
TEST(DescriptorLoop, TimersFireOnceUnlessRemoved) {
  plat::DescriptorLoop loop;
  std::vector<int> calls;
  const auto removed = loop.after(0.001, [&] { calls.push_back(-1); });
  ASSERT_NE(removed, 0u);
  loop.remove(removed);
  const auto removedLater = loop.after(0.02, [&] { calls.push_back(-2); });
  loop.after(0.002, [&] {
    calls.push_back(1);
    loop.remove(removedLater);
    // Past the removed one's time.
    loop.after(0.04, [&] {
      calls.push_back(2);
      loop.stop();
    });
  });
  loop.run();
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}

}  // namespace
