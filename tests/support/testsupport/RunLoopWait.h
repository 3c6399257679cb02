#pragma once
// Waiting on state in tests: the main run loop turns until the condition
// holds. The bound only ends a run that went wrong; a passing test never
// waits for it.

#include <chrono>
#include <functional>
#include <thread>

#include "foundation/RunLoop.h"
#include "sys/HostTime.h"

namespace testsupport {

inline bool runMainLoopUntil(const std::function<bool()>& done, double boundSeconds = 60) {
  const double deadline = plat::hostTimeSeconds() + boundSeconds;
  while (!done()) {
    if (plat::hostTimeSeconds() > deadline) return false;
    plat::RunLoop::main().runOnce(0.05);
  }
  return true;
}

// The same against the real clock, for work done on other threads (a
// decoding queue) while the run loop's clock may be a test's virtual one.
inline bool runMainLoopUntilInRealTime(const std::function<bool()>& done, double boundSeconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(boundSeconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    plat::RunLoop::main().runOnce(0.01);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testsupport
