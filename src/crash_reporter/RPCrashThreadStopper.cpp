#include "crash_reporter/RPCrashThreadStopper.h"

#include <errno.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

#include "crash_reporter/RPCrashAsyncMemory.h"
#include "crash_reporter/RPCrashAsyncResult.h"

namespace rpcrash {

namespace {

// A slot's phase. A stopper takes a free slot (Free → Requested) and sends
// the signal; the handler moves Requested → Stopped and parks until the
// stopper sets Released, then frees the slot. A stopper that gives up moves
// Requested → Abandoned; a late handler then only frees the slot.
enum Phase : uint32_t { kFree, kRequested, kStopped, kReleased, kAbandoned };

struct Slot {
  std::atomic<pid_t> tid{0};
  // Waited on with futex: the handler waits for Released, the stopper for
  // Stopped.
  std::atomic<uint32_t> phase{kFree};
  // Written by the handler before it publishes Stopped (release), read by
  // the stopper after it sees Stopped (acquire).
  ucontext_t context;
};

Slot gSlots[ThreadStopper::kSlots];

long futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

pid_t currentThreadID() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void freeSlot(Slot& slot) {
  slot.phase.store(kFree, std::memory_order_relaxed);
  slot.tid.store(0, std::memory_order_release);
}

void stopHandler(int, siginfo_t*, void* uap) {
  const int savedErrno = errno;
  const pid_t self = currentThreadID();
  for (Slot& slot : gSlots) {
    if (slot.tid.load(std::memory_order_acquire) != self) continue;
    uint32_t phase = slot.phase.load(std::memory_order_acquire);
    if (phase == kAbandoned) {
      // The stopper gave up on an earlier signal that arrives only now.
      if (slot.phase.compare_exchange_strong(phase, kFree)) slot.tid.store(0, std::memory_order_release);
      continue;
    }
    if (phase != kRequested) continue;
    // Only the stopper reads the copy, and only after it sees Stopped.
    byteCopy(&slot.context, uap, sizeof slot.context);
    if (!slot.phase.compare_exchange_strong(phase, kStopped, std::memory_order_acq_rel)) {
      // Abandoned meanwhile.
      freeSlot(slot);
      break;
    }
    futex(&slot.phase, FUTEX_WAKE_PRIVATE, 1, nullptr);
    while (slot.phase.load(std::memory_order_acquire) == kStopped) {
      futex(&slot.phase, FUTEX_WAIT_PRIVATE, kStopped, nullptr);
    }
    freeSlot(slot);
    break;
  }
  errno = savedErrno;
}

int64_t nowNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A free slot for `tid`, reclaiming slots abandoned by threads that ended.
Slot* takeSlot(pid_t tid) {
  for (Slot& slot : gSlots) {
    pid_t free = 0;
    if (slot.tid.compare_exchange_strong(free, tid, std::memory_order_acq_rel)) return &slot;
  }
  const pid_t pid = getpid();
  for (Slot& slot : gSlots) {
    const pid_t owner = slot.tid.load(std::memory_order_acquire);
    if (owner == 0 || slot.phase.load() != kAbandoned) continue;
    if (syscall(SYS_tgkill, pid, owner, 0) != 0 && errno == ESRCH) {
      uint32_t phase = kAbandoned;
      if (slot.phase.compare_exchange_strong(phase, kRequested)) {
        slot.tid.store(tid, std::memory_order_release);
        return &slot;
      }
    }
  }
  return nullptr;
}

}  // namespace

int ThreadStopper::signalNumber() noexcept { return SIGRTMIN + 4; }

bool ThreadStopper::prepare() noexcept {
  struct sigaction action = {};
  action.sa_sigaction = stopHandler;
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  return sigaction(signalNumber(), &action, nullptr) == 0;
}

int ThreadStopper::stop(pid_t tid, ThreadState* state, int timeoutMilliseconds) noexcept {
  Slot* slot = takeSlot(tid);
  if (slot == nullptr) return kNoMemory;
  slot->phase.store(kRequested, std::memory_order_release);
  if (syscall(SYS_tgkill, getpid(), tid, signalNumber()) != 0) {
    freeSlot(*slot);
    return kInternal;
  }
  const int64_t deadline = nowNanoseconds() + int64_t{timeoutMilliseconds} * 1000000;
  while (slot->phase.load(std::memory_order_acquire) == kRequested) {
    const int64_t left = deadline - nowNanoseconds();
    if (left <= 0) break;
    const timespec wait = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    futex(&slot->phase, FUTEX_WAIT_PRIVATE, kRequested, &wait);
  }
  uint32_t phase = kRequested;
  if (slot->phase.compare_exchange_strong(phase, kAbandoned, std::memory_order_acq_rel)) return kInternal;
  // phase is Stopped: the handler's copy is visible.
  threadStateFromMachineContext(state, &slot->context);
  return kOK;
}

void ThreadStopper::resume(pid_t tid) noexcept {
  for (Slot& slot : gSlots) {
    if (slot.tid.load(std::memory_order_acquire) != tid) continue;
    uint32_t phase = kStopped;
    if (slot.phase.compare_exchange_strong(phase, kReleased, std::memory_order_acq_rel)) {
      futex(&slot.phase, FUTEX_WAKE_PRIVATE, 1, nullptr);
      return;
    }
  }
}

}  // namespace rpcrash
