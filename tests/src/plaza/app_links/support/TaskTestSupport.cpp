#include "TaskTestSupport.h"

#include <chrono>

#include "foundation/RunLoop.h"

namespace apptest {

bool runMainLoopUntilCompleted(const FTTaskPtr& task, double boundSeconds) {
  // Real time on purpose: the loop may run on the virtual clock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(boundSeconds);
  while (!task->isCompleted()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    plat::RunLoop::main().runOnce(0.01);
  }
  return true;
}

}  // namespace apptest
