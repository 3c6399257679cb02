#pragma once
// The crash reporter's signal capture. One process-wide trampoline receives
// every registered signal on an alternate signal stack and runs a chain of
// callbacks. Each registration also appends a pass-through entry that hands
// the signal on to the handler that was installed before, so the chain ends
// with one pass-through entry per registration. Callbacks are prepended: the
// most recently registered runs first, and the chain is one list for all
// signals, so a callback registered for several signals is listed once.
//
// The alternate stack is set with sigaltstack, which holds for the calling
// thread only: it serves the thread that registers (the start-up thread).
// Signals taken on other threads run the chain on their own stacks.

#include <csignal>

#include "foundation/Error.h"

// The rest of the chain after the current entry; calling it forwards the
// signal to the next callback.
struct rpcrash_signal_next {
  bool (*function)(int signo, siginfo_t* info, void* uap, const void* context);
  const void* context;
};

// A callback of the chain. Answers true when it handled the signal; it may
// forward with rpcrash_signal_forward(next, ...). Runs inside the signal
// handler: async-signal-safe code only.
using rpcrash_signal_callback = bool (*)(int signo, siginfo_t* info, void* uap, void* context,
                                         const rpcrash_signal_next* next);

// Forwards to the next callback; false when there is none.
bool rpcrash_signal_forward(const rpcrash_signal_next* next, int signo, siginfo_t* info, void* uap);

// The function installed for every registered signal.
extern "C" void rpcrash_signal_handler(int signo, siginfo_t* info, void* uap);

class ZephraRPCrashSignalHandler {
 public:
  // Bytes of the alternate signal stack (never fewer than the system's
  // minimum).
  static constexpr size_t kAlternateStackSize = 65536;

  static ZephraRPCrashSignalHandler& sharedHandler();

  // Installs the trampoline for `signo` (once per signal; the action found
  // is kept for the pass-through) and appends a pass-through entry. False
  // with a RPCrashReporterErrorOperatingSystem error holding the POSIX error
  // when the stack or the action is refused.
  bool registerHandlerWithSignal(int signo, plat::Error* error);
  // The above, then prepends {callback, context} to the chain unless the
  // chain already holds that pair.
  bool registerHandlerForSignal(int signo, rpcrash_signal_callback callback, void* context, plat::Error* error);

  // Empties the previous actions and the chain; the installed actions stay.
  static void resetHandlers();

  ZephraRPCrashSignalHandler(const ZephraRPCrashSignalHandler&) = delete;
  ZephraRPCrashSignalHandler& operator=(const ZephraRPCrashSignalHandler&) = delete;

 private:
  ZephraRPCrashSignalHandler();
  // Mapped, not allocated: a sanitizer runtime unmaps a thread's alternate
  // stack when the thread ends, and the heap must not see that. Never freed.
  stack_t stack_{};
};
