#include "ZelvoInterrupt.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "foundation/RunLoop.h"

namespace {

// Release by the thread that sets them, acquire by the readers: the run
// that sees gRunning has made its loop; the signal is read after the loop ends.
std::atomic<bool> gRunning{false};
std::atomic<int> gSignal{0};

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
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
      // Posted rather than called: a stop with no run in progress would be
      // lost, a posted one stops the next run.
      plat::RunLoop::main().post([] { plat::RunLoop::main().stop(); });
    }
  }).detach();
}

void runStarted() { gRunning.store(true, std::memory_order_release); }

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
