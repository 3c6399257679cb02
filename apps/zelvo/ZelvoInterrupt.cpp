#include "ZelvoInterrupt.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "audio/SoundLibraryOutput.h"
#include "foundation/RunLoop.h"

namespace {

using Clock = std::chrono::steady_clock;

// Release by the thread that sets them, acquire by the readers: the run
// that sees gRunning has made its loop; the signal is read after the loop ends.
std::atomic<bool> gRunning{false};
std::atomic<int> gSignal{0};
std::atomic<void (*)()> gGiveUp{nullptr};
std::atomic<bool (*)(int)> gBeforeRun{nullptr};
// Set by the window's watch: a close that the held main thread cannot read.
std::atomic<bool> gClosed{false};

// How long an interrupted run may take to begin its end, and then how much
// longer the end may take: the program is gone two of them after the request.
constexpr std::chrono::seconds kEndGrace{1};
// How long the line about a cut take may wait for a standard error that
// nobody reads (a full pipe): the end does not wait on it.
constexpr int kSayMilliseconds = 100;

// The end's watch: guarded by its mutex.
struct EndWatch {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Clock::time_point> requested;  // the first request during the run
  bool ending = false;                          // the run's end has begun
  int status = 0;                               // the run's own, from endStarted
  std::string cutTake;                          // the take a watch's end would cut

  // When the watch ends the program, once a request came.
  Clock::time_point deadline() const { return *requested + (ending ? 2 * kEndGrace : kEndGrace); }
};
EndWatch& endWatch() {
  static EndWatch* const watch = new EndWatch;  // read by a thread that outlives main
  return *watch;
}

// The requests that end a run: a hang-up (a closed terminal, a lost
// session), Ctrl-C and a termination request, in the kernel's order.
constexpr int kRequests[] = {SIGHUP, SIGINT, SIGTERM};

// The requests the program takes: those of kRequests it was not started
// ignoring (nohup, `trap '' HUP`, a script's background job, which ignores
// Ctrl-C). An ignored one is left out, and so left ignored: blocked and
// waited for, it would be taken all the same. Read once, before any of
// them is blocked.
const sigset_t& interruptSignals() {
  static const sigset_t set = [] {
    sigset_t taken;
    sigemptyset(&taken);
    for (const int signal : kRequests) {
      struct sigaction action {};
      if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
      sigaddset(&taken, signal);
    }
    return taken;
  }();
  return set;
}

// Whether `signal`, after `first` (0 when none came before), asks for the
// program's end at once. A hang-up never does: a closing terminal sends
// its job two within a millisecond, and either asks what the first
// request asked. A second Ctrl-C or termination request does.
bool asksAgain(int first, int signal) { return first != 0 && signal != SIGHUP; }

// The request waiting in the pending set (of the process, or of the calling
// thread), the lowest-numbered first as the kernel hands them out; 0 when
// none waits.
int pendingRequest() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  for (const int signal : kRequests)
    if (sigismember(&interruptSignals(), signal) == 1 && sigismember(&pending, signal) == 1) return signal;
  return 0;
}

// Records `signal` in gSignal unless a request came before; answers that
// one (0 when `signal` is the first).
int record(int signal) {
  int first = 0;
  gSignal.compare_exchange_strong(first, signal, std::memory_order_acq_rel);
  return first;
}

// Waits for the next request and records it in gSignal (the first of all)
// before taking it from the pending set: whoever asks in between
// (interruptSignal) finds it in one or the other, never in neither.
// Answers the request (0 when none could be read); *first is the request
// recorded before it, 0 when it is the first.
int nextRequest(int requests, const sigset_t& set, int* first) {
  int signal = 0;
  if (requests < 0) {
    // No descriptor for the requests: taken, then recorded.
    if (sigwait(&set, &signal) != 0) return 0;
    *first = record(signal);
    return signal;
  }
  pollfd ready{requests, POLLIN, 0};
  if (poll(&ready, 1, -1) != 1) return 0;
  signal = pendingRequest();
  if (signal != 0) *first = record(signal);
  signalfd_siginfo taken{};
  const bool read = ::read(requests, &taken, sizeof taken) == static_cast<ssize_t>(sizeof taken);
  if (signal == 0 && read) {
    // Readable without a pending request of ours to name: the one taken.
    signal = static_cast<int>(taken.ssi_signo);
    *first = record(signal);
  }
  return signal;
}

// Says `line` on standard error unless it cannot take it soon.
void sayWithoutWaiting(const std::string& line) {
  pollfd ready{STDERR_FILENO, POLLOUT, 0};
  if (poll(&ready, 1, kSayMilliseconds) != 1 || (ready.revents & POLLOUT) == 0) return;
  // Short enough to go in one write.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

// Ends an interrupted program that has not ended in time. The request
// starts it, so a main thread held busy (a window's backlog, a write to a
// full pipe, a stop that waits on a lost sound server) cannot keep the
// program alive; a run that answers in time still ends its own way: the
// line finished, its snapshot and its files written.
void watchTheEnd() {
  EndWatch& watch = endWatch();
  std::unique_lock lock(watch.mutex);
  watch.changed.wait(lock, [&] { return watch.requested.has_value(); });
  for (;;) {
    const Clock::time_point deadline = watch.deadline();
    if (watch.changed.wait_until(lock, deadline) == std::cv_status::timeout && deadline == watch.deadline()) break;
  }
  const int status = watch.status;
  const std::string cutTake = watch.cutTake;
  lock.unlock();
  const int signal = gSignal.load(std::memory_order_acquire);
  if (!cutTake.empty()) {
    sayWithoutWaiting("zelvo: " + cutTake + ": the recording was cut short by the " +
                      (signal != 0 ? "interrupt" : "window's close") + "\n");
  }
  if (status != 0 || signal == 0) {
    plat::releaseSoundLibraryOutput();
    // A close ends the run as a close does, with the run's status.
    std::_Exit(status);
  }
  endByInterrupt(signal);
}

}  // namespace

void watchInterrupts() {
  const sigset_t& set = interruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([&set] {
    const int requests = signalfd(-1, &set, SFD_CLOEXEC);
    for (;;) {
      int first = 0;
      const int signal = nextRequest(requests, set, &first);
      if (signal == 0) continue;
      if (first != 0 && !asksAgain(first, signal)) continue;  // what was asked is under way
      if (!gRunning.load(std::memory_order_acquire)) {
        bool (*take)(int) = gBeforeRun.load(std::memory_order_acquire);
        if (take && take(signal)) continue;  // whoever took it ends the program
        endByInterrupt(signal);
      }
      if (first != 0) endByInterrupt(signal);
      {
        // First, so that nothing below can hold the end back.
        EndWatch& watch = endWatch();
        std::lock_guard lock(watch.mutex);
        watch.requested = Clock::now();
        watch.changed.notify_all();
      }
      if (void (*giveUp)() = gGiveUp.load(std::memory_order_acquire)) giveUp();
      // Posted rather than called: a stop with no run in progress would be
      // lost, a posted one stops the next run.
      plat::RunLoop::main().post([] { plat::RunLoop::main().stop(); });
    }
  }).detach();
  std::thread(watchTheEnd).detach();
}

void closeWhileHeld() {
  if (gClosed.exchange(true, std::memory_order_acq_rel)) return;
  {
    EndWatch& watch = endWatch();
    std::lock_guard lock(watch.mutex);
    if (!watch.requested) watch.requested = Clock::now();
    watch.changed.notify_all();
  }
  if (void (*giveUp)() = gGiveUp.load(std::memory_order_acquire)) giveUp();
  plat::RunLoop::main().post([] { plat::RunLoop::main().stop(); });
}

void onInterrupt(void (*giveUp)()) { gGiveUp.store(giveUp, std::memory_order_release); }

void onInterruptBeforeRun(bool (*take)(int signal)) { gBeforeRun.store(take, std::memory_order_release); }

void runStarted() { gRunning.store(true, std::memory_order_release); }

void runEnding() {
  EndWatch& watch = endWatch();
  std::lock_guard lock(watch.mutex);
  watch.ending = true;
  watch.changed.notify_all();
}

void endStarted(int status) {
  EndWatch& watch = endWatch();
  std::lock_guard lock(watch.mutex);
  watch.status = status;
  watch.ending = true;
  watch.changed.notify_all();
}

void recordingStarted(const std::string& path) {
  EndWatch& watch = endWatch();
  std::lock_guard lock(watch.mutex);
  watch.cutTake = path;
}

void recordingFinished() {
  EndWatch& watch = endWatch();
  std::lock_guard lock(watch.mutex);
  watch.cutTake.clear();
}

int interruptSignal() {
  if (const int signal = gSignal.load(std::memory_order_acquire); signal != 0) return signal;
  // Blocked in every thread, a request waits in the process's pending set
  // until the signals' thread takes it, which records it first.
  return pendingRequest();
}

void endByInterrupt(int signal) {
  // What reached standard error goes out before the signal ends the process.
  plat::releaseSoundLibraryOutput();
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  std::_Exit(128 + signal);  // not reached: the default action ends the process
}
