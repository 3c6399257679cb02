/*
 * Log lines pass through one handler that filters them in a fixed order: routine lines first, then
 * audio device failures, then the hold. What gets through goes to standard error at once or, while
 * a hold is on, into a list shared by the logging threads under a mutex. A release empties that
 * list and either prints or discards it, so a line filtered out earlier never comes back.
 */
#include "ZelvoLog.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/SystemLog.h"

namespace {

// Relaxed: a line logged around the moment start-up ends may fall either way.
std::atomic<bool> gStarting{true};
// Read without a lock by zelvoLogRelease; the handler carries its own copy.
bool gVerbose = false;  // set before any other thread exists

// Lines held back; any thread may log.
std::mutex gHeldMutex;
// A flag, not a count: holds do not nest, and the first release ends them.
bool gHolding = false;
std::vector<std::string> gHeld;

// Matches the start of the line only, case included: "Peer 3 left" is routine, "Lost Peer 3" is
// not.
bool routine(std::string_view line) {
  static constexpr std::string_view kRoutine[] = {"AGEN: Setting audio session category",
                                                  "AGEN: Audio session initialized",
                                                  "AGEN: Input status updated",
                                                  "AGEN: Engine setup",
                                                  "AGEN: Starting Engine",
                                                  "AGEN: Stopping Engine",
                                                  "AGEN: Changed audio route",
                                                  "Buffer duration",
                                                  "Live stream on ",
                                                  "Zephra: Starting session on Agent Version",
                                                  "Become Old User",
                                                  "Become New Version",
                                                  "Local endpoint is ",
                                                  "Peer ",
                                                  "Saw new peer ",
                                                  "Recognized peer ",
                                                  "Linkbus peer ",
                                                  "Linkbus input ",
                                                  "Connection graph update from ",
                                                  "Connected to Linkbus",
                                                  "Disconnected from Linkbus",
                                                  // the audio library's failed checks while it tries rates
                                                  "PortAudio: "};
  for (std::string_view prefix : kRoutine) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

// The precision bounds the print, since a string_view need not end in a null character.
void writeLine(std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); }

}  // namespace

void installZelvoLog(bool verbose) {
  gVerbose = verbose;
  plat::setSystemLogHandler([verbose](std::string_view line) {
    if (!verbose && routine(line)) return;
    // Dropped even when verbose, and not kept for a later release.
    if (line.starts_with("audio device: ") && gStarting.load(std::memory_order_relaxed)) return;
    // A recording that cannot be read on is said once, as the run ends.
    if (!verbose && line.starts_with("audio device: Cannot read the input file ")) return;
    {
      std::lock_guard lock(gHeldMutex);
      if (gHolding) {
        // Copied, because the view does not own its characters.
        gHeld.emplace_back(line);
        return;
      }
    }
    // Outside the lock, so a slow standard error does not block threads that only need the list.
    writeLine(line);
  });
}

void zelvoStartupDone() { gStarting.store(false, std::memory_order_relaxed); }

void zelvoLogHold() {
  std::lock_guard lock(gHeldMutex);
  gHolding = true;
}

void zelvoLogRelease(bool print) {
  std::vector<std::string> held;
  {
    std::lock_guard lock(gHeldMutex);
    gHolding = false;
    // Taken out under the lock and printed after it: a line logged meanwhile may appear before the
    // held ones.
    held.swap(gHeld);
  }
  if (!print && !gVerbose) return;
  for (const std::string& line : held) writeLine(line);
}
