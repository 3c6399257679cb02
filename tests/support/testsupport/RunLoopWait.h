#pragma once
// Waiting on state in tests: the main run loop turns until the condition
// holds. The bound only ends a run that went wrong; a passing test never
// waits for it.

#include <functional>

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

}  // namespace testsupport
