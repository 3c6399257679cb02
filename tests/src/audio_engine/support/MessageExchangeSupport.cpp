/*
 * Runs a background thread that repeats a render callback and then a drain of the message
 * exchange, pausing between passes, until the destructor stops and joins it.
 */
#include "MessageExchangeSupport.h"

#include <chrono>

namespace test {

TestAudioThread::TestAudioThread(AGAudioControllerMessageExchange& exchange, double period,
                                 std::function<void()> render)
    : exchange_(exchange), render_(std::move(render)) {
  thread_ = std::thread([this, period] {
    while (!stop_.load()) {
      if (!stalled_.load()) {
        if (render_) render_();
        exchange_.processPendingMessagesOnRealtimeThread();
        cycles_.fetch_add(1);
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(period));
    }
  });
}

TestAudioThread::~TestAudioThread() {
  // Set before the join, since the loop ends only once it sees this flag.
  stop_.store(true);
  thread_.join();
}

}  // namespace test
