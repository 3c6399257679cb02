#pragma once
// Ctrl-C and termination requests. They are blocked in every thread and
// awaited by one thread of their own, so that the main loop finishes the
// line it is printing before the program stops; a signal handler could not
// stop the loop safely.

// In main(), before any other thread is made. Until runStarted() a request
// ends the program at once (nothing has been printed yet); a second request
// always does.
void watchInterrupts();
// From now on a request stops the main run loop instead.
void runStarted();
// The signal that asked the run to stop; 0 when none did.
int interruptSignal();
// Ends the process as the signal does by default, so that the caller sees
// the run was interrupted (a shell reports 128 + the signal, 130 for Ctrl-C).
[[noreturn]] void endByInterrupt(int signal);
