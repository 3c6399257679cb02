#include "ZelvoInterrupt.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "foundation/RunLoop.h"

namespace {

// Release by the thread that sets them, acquire by the readers: the run
// that sees gRunning has made its loop; the signal is read after the loop ends.
std::atomic<bool> gRunning{false};
std::atomic<int> gSignal{0};
std::atomic<void (*)()> gGiveUp{nullptr};

// How long an interrupted program's end may take before the signal ends it.
constexpr std::chrono::seconds kEndGrace{1};

// The end's watch: guarded by its mutex.
struct EndWatch {
  std::mutex mutex;
  std::condition_variable changed;
  bool ending = false;
  bool interrupted = false;
  int status = 0;  // the run's own status, set with `ending`
};
EndWatch& endWatch() {
  static EndWatch* const watch = new EndWatch;  // read by a thread that outlives main
  return *watch;
}

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Ends an interrupted program whose end is stuck: the grace runs from
// whichever came last, the request or the end's start, so that the run's
// own handling of the request (the line finished, its files written) is
// never cut short.
void watchTheEnd() {
  EndWatch& watch = endWatch();
  std::unique_lock lock(watch.mutex);
  watch.changed.wait(lock, [&] { return watch.ending && watch.interrupted; });
  const auto deadline = std::chrono::steady_clock::now() + kEndGrace;
  while (watch.changed.wait_until(lock, deadline) != std::cv_status::timeout) {
  }
  const int status = watch.status;
  lock.unlock();
  if (status != 0) std::_Exit(status);
  endByInterrupt(gSignal.load(std::memory_order_acquire));
}

}  // namespace

void watchInterrupts() {
  const sigset_t set = interruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      if (gSignal.exchange(signal, std::memory_order_acq_rel) != 0 || !gRunning.load(std::memory_order_acquire)) {
        endByInterrupt(signal);
      }
      if (void (*giveUp)() = gGiveUp.load(std::memory_order_acquire)) giveUp();
      {
        EndWatch& watch = endWatch();
        std::lock_guard lock(watch.mutex);
        watch.interrupted = true;
        watch.changed.notify_all();
      }
      // Posted rather than called: a stop with no run in progress would be
      // lost, a posted one stops the next run.
      plat::RunLoop::main().post([] { plat::RunLoop::main().stop(); });
    }
  }).detach();
  std::thread(watchTheEnd).detach();
}

void onInterrupt(void (*giveUp)()) { gGiveUp.store(giveUp, std::memory_order_release); }

void runStarted() { gRunning.store(true, std::memory_order_release); }

void endStarted(int status) {
  EndWatch& watch = endWatch();
  std::lock_guard lock(watch.mutex);
  watch.status = status;
  watch.ending = true;
  watch.changed.notify_all();
}

int interruptSignal() { return gSignal.load(std::memory_order_acquire); }

void endByInterrupt(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  std::_Exit(128 + signal);  // not reached: the default action ends the process
}
