#pragma once
// Runs the main run loop until a task completes, bounded by a real-time
// deadline that a passing run never reaches.

#include "plaza/app_links/FTTask.h"

namespace apptest {

bool runMainLoopUntilCompleted(const FTTaskPtr& task, double boundSeconds = 20.0);

}  // namespace apptest
