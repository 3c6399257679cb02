/*
 * Stresses one notification center with four posting threads and a fifth that keeps adding and
 * removing observers. Each poster passes the address of its own thread id as the notification's
 * object, which lets the steady observer compare it with the thread it is running on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/NotificationCenter.h"

namespace {

using plat::Notification;
using plat::NotificationCenter;

// Several threads post while another registers and removes: every delivery
// happens on the poster's thread, and the steady observer hears every post.
TEST(NotificationCenterThreads, PostingFromSeveralThreadsWhileObserversComeAndGo) {
  NotificationCenter center;
  constexpr int kPosters = 4;
  constexpr int kPosts = 500;
  std::atomic<int> steadyCount{0};
  std::atomic<bool> wrongThread{false};
  int steady = 0;
  center.addObserver(
      &steady,
      [&](const Notification& n) {
        ++steadyCount;
        if (n.object != nullptr && *static_cast<const std::thread::id*>(n.object) != std::this_thread::get_id()) {
          wrongThread = true;
        }
      },
      "tick");

  std::atomic<bool> done{false};
  // Uses both ways of leaving, by token and by observer address, while posts are in flight.
  std::thread churn([&] {
    int transient = 0;
    while (!done) {
      center.addObserver(
          &transient, [](const Notification&) {}, "tick");
      auto token = center.addObserverForName("", nullptr, [](const Notification&) {});
      center.removeObserver(token);
      center.removeObserver(&transient);
    }
  });
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&] {
      const std::thread::id me = std::this_thread::get_id();
      for (int i = 0; i < kPosts; ++i) center.post("tick", &me);
    });
  }
  // The posters finish before done is set, so the churn lasts through all 2000 posts; joining it
  // then keeps the captured locals alive long enough.
  for (auto& t : posters) t.join();
  done = true;
  churn.join();
  EXPECT_EQ(steadyCount.load(), kPosters * kPosts);
  EXPECT_FALSE(wrongThread);
}

}  // namespace
