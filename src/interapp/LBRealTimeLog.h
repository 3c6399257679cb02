#pragma once
// Log lines written from real-time threads.
//
// The audio thread, the transmission thread and the Data Bus listener may
// not call the system log (it locks and allocates). They hand their lines
// to this queue instead: a fixed set of slots that several threads fill at
// once without a lock, emptied on the main run loop into DBLog in the order
// the lines were written. When every slot is taken the line is dropped and
// counted; the next drain says how many went missing.

#include <cstddef>
#include <cstdint>

// Any thread, real-time ones included: formats the line (printf format, no
// newline; at most 191 bytes are kept) into a free slot. Never allocates,
// locks or waits. False when the line was dropped.
bool LBRealTimeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Any thread: a failed audio call in the form every audio status line
// takes, "file:line: operation result N XXXXXXXX abcd" (the status signed,
// in hexadecimal and as four characters). False when the line was dropped.
bool LBRealTimeLogStatus(int32_t status, const char* operation, const char* file, int line);

// Main thread (or whichever single thread drains): hands every queued line
// to DBLog, oldest first, then one line counting the lines dropped since the
// last drain, if any. Returns the number of queued lines handed on.
std::size_t LBRealTimeLogDrain();

// Main thread: drains on a repeating timer of the main run loop from now
// on. Calling it again does nothing.
void LBRealTimeLogStartDraining();

// Lines dropped for want of a slot since the program started.
uint64_t LBRealTimeLogDroppedLineCount();
