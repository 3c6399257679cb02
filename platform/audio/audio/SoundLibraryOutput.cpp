#include "audio/SoundLibraryOutput.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "sys/Thread.h"

namespace plat {
namespace {

// Set once by the hold before the reader and the handlers exist; read by
// them and by the release (a signal handler among them).
int gOriginal = -1;  // the process's standard error
int gPipe = -1;      // the read end of descriptor 2
int gWake = -1;      // tells the reader the hold is released
int gMarker = -1;    // a writers' end of the pipe of its own, not blocking
bool gShowRepeats = false;
// How the hold ended (kHeld: not yet). Acquire and release: the release's
// wait sees what the reader wrote.
constexpr int kHeld = 0, kGivenBack = 1, kKept = 2;
std::atomic<int> gRelease{kHeld};
std::atomic<bool> gDrained{false};
std::atomic<bool> gMarkerRead{false};
// Relaxed: a count, read by whoever watches a stream.
std::atomic<uint64_t> gFailures{0};
// Relaxed: the library's lines held so far, read by the release.
std::atomic<uint64_t> gLibraryLines{0};

// No line for this long (ms): the run of a repeated line is shown, and a
// line that waits for its end and can be no library's passes.
constexpr int kQuiet = 200;

// What the release writes into the pipe when the hold stays, and the reader
// drops once all before it went out.
constexpr std::string_view kMarker = "\x01zelvo: released\x01\n";

// PortAudio's failed checks.
constexpr std::array<std::string_view, 2> kLibraryStarts{"Expression '", "Assertion '"};

bool isLibraryLine(std::string_view line) {
  for (std::string_view start : kLibraryStarts)
    if (line.starts_with(start)) return line.find("' failed in '") != std::string_view::npos;
  return false;
}

// Where a library line that ends `line` begins after the line's start, or
// npos: the stream's thread wrote it (in one write) between two writes of
// a line of the program's own.
std::size_t libraryLineWithin(std::string_view line) {
  for (std::string_view start : kLibraryStarts)
    for (std::size_t at = line.find(start, 1); at != std::string_view::npos; at = line.find(start, at + 1))
      if (isLibraryLine(line.substr(at))) return at;
  return std::string_view::npos;
}

// Whether a line not yet ended may still turn out to be the library's.
bool mayBeLibraryLine(std::string_view partial) {
  for (std::string_view start : kLibraryStarts) {
    const std::size_t n = std::min(start.size(), partial.size());
    if (partial.substr(0, n) == start.substr(0, n)) return true;
  }
  return false;
}

void writeAll(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(gOriginal, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere else to say it
    text.remove_prefix(std::size_t(n));
  }
}

// The reader of descriptor 2: passes the lines through, counts the
// library's, until the hold is released.
class Reader {
 public:
  void run() {
    std::string buffer(1 << 16, '\0');
    for (;;) {
      std::array<pollfd, 2> ready{pollfd{gPipe, POLLIN, 0}, pollfd{gWake, POLLIN, 0}};
      const int polled = poll(ready.data(), ready.size(), kQuiet);
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) {
        quiet();
        continue;
      }
      const bool released = polled < 0 || ready[1].revents != 0;
      // What is there now; after a release, all that is left.
      for (ssize_t n; (n = ::read(gPipe, buffer.data(), buffer.size())) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        take(std::string_view(buffer.data(), std::size_t(n)));
        if (!released) break;
      }
      if (released || (ready[0].revents & (POLLHUP | POLLERR)) != 0) break;
    }
    if (!pending_.empty()) line(pending_);
    showRepeats();
    gDrained.store(true, std::memory_order_release);
  }

 private:
  void take(std::string_view bytes) {
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos;) {
      const std::string_view text = std::string_view(pending_).substr(start, end + 1 - start);
      const std::size_t within = libraryLineWithin(text);
      if (within == std::string_view::npos) {
        line(text);
        start = end + 1;
        continue;
      }
      // The program's line is cut by the library's: the library's is held,
      // and the start of the program's waits for its end.
      library(text.substr(within));
      pending_ = pending_.substr(start, within) + pending_.substr(end + 1);
      start = 0;
    }
    pending_.erase(0, start);
  }

  void line(std::string_view text) {
    if (text == kMarker) {
      if (!passing_) showRepeats();
      gMarkerRead.store(true, std::memory_order_release);
      return;
    }
    // Also after the start of a program's line went out: the rest of that
    // line comes later.
    if (isLibraryLine(text)) {
      library(text);
      return;
    }
    // A line whose start went out ends here: the library's lines held
    // meanwhile are shown after it, never inside it.
    const bool ending = std::exchange(passing_, false);
    if (!ending) showRepeats();
    writeAll(text);
    if (ending) showRepeats();
  }

  void library(std::string_view text) {
    gLibraryLines.fetch_add(1, std::memory_order_relaxed);
    if (repeats_ > 0 && text == repeated_) {
      // A stream that fails again and again.
      if (++repeats_ == kFailingRepeats) gFailures.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (!passing_) showRepeats();
    repeated_ = text;
    repeats_ = 1;
  }

  // The run of one library line, once, with its count.
  void showRepeats() {
    if (repeats_ > 0 && gShowRepeats) {
      std::string shown = repeated_.substr(0, repeated_.find_last_not_of('\n') + 1);
      if (repeats_ > 1) shown += " (" + std::to_string(repeats_) + " times)";
      writeAll(shown + "\n");
    }
    repeats_ = 0;
    repeated_.clear();
  }

  void quiet() {
    // Never inside a line whose start went out.
    if (!passing_) showRepeats();
    if (!pending_.empty() && !mayBeLibraryLine(pending_)) {
      writeAll(pending_);
      pending_.clear();
      passing_ = true;  // its end is the same line's
    }
  }

  std::string pending_;   // the start of a line not yet ended
  std::string repeated_;  // the library's line of the run
  uint64_t repeats_ = 0;
  bool passing_ = false;
};

constexpr std::array<int, 6> kFatalSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};
std::array<struct sigaction, kFatalSignals.size()> gPrevious{};

// Lets a crash report through before the process ends, then hands the
// signal to the action it had before.
void onFatalSignal(int signal, siginfo_t* info, void*) {
  releaseSoundLibraryOutput();
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
    if (kFatalSignals[i] == signal) sigaction(signal, &gPrevious[i], nullptr);
  // A fault comes again on the return; a signal sent is sent again.
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

void releaseAtExit() { releaseSoundLibraryOutput(); }

}  // namespace

void holdSoundLibraryOutput(bool showRepeats) {
  static std::once_flag once;
  std::call_once(once, [showRepeats] {
    std::fflush(stderr);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    const int original = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The writers' end blocks as any standard error does.
    const int flags = fcntl(ends[1], F_GETFL);
    if (original < 0 || wake < 0 || flags < 0 || fcntl(ends[1], F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        dup2(ends[1], STDERR_FILENO) < 0) {
      for (const int fd : {ends[0], ends[1], original, wake})
        if (fd >= 0) close(fd);
      return;
    }
    // A writers' end of its own, not blocking, for the release's marker.
    const int marker = open(("/proc/self/fd/" + std::to_string(ends[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    close(ends[1]);
    gMarker = marker;
    gOriginal = original;
    gPipe = ends[0];
    gWake = wake;
    gShowRepeats = showRepeats;
    std::thread([] {
      setCurrentThreadName("zelvo.stderr");
      Reader().run();
    }).detach();
    std::atexit(releaseAtExit);
    std::at_quick_exit(releaseAtExit);
    struct sigaction action = {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) sigaction(kFatalSignals[i], &action, &gPrevious[i]);
  });
}

void releaseSoundLibraryOutput() {
  if (gOriginal < 0) return;
  // The first release decides how the hold ends: descriptor 2 given back,
  // or, once the library printed, kept: PortAudio can neither stop nor
  // cancel the thread of a stream whose poll fails, which may print to the
  // end, and a stream left to the exit may print on too.
  int way = kHeld;
  const bool printed =
      gFailures.load(std::memory_order_relaxed) != 0 || gLibraryLines.load(std::memory_order_relaxed) != 0;
  const int chosen = !printed || gMarker < 0 ? kGivenBack : kKept;
  if (gRelease.compare_exchange_strong(way, chosen, std::memory_order_acq_rel)) {
    way = chosen;
    if (way == kGivenBack) {
      // From here on this process writes straight to standard error; what
      // the pipe holds goes out through the reader.
      dup2(gOriginal, STDERR_FILENO);
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t told = ::write(gWake, &one, sizeof one);
    }
  }
  // Kept, a marker behind what was written tells when that went out.
  bool marked = way == kGivenBack;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (!marked) marked = ::write(gMarker, kMarker.data(), kMarker.size()) == ssize_t(kMarker.size());
    if (way == kGivenBack ? gDrained.load(std::memory_order_acquire)
                          : marked && gMarkerRead.load(std::memory_order_acquire))
      return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t waited = (now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
    if (waited >= 1000000000LL) return;  // a reader that is stuck
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

uint64_t soundLibraryStreamFailures() { return gFailures.load(std::memory_order_relaxed); }

}  // namespace plat
