#include "MusicOutputInterrupt.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ZelvoInterrupt.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a streamed output may take to stop and close after a request,
// then how long the program may take to say its line and end.
constexpr std::chrono::seconds kStopGrace{2};
constexpr std::chrono::seconds kAfterCloseGrace{1};
// A file written whole is written in one go; this only bounds a hang.
constexpr std::chrono::seconds kWholeFileGrace{30};

// Release by the signals' thread, acquire by the command's checks.
std::atomic<bool> gStop{false};

// The output being written. Guarded by its mutex; `closed` is signalled.
struct Output {
  std::mutex mutex;
  std::condition_variable closedChanged;
  std::string path;  // empty: no command writes a file
  bool streamed = false;
  bool closed = false;
};
Output& output() {
  static Output* const shared = new Output;  // read by a thread that outlives main
  return *shared;
}

// The line about a removed output, unless standard error cannot take it soon.
void say(const std::string& line) {
  pollfd ready{STDERR_FILENO, POLLOUT, 0};
  if (poll(&ready, 1, 100) != 1 || (ready.revents & POLLOUT) == 0) return;
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());  // one write
}

// The program ends by `signal`; a streamed output not closed by now holds a
// header that says nothing of its sound, and is removed.
[[noreturn]] void endNow(int signal) {
  std::string line;
  {
    Output& o = output();
    std::lock_guard lock(o.mutex);
    if (o.streamed && !o.closed && ::unlink(o.path.c_str()) == 0)
      line = "zelvo-music: interrupted; the unfinished " + o.path + " was removed\n";
  }
  if (!line.empty()) say(line);
  endByInterrupt(signal);
}

bool takeRequest(int signal) {
  Output& o = output();
  bool streamed = false;
  {
    std::lock_guard lock(o.mutex);
    if (o.path.empty()) return false;  // nothing is written: the program ends at once
    streamed = o.streamed;
  }
  if (gStop.exchange(true, std::memory_order_acq_rel)) endNow(signal);  // a second request
  std::thread([signal, streamed] {
    Output& o = output();
    std::unique_lock lock(o.mutex);
    const bool closed =
        o.closedChanged.wait_for(lock, streamed ? kStopGrace : kWholeFileGrace, [&] { return o.closed; });
    lock.unlock();
    // Closed in time: the command says its line and the program ends by
    // itself; this only bounds that.
    if (closed) std::this_thread::sleep_for(kAfterCloseGrace);
    endNow(signal);
  }).detach();
  return true;
}

}  // namespace

void watchOutputInterrupts() { onInterruptBeforeRun(takeRequest); }

void outputStarted(const std::string& path, bool streamed) {
  Output& o = output();
  std::lock_guard lock(o.mutex);
  o.path = path;
  o.streamed = streamed;
  o.closed = false;
}

void outputClosed() {
  Output& o = output();
  {
    std::lock_guard lock(o.mutex);
    o.closed = true;
  }
  o.closedChanged.notify_all();
}

bool outputInterrupted() { return gStop.load(std::memory_order_acquire); }
