#pragma once
// The store locks of both analytics clients, waited for in short slices.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "sys/FileLock.h"

namespace analytics {

// plat::FileLock::within(lockPath, bound, ...), except that a wait under
// way gives up (tries once more, then answers as a held lock does) as soon
// as `endBegan` is set: a wait that began before the run's end began must
// not spend the end's bound for the reports' answers, nor keep the answers
// queued behind it from being applied before the process goes.
std::optional<plat::FileLock> storeLockWithin(const std::string& lockPath, std::chrono::milliseconds bound,
                                              const std::atomic<bool>& endBegan, std::string* reason = nullptr,
                                              bool* heldElsewhere = nullptr);

}  // namespace analytics
