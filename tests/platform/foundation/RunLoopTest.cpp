/*
 * Drives the main run loop through virtual time and checks when timers, delayed calls and posted
 * blocks run, in what order, and what ends them. The fixture sets the clock to a fixed start
 * before a test and returns it to real time afterwards. Tests register callbacks that write to
 * local variables, then let the loop move the clock and compare what was recorded. The loop's
 * return values matter too: runFor gives true when stop() ended it and false when the span ran
 * out, while runOnce tells whether anything ran.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "sys/HostTime.h"

namespace {

using plat::RunLoop;
using plat::Timer;

// Every test here steps virtual time on the main run loop; nothing sleeps.
struct VirtualRunLoop : ::testing::Test {
  // In host ticks, not seconds, and not zero, so absolute times have to be taken relative to it,
  // as elapsed() does.
  static constexpr uint64_t kStart = 1'000'000'000;
  void SetUp() override { plat::Clock::useVirtualTime(kStart); }
  // The main loop outlives the test, and the callbacks capture the test's locals by reference. A
  // timer still scheduled here could fire in a later test and write to variables that are gone.
  void TearDown() override {
    for (auto& timer : timers) timer->invalidate();
    plat::Clock::useRealTime();
  }
  // Seconds since the start of the test.
  static double elapsed() { return plat::hostTicksToSeconds(plat::hostTime() - kStart); }
  // Hands back the same pointer, so it can wrap a scheduling call whether or not the test needs
  // the timer afterwards.
  std::shared_ptr<Timer> keep(std::shared_ptr<Timer> timer) {
    timers.push_back(timer);
    return timer;
  }
  RunLoop& loop = RunLoop::main();
  std::vector<std::shared_ptr<Timer>> timers;
};

TEST_F(VirtualRunLoop, TimersAndDelayedCallsFireInDateOrderThenCreationOrder) {
  std::vector<std::pair<std::string, double>> fired;
  auto record = [&](std::string name) { fired.emplace_back(std::move(name), elapsed()); };
  int target = 0;
  keep(Timer::schedule(0.3, false, [&](Timer&) { record("c"); }));
  keep(Timer::schedule(0.1, false, [&](Timer&) { record("a"); }));
  keep(loop.performAfterDelay(0.2, &target, [&] { record("b1"); }));
  keep(Timer::schedule(0.2, false, [&](Timer&) { record("b2"); }));
  // Due at 0.15 and again at 0.3, where it ties with "c". It was created after "c", so it comes
  // second there.
  keep(Timer::schedule(0.15, true, [&](Timer&) { record("r"); }));

  EXPECT_FALSE(loop.runFor(0.31));

  const std::vector<std::pair<std::string, double>> expected = {{"a", 0.1},  {"r", 0.15}, {"b1", 0.2},
                                                                {"b2", 0.2}, {"c", 0.3},  {"r", 0.3}};
  ASSERT_EQ(fired.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(fired[i].first, expected[i].first) << i;
    EXPECT_NEAR(fired[i].second, expected[i].second, 1e-9) << i;
  }
  // The run ends exactly at the end of the span.
  EXPECT_NEAR(elapsed(), 0.31, 1e-9);
}

TEST_F(VirtualRunLoop, RepeatingTimerFiresOncePerIntervalOverASteppedSpan) {
  struct Case {
    double interval;
    double span;
    int fires;
  };
  // A tick that lands on the end of the span counts: 0.25 over 1.0 fires at 0.25, 0.5, 0.75 and
  // 1.0. An interval of 0.3 fits three times, the last at 0.9. The clock is not reset between
  // cases; each timer counts from its own creation.
  for (const Case c :
       {Case{0.01, 1.0, 100}, Case{0.1, 1.0, 10}, Case{0.25, 1.0, 4}, Case{0.3, 1.0, 3}, Case{0.1, 0.05, 0}}) {
    int count = 0;
    auto timer = keep(Timer::schedule(c.interval, true, [&](Timer&) { ++count; }));
    loop.runFor(c.span);
    EXPECT_EQ(count, c.fires) << c.interval << " over " << c.span;
    // The callback refers to this iteration's count, so the timer must end before the next case
    // runs the loop again.
    timer->invalidate();
  }
}

TEST_F(VirtualRunLoop, LateRepeatingTimerFiresOnceAndStaysOnItsGrid) {
  std::vector<double> fired;
  auto timer = keep(Timer::schedule(0.1, true, [&](Timer&) { fired.push_back(elapsed()); }));
  // Moves the clock without running the loop, so the dates 0.1, 0.2 and 0.3 pass unserved.
  plat::Clock::advanceBy(0.35);  // three ticks missed
  EXPECT_TRUE(loop.runOnce());
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_NEAR(fired[0], 0.35, 1e-9);
  // The next date is 0.4, the next multiple of the interval, and not 0.45, which counting from the
  // late firing would give.
  EXPECT_NEAR(timer->fireDate() - plat::hostTicksToSeconds(kStart), 0.4, 1e-9);
  loop.runFor(0.1);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_NEAR(fired[1], 0.4, 1e-9);
}

TEST_F(VirtualRunLoop, DelayedCallsAreCancelledByTargetActionArgumentOrToken) {
  int ownerA = 0, ownerB = 0, peer1 = 0, peer2 = 0;
  std::vector<std::string> ran;
  keep(loop.performAfterDelay(0.1, &ownerA, [&] { ran.push_back("A1"); }));
  keep(loop.performAfterDelay(
      0.2, &ownerA, [&] { ran.push_back("A2"); }, "other"));
  keep(loop.performAfterDelay(
      0.1, &ownerB, [&] { ran.push_back("B-peer1"); }, "report", &peer1));
  keep(loop.performAfterDelay(
      0.1, &ownerB, [&] { ran.push_back("B-peer2"); }, "report", &peer2));
  keep(loop.performAfterDelay(0.1, &ownerB, [&] { ran.push_back("B-plain"); }));
  auto token = keep(loop.performAfterDelay(0.1, nullptr, [&] { ran.push_back("token"); }));

  // Naming only the target cancels both A1 and A2, whatever action they were given.
  loop.cancelPreviousPerformRequests(&ownerA);
  // All three values must match: B-peer2 has another argument and B-plain was scheduled without an
  // action or argument, so both survive.
  loop.cancelPreviousPerformRequests(&ownerB, "report", &peer1);
  loop.cancelPreviousPerformRequests(nullptr);  // an anonymous call is only cancelled by its token
  EXPECT_TRUE(token->isValid());
  token->invalidate();

  loop.runFor(1.0);
  EXPECT_EQ(ran, (std::vector<std::string>{"B-peer2", "B-plain"}));
}

TEST_F(VirtualRunLoop, ZeroDelayRunsOnALaterTurnNotAtOnce) {
  int target = 0;
  bool ran = false;
  keep(loop.performAfterDelay(0, &target, [&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(loop.runOnce());
  EXPECT_TRUE(ran);
  EXPECT_NEAR(elapsed(), 0.0, 1e-12);
}

TEST_F(VirtualRunLoop, InvalidationFromTheCallbackStopsTheTimerAndReleasesWhatItHeld) {
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  int count = 0;
  // Moving held into the callback leaves the callback as its only owner. The weak pointer
  // therefore expires only when the callback itself is destroyed, even though the timer object is
  // still referenced here.
  auto timer = keep(Timer::schedule(0.01, true, [&count, held = std::move(held)](Timer& t) {
    if (++count == 3) t.invalidate();
  }));
  loop.runFor(1.0);
  EXPECT_EQ(count, 3);
  EXPECT_FALSE(timer->isValid());
  EXPECT_TRUE(watch.expired());

  // A one-shot timer lets go of its callback once it has fired.
  auto once = std::make_shared<int>(1);
  std::weak_ptr<int> watchOnce = once;
  keep(Timer::schedule(0.1, false, [once = std::move(once)](Timer&) {}));
  loop.runFor(0.2);
  EXPECT_TRUE(watchOnce.expired());
}

TEST_F(VirtualRunLoop, FireAndSetFireDate) {
  int oneShot = 0, repeating = 0;
  auto single = keep(Timer::schedule(5.0, false, [&](Timer&) { ++oneShot; }));
  auto tick = keep(Timer::schedule(1.0, true, [&](Timer&) { ++repeating; }));

  single->fire();  // fires now and is spent
  EXPECT_EQ(oneShot, 1);
  EXPECT_FALSE(single->isValid());
  tick->fire();  // fires now; the schedule stays
  EXPECT_EQ(repeating, 1);
  EXPECT_TRUE(tick->isValid());

  // Moving the date earlier is honoured at once; the grid follows the new date.
  tick->setFireDate(plat::hostTimeSeconds() + 0.25);
  // Runs to 0.3, past the new date of 0.25. The next run ends at 1.3 and so takes in just the tick
  // at 1.25.
  loop.runFor(0.3);
  EXPECT_EQ(repeating, 2);
  loop.runFor(1.0);  // next at 1.25
  EXPECT_EQ(repeating, 3);
  EXPECT_EQ(oneShot, 1);
}

TEST_F(VirtualRunLoop, RepeatingIntervalHasAFloor) {
  auto timer = keep(Timer::create(0, true, [](Timer&) {}));
  EXPECT_DOUBLE_EQ(timer->timeInterval(), 0.0001);
  int count = 0;
  // A negative interval is raised to the same floor, so a span of 0.01 holds 0.01 / 0.0001 = 100
  // ticks.
  keep(Timer::schedule(-1, true, [&](Timer&) { ++count; }));
  loop.runFor(0.01);
  EXPECT_EQ(count, 100);
}

TEST_F(VirtualRunLoop, StopEndsTheInnermostRun) {
  keep(Timer::schedule(0.5, false, [&](Timer&) { loop.stop(); }));
  EXPECT_TRUE(loop.runFor(10.0));
  EXPECT_NEAR(elapsed(), 0.5, 1e-9);

  keep(Timer::schedule(2.0, false, [&](Timer&) { loop.stop(); }));
  // run() takes no time limit, so the timer above is what brings it back, at 0.5 + 2.0 = 2.5.
  loop.run();
  EXPECT_NEAR(elapsed(), 2.5, 1e-9);

  // A stop with no run in progress is not remembered for the next run.
  loop.stop();
  EXPECT_FALSE(loop.runFor(0.1));
}

TEST_F(VirtualRunLoop, PostedBlocksRunInOrderAndNestedPostsWaitForTheNextTurn) {
  std::vector<int> order;
  loop.post([&] {
    order.push_back(1);
    // Posted while the first turn is under way, so it runs after block 2 and only in the second
    // runOnce.
    loop.post([&] { order.push_back(3); });
  });
  loop.post([&] { order.push_back(2); });
  EXPECT_TRUE(loop.runOnce());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(loop.runOnce());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(loop.runOnce(0.5));  // nothing left: the timeout passes in virtual time
  EXPECT_NEAR(elapsed(), 0.5, 1e-9);
}

TEST_F(VirtualRunLoop, TimerBelongsToOneLoop) {
  RunLoop other;
  int count = 0;
  auto timer = keep(Timer::create(0.1, false, [&](Timer&) { ++count; }));
  loop.addTimer(timer);
  other.addTimer(timer);  // ignored
  loop.addTimer(timer);   // not added twice
  loop.runFor(1.0);
  EXPECT_EQ(count, 1);
  loop.addTimer(timer);  // spent: ignored
  loop.runFor(1.0);
  EXPECT_EQ(count, 1);
}

}  // namespace
