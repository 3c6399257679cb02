#pragma once
// Stops another thread of this process so that its registers can be read
// and its stack walked, then lets it go on.
//
// Linux offers no way to read a running thread's registers from inside its
// own process, so the thread is asked: a reserved real-time signal is sent
// to it with tgkill; its handler copies the interrupted context into a slot
// prepared beforehand, says so, and waits on a futex until released. A
// thread that does not answer in time (it blocks the signal, or is stuck in
// the kernel) is unreadable. The crash log writer stops every other thread
// this way while it writes.
//
// prepare() installs the handler and must run before any crash; stop() and
// resume() are async-signal-safe and allocate nothing.

#include <sys/types.h>

#include <cstdint>

#include "crash_reporter/RPCrashThreadState.h"

namespace rpcrash {

class ThreadStopper {
 public:
  // Threads that may be stopped at once.
  static constexpr int kSlots = 64;

  // The reserved signal.
  static int signalNumber() noexcept;
  // Installs the signal's handler; false (errno set) when refused.
  static bool prepare() noexcept;

  // Stops thread `tid` and fills `state` from its interrupted context: kOK;
  // kInternal when it does not answer within `timeoutMilliseconds` (or
  // cannot be signalled); kNoMemory when every slot is taken. A stopped
  // thread stays stopped until resume().
  static int stop(pid_t tid, ThreadState* state, int timeoutMilliseconds) noexcept;
  // Lets a stopped thread go on; nothing happens for a thread not stopped.
  static void resume(pid_t tid) noexcept;
};

}  // namespace rpcrash
