#pragma once
// What a shell leaves a program it starts in the foreground, whatever the
// test runner left this process (nohup leaves hang-ups ignored, a script's
// background job Ctrl-C): the requests (SIGHUP, SIGINT, SIGTERM) at their
// default action and no signal blocked. Header only, for the benchmarks'
// launcher too. Every program a test starts is started so.

#include <signal.h>
#include <spawn.h>

namespace testsupport {

inline constexpr int kShellDefaultSignals[] = {SIGHUP, SIGINT, SIGTERM};

// Sets them on `attributes` for posix_spawn, with the flags it needs.
inline void setShellSignals(posix_spawnattr_t& attributes) {
  sigset_t requests, none;
  sigemptyset(&requests);
  for (const int signal : kShellDefaultSignals) sigaddset(&requests, signal);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &requests);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = 0;
  posix_spawnattr_getflags(&attributes, &flags);
  posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
}

// Sets them in a forked child before its exec (async-signal-safe).
inline void setShellSignalsInChild() {
  for (const int signal : kShellDefaultSignals) ::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace testsupport
