#pragma once
// Ctrl-C and termination requests. They are blocked in every thread and
// awaited by one thread of their own, so that the main loop finishes the
// line it is printing before the program stops; a signal handler could not
// stop the loop safely.

// In main(), before any other thread is made. Until runStarted() a request
// ends the program at once (nothing has been printed yet); a second request
// always does.
void watchInterrupts();
// Called on the signals' thread at a request during the run, before the
// main loop is asked to stop: work the program will not wait for any more
// (the network's) is given up there. Set before runStarted(); it must be
// safe on any thread.
void onInterrupt(void (*giveUp)());
// From now on a request stops the main run loop instead.
void runStarted();
// The run is over and the program's end begins (its services finish and
// store their state). An interrupted program whose end has not finished a
// second after both the request and this call is ended then, whatever its
// end still waits for: by the signal when the run's `status` is 0, else with
// that status, so that a failure the run said is not reported as an interrupt.
void endStarted(int status);
// The signal that asked the run to stop; 0 when none did.
int interruptSignal();
// Ends the process as the signal does by default, so that the caller sees
// the run was interrupted (a shell reports 128 + the signal, 130 for Ctrl-C).
[[noreturn]] void endByInterrupt(int signal);
