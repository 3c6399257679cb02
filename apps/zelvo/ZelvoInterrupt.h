#pragma once
// Ctrl-C, termination requests and hang-ups: the one set of requests of
// every program here that writes an output (zelvo, zelvo-music and
// zelvo-render). They are blocked in every thread and awaited by one
// thread of their own, so that the main loop finishes the line it is
// printing before the program stops; a signal handler could not stop the
// loop safely. A request the program was started ignoring (nohup, a
// script's background job) stays ignored. A hang-up is never a second
// request: a closing terminal sends two, and the graces bound the end.

#include <string>

// In main(), before any other thread is made. Until runStarted() a request
// ends the program at once (nothing has been printed yet), unless the
// handler given to onInterruptBeforeRun takes it; during the run a second
// Ctrl-C or termination request always does.
void watchInterrupts();
// A request that comes before runStarted() (the first, or a later one
// other than a hang-up) is handed to `take` on the signals' thread; when it answers true the
// program is not ended here: `take` sees to its end. Set before the
// request can come; it must be safe on that thread.
void onInterruptBeforeRun(bool (*take)(int signal));
// Called on the signals' thread at a request during the run, before the
// main loop is asked to stop: work the program will not wait for any more
// (the network's) is given up there. Set before runStarted(); it must be
// safe on any thread.
void onInterrupt(void (*giveUp)());
// Any thread: the window was closed while the main thread could not read
// it (its watch found the close waiting). Starts the end's watch as a
// request does; a run that cannot end in time then ends with status 0, as
// a close does. Once only.
void closeWhileHeld();
// From now on a request stops the main run loop instead, and starts the
// end's watch: the run has a second from the request to begin its end
// (runEnding), and the program ends two seconds after the request at the
// latest, whatever its main thread is doing: by the signal, or with the
// run's status when endStarted gave one that is not 0, so that a failure
// the run said is not reported as an interrupt.
void runStarted();
// Main thread: the run's loop has returned and its own end begins (its
// snapshot, its take, then the program's services).
void runEnding();
// The run is over and the program's end begins (its services finish and
// store their state); `status` is the run's.
void endStarted(int status);
// Main thread: a take is being written to `path` until recordingFinished().
// A program ended by the watch meanwhile says in one line that the take
// was cut.
void recordingStarted(const std::string& path);
void recordingFinished();
// The signal that asked the run to stop; 0 when none did. A request that
// reached the process counts at once, before the signals' thread took it:
// a run and its sound server ended together (a logout) ends as the
// request, not as a device that stopped on its own.
int interruptSignal();
// Ends the process as the signal does by default, so that the caller sees
// the run was interrupted (a shell reports 128 + the signal, 130 for Ctrl-C).
[[noreturn]] void endByInterrupt(int signal);
