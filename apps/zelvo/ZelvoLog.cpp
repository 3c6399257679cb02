#include "ZelvoLog.h"

#include <atomic>
#include <cstdio>
#include <string_view>

#include "foundation/SystemLog.h"

namespace {

// Relaxed: a line logged around the moment start-up ends may fall either way.
std::atomic<bool> gStarting{true};

bool routine(std::string_view line) {
  static constexpr std::string_view kRoutine[] = {"AGEN: Setting audio session category",
                                                  "AGEN: Audio session initialized",
                                                  "AGEN: Input status updated",
                                                  "AGEN: Engine setup",
                                                  "AGEN: Starting Engine",
                                                  "AGEN: Stopping Engine",
                                                  "AGEN: Changed audio route",
                                                  "Buffer duration"};
  for (std::string_view prefix : kRoutine) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

void installZelvoLog(bool verbose) {
  plat::setSystemLogHandler([verbose](std::string_view line) {
    if (!verbose && routine(line)) return;
    if (line.starts_with("audio device: ") && gStarting.load(std::memory_order_relaxed)) return;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });
}

void zelvoStartupDone() { gStarting.store(false, std::memory_order_relaxed); }
