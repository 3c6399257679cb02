// The signal chain, exercised in child processes that really take signals.
// Each child sets the earlier action of the signal it tests itself, so the
// sanitizers' own handlers (address sanitizer: SIGSEGV, SIGBUS, SIGFPE) are
// out of the way in the sanitized build.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/ChildProcess.h"
#include "crash_reporter/ZephraRPCrashSignalHandler.h"
#include "crash_reporter/internal/RPCrashSignalChainState.h"

namespace {

// What one handler call observed. The pointers are kept only to be compared after the handler has
// returned; the data behind info is copied out during the call instead.
struct Seen {
  int calls = 0;
  int signo = 0;
  int infoSigno = 0;
  int infoCode = 0;
  const void* info = nullptr;
  const void* uap = nullptr;
  const void* context = nullptr;
  bool onAlternateStack = false;
};
// Only the forked children take signals, so every child starts from zeroed copies of these globals
// and no test needs to reset them.
Seen gPrevious;
Seen gCallback;
int gPlainCalls = 0;

// A null new stack makes sigaltstack a pure query. SS_ONSTACK is set only while the calling thread
// is executing on its alternate stack, so this must be asked from inside the handler; a failed
// query counts as false.
bool onAlternateStack() {
  stack_t current;
  return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_ONSTACK) != 0;
}

// Calls add up while the other fields keep the latest call only. It reads through info, so it may
// run only in handlers that receive a siginfo_t.
void record(Seen* seen, int signo, siginfo_t* info, void* uap, const void* context) {
  ++seen->calls;
  seen->signo = signo;
  seen->infoSigno = info->si_signo;
  seen->infoCode = info->si_code;
  seen->info = info;
  seen->uap = uap;
  seen->context = context;
  seen->onAlternateStack = onAlternateStack();
}

void previousThreeArgument(int signo, siginfo_t* info, void* uap) { record(&gPrevious, signo, info, uap, nullptr); }
void previousPlain(int) { ++gPlainCalls; }

// Records before forwarding, so gCallback is filled even if an earlier action ends the process.
// The result of the forward is passed back as the callback's own answer.
bool forwardingCallback(int signo, siginfo_t* info, void* uap, void* context, const rpcrash_signal_next* next) {
  record(&gCallback, signo, info, uap, context);
  return rpcrash_signal_forward(next, signo, info, uap);
}

// Must not return: the faulting instruction would run again on the exhausted stack. _exit may be
// called in a signal handler, and its code carries the stack check out to the parent.
bool exitingCallback(int, siginfo_t*, void*, void*, const rpcrash_signal_next*) {
  _exit(onAlternateStack() ? 42 : 43);
}

// SIG_DFL and SIG_IGN have this handler type too, so they select this overload.
void setEarlierAction(int signo, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signo, &action, nullptr);
}

// SA_SIGINFO is what makes the kernel pass the information and context arguments; without it the
// three-argument handler could not rely on them.
void setEarlierAction(int signo, void (*action3)(int, siginfo_t*, void*)) {
  struct sigaction action = {};
  action.sa_sigaction = action3;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(signo, &action, nullptr);
}

// Registers the signal without a callback, which the chain state counts as a pass-through.
bool registerPlain(int signo) {
  plat::Error error;
  return ZephraRPCrashSignalHandler::sharedHandler().registerHandlerWithSignal(signo, &error);
}

// WEXITSTATUS means something only after a normal exit, hence the ASSERT first. A failed ASSERT
// leaves this helper, not the calling test.
void expectExit(int status, int code) {
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), code);
}

void expectKilledBy(int status, int signo) {
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), signo);
}

}  // namespace

// The child's exit code names the step that failed: 10 for registration, 11 to 14 for the checks
// after the signal. 0 means that all of them held.
TEST(ZephraRPCrashSignalHandlerTest, ChainRunsOnTheAlternateStackAndReachesAnEarlierThreeArgumentHandler) {
  const int status = statusOfChild([] {
    setEarlierAction(SIGUSR1, previousThreeArgument);
    int marker = 0;
    plat::Error error;
    if (!ZephraRPCrashSignalHandler::sharedHandler().registerHandlerForSignal(SIGUSR1, forwardingCallback, &marker,
                                                                              &error)) {
      return 10;
    }
    // raise returns only after the handler has run on this thread, so the records can be read at
    // once.
    raise(SIGUSR1);
    if (gCallback.calls != 1 || gCallback.context != &marker || !gCallback.onAlternateStack) return 11;
    if (gPrevious.calls != 1 || gPrevious.signo != SIGUSR1) return 12;
    // The earlier handler gets the very information and context the kernel gave.
    if (gPrevious.info != gCallback.info || gPrevious.uap != gCallback.uap || gPrevious.uap == nullptr) return 13;
    // raise directs the signal at the calling thread, which Linux reports as SI_TKILL.
    if (gPrevious.infoSigno != SIGUSR1 || gPrevious.infoCode != SI_TKILL) return 14;
    return 0;
  });
  expectExit(status, 0);
}

TEST(ZephraRPCrashSignalHandlerTest, EarlierDispositionsDecideTheChildsFate) {
  struct Case {
    const char* name;
    int signo;
    void (*earlier)(int);
    bool survives;
  };
  const Case cases[] = {
      {"ignored", SIGUSR2, SIG_IGN, true},
      {"plain handler", SIGUSR2, previousPlain, true},
      {"default", SIGTRAP, SIG_DFL, false},
      {"default", SIGUSR1, SIG_DFL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = statusOfChild([&c] {
      // The earlier action has to be in place before registration, which is when it is saved for
      // the chain.
      setEarlierAction(c.signo, c.earlier);
      if (!registerPlain(c.signo)) return 10;
      raise(c.signo);
      // Only the plain-handler row can count a call; the ignored row passes by simply getting this
      // far.
      if (c.earlier == previousPlain && gPlainCalls != 1) return 11;
      return 0;
    });
    if (c.survives) {
      expectExit(status, 0);
    } else {
      // A child that outlived a default action would exit with 0 and fail here, since that is not
      // a death by signal.
      expectKilledBy(status, c.signo);
    }
  }
}

TEST(ZephraRPCrashSignalHandlerTest, RegisteringASignalTwiceInstallsOnceAndAppendsTwoPassThroughs) {
  const int status = statusOfChild([] {
    setEarlierAction(SIGUSR2, previousThreeArgument);
    if (!registerPlain(SIGUSR2) || !registerPlain(SIGUSR2)) return 10;
    const rpcrash::SignalChainState state = rpcrash::signalChainState();
    // Two registrations of one signal give two pass-throughs but a single saved action.
    if (state.passThroughs != 2 || state.previousActions != 1 || state.callbacks != 0) return 11;
    struct sigaction installed = {};
    // A null new action only reads back what is installed.
    sigaction(SIGUSR2, nullptr, &installed);
    if (installed.sa_sigaction != rpcrash_signal_handler || (installed.sa_flags & SA_ONSTACK) == 0) return 12;
    // Had the second registration saved the trampoline as the earlier action,
    // the earlier handler would never be reached.
    raise(SIGUSR2);
    return gPrevious.calls == 1 ? 0 : 13;
  });
  expectExit(status, 0);
}

TEST(ZephraRPCrashSignalHandlerTest, ACallbackForSeveralSignalsRunsOncePerSignal) {
  const int status = statusOfChild([] {
    setEarlierAction(SIGUSR1, previousThreeArgument);
    setEarlierAction(SIGUSR2, previousThreeArgument);
    int context = 0;
    plat::Error error;
    auto& handler = ZephraRPCrashSignalHandler::sharedHandler();
    for (int signo : {SIGUSR1, SIGUSR2}) {
      if (!handler.registerHandlerForSignal(signo, forwardingCallback, &context, &error)) return 10;
    }
    const rpcrash::SignalChainState state = rpcrash::signalChainState();
    // The same callback with the same context is counted once for both signals, while each signal
    // adds its own pass-through and saved action.
    if (state.callbacks != 1 || state.passThroughs != 2 || state.previousActions != 2) return 11;
    // Forwarding from the callback reaches the earlier handler, not a
    // second copy of the callback.
    raise(SIGUSR2);
    if (gCallback.calls != 1 || gCallback.context != &context) return 12;
    return gPrevious.calls == 1 && gPrevious.signo == SIGUSR2 ? 0 : 13;
  });
  expectExit(status, 0);
}

TEST(ZephraRPCrashSignalHandlerTest, AnEmptiedChainEndsTheProcessByTheSignalAtOnce) {
  const int status = statusOfChild([] {
    // Ignored before: only the (emptied) chain could have kept the child alive.
    setEarlierAction(SIGUSR1, SIG_IGN);
    int marker = 0;
    if (!ZephraRPCrashSignalHandler::sharedHandler().registerHandlerForSignal(SIGUSR1, forwardingCallback, &marker,
                                                                              nullptr)) {
      return 10;
    }
    ZephraRPCrashSignalHandler::resetHandlers();
    const rpcrash::SignalChainState state = rpcrash::signalChainState();
    // One sum covers all three counts: nothing may be left of the registration above.
    if (state.passThroughs + state.callbacks + state.previousActions != 0) return 11;
    raise(SIGUSR1);
    return 12;
  });
  expectKilledBy(status, SIGUSR1);
}

namespace {
// Stays false; since it is volatile, each call must read it and the compiler cannot take the
// recursion for an endless one.
volatile bool gStopRecursion = false;
// Deep enough to overflow any stack; the volatile array keeps each frame.
int recurse(int depth) {
  if (gStopRecursion) return 0;
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  // Adding to the result leaves work after the call, so it is not a tail call that could become a
  // loop using no stack.
  return recurse(depth + 1) + frame[0];
}
}  // namespace

// With the normal stack used up, the kernel has no room there for a handler frame. Without the
// alternate stack the child would die by SIGSEGV; 42 shows that the callback ran, and ran on that
// stack.
TEST(ZephraRPCrashSignalHandlerTest, AStackOverflowIsCaughtOnTheAlternateStack) {
  const int status = statusOfChild([] {
    setEarlierAction(SIGSEGV, SIG_DFL);
    if (!ZephraRPCrashSignalHandler::sharedHandler().registerHandlerForSignal(SIGSEGV, exitingCallback, nullptr,
                                                                              nullptr)) {
      return 10;
    }
    return recurse(0);
  });
  expectExit(status, 42);
}
