#pragma once
// Standard error held from the sound libraries for the rest of the process.
//
// PortAudio's ALSA host prints its failed checks ("Expression '…' failed in
// '…', line: N") straight to standard error, with no hook to mute them, and
// a stream whose poll fails prints one each time round its loop: millions
// of lines a second, for as long as the stream is left running. Held,
// descriptor 2 is a pipe that a thread of the process's own reads: every
// other line passes through as it comes, in order; the library's are
// counted, and with `showRepeats` each run of one line is shown once, with
// its count. A line that comes kFailingRepeats times in a row is a stream
// that fails again and again: soundLibraryStreamFailures() counts it, and
// the live back end takes its stream for stopped. A library line written
// between two writes of one line of the program's is held all the same, and
// that line passes whole; programs write each line in one write anyway.

#include <cstddef>
#include <cstdint>

namespace plat {

constexpr std::size_t kFailingRepeats = 200;

// Once per process, from the main thread, before the sound libraries are
// used (later calls do nothing). The process's ends (a return from main,
// exit, quick_exit, and a fatal signal) release the hold by themselves;
// one that ends in another way (_exit, a signal's default action) releases
// it first.
void holdSoundLibraryOutput(bool showRepeats);

// Writes out what reached standard error so far (waiting at most a second
// for the reader) and gives descriptor 2 back, so that what comes later
// goes straight to it; once the library printed at all, the hold stays
// instead (a stream's thread, or one whose poll fails, may print to the
// end). Async-signal-safe; does nothing without a hold.
void releaseSoundLibraryOutput();

// How many runs of kFailingRepeats equal library lines came since the hold
// began. Any thread.
uint64_t soundLibraryStreamFailures();

}  // namespace plat
