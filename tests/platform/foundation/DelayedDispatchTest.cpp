#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/DelayedDispatch.h"
#include "foundation/DispatchQueue.h"
#include "sys/HostTime.h"

namespace {

// Blocks become due only when the virtual clock passes their deadline, in
// deadline order, equal deadlines in the order given.
TEST(DelayedDispatchTest, BlocksRunInDeadlineOrderOnceVirtualTimePassesThem) {
  plat::Clock::useVirtualTime();
  auto queue = plat::DispatchQueue::create("after-test", plat::DispatchQueue::Kind::Serial);
  std::mutex mutex;
  std::vector<std::string> ran;
  auto record = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(mutex);
      ran.push_back(name);
    };
  };
  const uint64_t now = plat::hostTime();
  const uint64_t second = plat::secondsToHostTicks(1.0);
  plat::dispatchAfter(now + 2 * second, *queue, record("c"));
  plat::dispatchAfter(now + second, *queue, record("a"));
  plat::dispatchAfter(now + second, *queue, record("b"));
  plat::dispatchAfter(now + 3 * second, *queue, record("late"));

  plat::Clock::advanceBy(2.5);
  plat::DispatchGroup group;
  // The timer thread hands due blocks over in order; a marker given a
  // deadline that has passed follows them onto the serial queue.
  group.enter();
  plat::dispatchAfter(now + 2 * second, *queue, [&] { group.leave(); });
  ASSERT_TRUE(group.wait(30));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  }
  plat::Clock::advanceBy(1.0);
  group.enter();
  plat::dispatchAfter(now + 3 * second, *queue, [&] { group.leave(); });
  ASSERT_TRUE(group.wait(30));
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran.back(), "late");
  plat::Clock::useRealTime();
}

}  // namespace
