/*
 * Runs repeating timers on the main run loop under virtual time and counts their ticks, showing
 * that they stop when the owner is destroyed or the proxy is invalidated.
 */
#include <gtest/gtest.h>

#include <memory>

#include "interapp/LBWeakRetainingProxy.h"
#include "foundation/RunLoop.h"
#include "sys/HostTime.h"

namespace {

// An owner with a repeating timer, as the input port's live-mode check and
// the audio receiver's ping keep one.
class Pinger {
 public:
  explicit Pinger(int* ticks) : ticks_(ticks), proxy_(1.0, true, [this] { ping(); }) {}
  void ping() { ++*ticks_; }

 private:
  int* ticks_;
  LBWeakRetainingProxy proxy_;
};

class LBWeakRetainingProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::Clock::useVirtualTime(); }
  void TearDown() override { plat::Clock::useRealTime(); }
};

TEST_F(LBWeakRetainingProxyTest, TheTimerReachesItsOwnerAndEndsWithIt) {
  int ticks = 0;
  auto pinger = std::make_unique<Pinger>(&ticks);
  // Ticks fall due at 1, 2 and 3 s; ending at 3.5 keeps clear of the next one.
  plat::RunLoop::main().runFor(3.5);
  EXPECT_EQ(ticks, 3);

  // The callback captures a bare this, so no tick may follow the owner's destruction.
  pinger.reset();
  plat::RunLoop::main().runFor(3.0);
  EXPECT_EQ(ticks, 3);
}

TEST_F(LBWeakRetainingProxyTest, InvalidatingStopsTheTimer) {
  int ticks = 0;
  LBWeakRetainingProxy proxy(0.5, true, [&] { ++ticks; });
  // Ticks at 0.5 and 1.0 s make the two expected below.
  plat::RunLoop::main().runFor(1.2);
  proxy.invalidate();
  EXPECT_FALSE(proxy.isValid());
  plat::RunLoop::main().runFor(2.0);
  EXPECT_EQ(ticks, 2);
}

}  // namespace
