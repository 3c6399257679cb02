#include "analytics/internal/StoreLock.h"

#include <algorithm>

namespace analytics {

namespace {

// How often a wait looks whether the end began.
constexpr std::chrono::milliseconds kSlice{50};

}  // namespace

std::optional<plat::FileLock> storeLockWithin(const std::string& lockPath, std::chrono::milliseconds bound,
                                              const std::atomic<bool>& endBegan, std::string* reason,
                                              bool* heldElsewhere) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // acquire: pairs with the end's release, as the clients' own reads do.
    std::chrono::milliseconds left =
        endBegan.load(std::memory_order_acquire)
            ? std::chrono::milliseconds(0)
            : std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    const std::chrono::milliseconds slice = std::min(left, kSlice);
    bool held = false;
    std::optional<plat::FileLock> lock = plat::FileLock::within(lockPath, slice, reason, &held);
    if (lock || !held || slice == left) {
      if (heldElsewhere != nullptr) *heldElsewhere = held;
      return lock;
    }
  }
}

}  // namespace analytics
