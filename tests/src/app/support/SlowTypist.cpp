/*
 * Types and clicks from a second thread while the calling thread runs the main loop and times the
 * answer. The worker reports through atomics, and setting `clicked` is its last act, so whoever
 * sees it set also finds the final key time and the result of the keys. The window must outlive
 * the worker, which is joined before its object goes.
 */
#include "SlowTypist.h"

#include <gtest/gtest.h>

#include <chrono>

#include "FakeKeys.h"
#include "FakeMouse.h"
#include "SettingsWindow.h"
#include "sys/HostTime.h"
#include "testsupport/RunLoopWait.h"
#include "ui/UIView.h"

namespace apptest {

SlowTypist::SlowTypist(ShownWindow& s, const std::string& typed, plat::CGPoint back)
    : hands([this, &s, typed, back] {
        bool taken = true;
        for (char c : typed) {
          // The key is typed before the old result is looked at, so one refused key doesn't stop
          // the rest.
          taken = s.keys.type(std::string(1, c)) && taken;
          lastKey = plat::hostTimeSeconds();
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        keysTaken = taken;
        s.mouse.moveTo(s.wx + int(back.x), s.wy + int(back.y));
        s.mouse.press();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s.mouse.release();
        clicked = true;
      }) {}

SlowTypist::~SlowTypist() {
  if (hands.joinable()) hands.join();
}

std::optional<double> secondsFromTheLastKeyToBack(ShownWindow& s, const std::string& typed, plat::UIView& back,
                                                  const std::function<bool()>& wentBack) {
  // Back's middle on the screen, found before the keys come.
  const plat::CGPoint b = back.convertPointToView({back.bounds().midX(), back.bounds().midY()}, nullptr);
  SlowTypist user(s, typed, b);
  const bool answered = testsupport::runMainLoopUntil([&] { return user.clicked && wentBack(); }, 120);
  // Read before the join, so that waiting for the thread adds nothing to the measured time.
  const double seconds = plat::hostTimeSeconds() - user.lastKey;
  user.hands.join();
  EXPECT_TRUE(user.keysTaken) << "a key was not taken by the display";
  EXPECT_TRUE(answered) << "Back never answered";
  if (!user.keysTaken || !answered) return std::nullopt;
  return seconds;
}

}  // namespace apptest
