/*
 * Takes over fatal signals for the process and passes each one along a single list of callbacks
 * until one reports it handled. Registration installs the trampoline, saves the action it
 * replaces, and puts the callback ahead of the pass-through entries. When a signal arrives, the
 * trampoline walks the list, and the pass-through entries at its tail look up the saved action for
 * that signal. If the whole walk answers false, the default action is restored and the signal
 * raised again. Registration is serialised by a mutex, while the signal path relies on the lists'
 * reading marks instead.
 */
#include "crash_reporter/ZephraRPCrashSignalHandler.h"

#include <errno.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crash_reporter/RPCrashAsyncList.h"
#include "crash_reporter/RPCrashReporterError.h"
#include "crash_reporter/internal/RPCrashSignalChainState.h"

namespace {

// Holds no signal number, so a callback runs for every signal the trampoline receives and must
// check signo itself if it cares.
struct CallbackRecord {
  rpcrash_signal_callback callback;
  void* context;
};

// Looked up by signo; registration keeps at most one record per signal.
struct PreviousAction {
  int signo;
  struct sigaction action;
};

using CallbackList = rpcrash::AsyncList<CallbackRecord>;
using ActionList = rpcrash::AsyncList<PreviousAction>;

// Constant-initialised, so that they are usable before any dynamic
// initialiser runs; destroyed at exit by the initialiser below.
constinit CallbackList gCallbacks;
constinit ActionList gPreviousActions;
// Taken by registration only. The signal path must not lock it, because the interrupted thread may
// already hold it.
pthread_mutex_t gRegistrationLock = PTHREAD_MUTEX_INITIALIZER;

bool passThrough(int signo, siginfo_t* info, void* uap, void* context, const rpcrash_signal_next* next);
const CallbackRecord kPassThrough = {passThrough, nullptr};

void destroyLists() {
  gPreviousActions.destroy();
  gCallbacks.destroy();
}

// The program's static initialiser: the lists start empty, and their nodes
// are released at exit, the previous actions first.
struct ListLifetime {
  ListLifetime() { std::atexit(destroyLists); }
};
const ListLifetime gListLifetime;

// Runs the chain from the entry after `current` (the first when none).
bool runChain(int signo, siginfo_t* info, void* uap, const void* current) {
  // The mark is held across the callback, and a forward re-enters here and adds its own, so marks
  // nest as deep as the chain has been followed. Each path out has to drop exactly one.
  gCallbacks.markReading();
  const auto* entry = static_cast<const CallbackList::Node*>(current);
  const CallbackList::Node* target = entry != nullptr ? CallbackList::next(entry) : gCallbacks.first();
  if (target == nullptr) {
    gCallbacks.unmarkReading();
    return false;
  }
  // The current node serves as the context, so forwarding calls runChain again and resumes just
  // after it. This struct lives in this stack frame: a callback may use it only until it returns.
  rpcrash_signal_next next = {runChain, target};
  const bool hasNext = CallbackList::next(target) != nullptr;
  const CallbackRecord record = target->value();
  const bool handled = record.callback(signo, info, uap, record.context, hasNext ? &next : nullptr);
  gCallbacks.unmarkReading();
  return handled;
}

// Forwards first and consults the saved actions only if nothing later handled the signal. With
// three pass-through entries, the last one does the first lookup; if it calls the earlier handler,
// true travels back through the other two and the handler is not called twice.
bool passThrough(int signo, siginfo_t* info, void* uap, void*, const rpcrash_signal_next* next) {
  if (next != nullptr && rpcrash_signal_forward(next, signo, info, uap)) return true;
  rpcrash::AsyncReadGuard guard(gPreviousActions);
  for (auto* node = gPreviousActions.first(); node != nullptr; node = ActionList::next(node)) {
    const PreviousAction previous = node->value();
    if (previous.signo != signo) continue;
    // The flag tells which handler form was stored, so it must be tested before either one is
    // called.
    if ((previous.action.sa_flags & SA_SIGINFO) != 0) {
      previous.action.sa_sigaction(signo, info, uap);
      return true;
    }
    // SIG_IGN and SIG_DFL are markers, not functions to call. Ignored counts as handled, while
    // default answers false so that the trampoline ends the process.
    if (previous.action.sa_handler == SIG_IGN) return true;
    if (previous.action.sa_handler == SIG_DFL) return false;
    previous.action.sa_handler(signo);
    return true;
  }
  return false;
}

}  // namespace

bool rpcrash_signal_forward(const rpcrash_signal_next* next, int signo, siginfo_t* info, void* uap) {
  if (next == nullptr) return false;
  return next->function(signo, info, uap, next->context);
}

extern "C" void rpcrash_signal_handler(int signo, siginfo_t* info, void* uap) {
  // The interrupted code may be about to read errno, so the chain's changes to it must not show
  // after the return.
  const int savedErrno = errno;
  if (!runChain(signo, info, uap, nullptr)) {
    // Nobody handled it: end the process by the signal. With the trampoline
    // still installed, raising again would only come back here for ever, so
    // the default action goes back first. The raised signal stays pending
    // until this handler returns; a fault instead faults again on return.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signo, &fallback, nullptr);
    raise(signo);
  }
  errno = savedErrno;
}

ZephraRPCrashSignalHandler::ZephraRPCrashSignalHandler() {
  const long minimum = sysconf(_SC_SIGSTKSZ);
  // sysconf may answer -1, which counts as 0 here. A minimum of 8192 gives 65536 bytes, and one of
  // 100000 gives 100000.
  const size_t size = std::max<size_t>(kAlternateStackSize, minimum > 0 ? static_cast<size_t>(minimum) : 0);
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // On failure ss_sp stays null, which registration later reports as ENOMEM.
  if (base != MAP_FAILED) {
    stack_.ss_sp = base;
    stack_.ss_size = size;
    stack_.ss_flags = 0;
  }
}

ZephraRPCrashSignalHandler& ZephraRPCrashSignalHandler::sharedHandler() {
  static ZephraRPCrashSignalHandler* const handler = new ZephraRPCrashSignalHandler;
  return *handler;
}

bool ZephraRPCrashSignalHandler::registerHandlerWithSignal(int signo, plat::Error* error) {
  pthread_mutex_lock(&gRegistrationLock);
  struct Unlock {
    ~Unlock() { pthread_mutex_unlock(&gRegistrationLock); }
  } unlock;

  if (stack_.ss_sp == nullptr || sigaltstack(&stack_, nullptr) != 0) {
    const int code = stack_.ss_sp == nullptr ? ENOMEM : errno;
    if (error) *error = RPCrashReporterMakePOSIXError("Could not initialize alternative signal stack", code);
    return false;
  }
  // Appended before the trampoline is installed, so a signal arriving straight afterwards already
  // finds an entry in the chain.
  if (!gCallbacks.append(kPassThrough)) {
    if (error) *error = RPCrashReporterMakePOSIXError("Failed to register signal handler", ENOMEM);
    return false;
  }
  {
    rpcrash::AsyncReadGuard guard(gPreviousActions);
    for (auto* node = gPreviousActions.first(); node != nullptr; node = ActionList::next(node)) {
      // A second sigaction would return the trampoline itself as the previous action, and the
      // pass-through would then call back into it without end.
      if (node->value().signo == signo) return true;
    }
  }
  struct sigaction action = {};
  action.sa_sigaction = rpcrash_signal_handler;
  sigemptyset(&action.sa_mask);
  // Without SA_ONSTACK the kernel would ignore the alternate stack, and an overflowed stack would
  // leave no room to run the handler.
  action.sa_flags = SA_ONSTACK | SA_SIGINFO;
  PreviousAction previous = {signo, {}};
  if (sigaction(signo, &action, &previous.action) != 0) {
    if (error) *error = RPCrashReporterMakePOSIXError("Failed to register signal handler", errno);
    return false;
  }
  if (!gPreviousActions.append(previous)) {
    if (error) *error = RPCrashReporterMakePOSIXError("Failed to register signal handler", ENOMEM);
    return false;
  }
  return true;
}

bool ZephraRPCrashSignalHandler::registerHandlerForSignal(int signo, rpcrash_signal_callback callback, void* context,
                                                          plat::Error* error) {
  // Called before locking, since it takes the same non-recursive mutex and would otherwise
  // deadlock.
  if (!registerHandlerWithSignal(signo, error)) return false;
  // The chain serves every signal: a callback registered for several runs
  // once per signal, not once per registration.
  pthread_mutex_lock(&gRegistrationLock);
  struct Unlock {
    ~Unlock() { pthread_mutex_unlock(&gRegistrationLock); }
  } unlock;
  {
    rpcrash::AsyncReadGuard guard(gCallbacks);
    for (auto* node = gCallbacks.first(); node != nullptr; node = CallbackList::next(node)) {
      // Both parts must match: the same callback with another context gets an entry of its own.
      if (node->value().callback == callback && node->value().context == context) return true;
    }
  }
  if (!gCallbacks.prepend(CallbackRecord{callback, context})) {
    if (error) *error = RPCrashReporterMakePOSIXError("Failed to register signal handler", ENOMEM);
    return false;
  }
  return true;
}

// With the trampoline still installed and the chain empty, a later signal finds no callback and
// gets the default action.
void ZephraRPCrashSignalHandler::resetHandlers() {
  {
    rpcrash::AsyncReadGuard guard(gPreviousActions);
    while (auto* node = gPreviousActions.first()) gPreviousActions.remove(node);
  }
  rpcrash::AsyncReadGuard guard(gCallbacks);
  while (auto* node = gCallbacks.first()) gCallbacks.remove(node);
}

namespace rpcrash {

// Registering one callback for three new signals adds 1 callback, 3 pass-throughs and 3 previous
// actions; repeating one of those signals adds only a pass-through.
SignalChainState signalChainState() {
  SignalChainState state;
  {
    AsyncReadGuard guard(gCallbacks);
    for (auto* node = gCallbacks.first(); node != nullptr; node = CallbackList::next(node)) {
      if (node->value().callback == passThrough) {
        ++state.passThroughs;
      } else {
        ++state.callbacks;
      }
    }
  }
  AsyncReadGuard guard(gPreviousActions);
  for (auto* node = gPreviousActions.first(); node != nullptr; node = ActionList::next(node)) ++state.previousActions;
  return state;
}

}  // namespace rpcrash
