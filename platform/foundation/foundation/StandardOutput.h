#pragma once
// A command-line program's standard output. When its reader has gone (the
// output piped into `head -1`, which quits after a line), a write there
// fails with EPIPE instead of ending the process by SIGPIPE, and the program
// ends as with any output it could not write: one line saying so, status 1.
//
// Every program of ours calls keepRunningOnClosedOutput() first thing in
// main and ends through finishStandardOutput().

#include <ostream>
#include <string>

namespace plat {

// Before any thread exists: a write to a pipe or socket whose reader has
// gone fails with EPIPE rather than ending the process. SIGPIPE is caught
// and does nothing (not ignored), so the programs this one starts still
// get the default action.
void keepRunningOnClosedOutput();

// Flushes standard output (stdio, and std::cout, which writes through it)
// and answers why some of what was printed did not reach it, or empty when
// all of it did.
std::string standardOutputFailure();

// Whether a write to standard output has failed so far, without flushing:
// a cheap look for a loop that prints as it goes.
bool standardOutputFailed();

// The status a program ends with once it printed what it had: `status`
// when the output was all written, or when the program failed already (its
// own line said why); else 1, after the one line
// "PROGRAM: cannot write the output: REASON" on standard error.
int finishStandardOutput(const char* program, int status);

// Standard error for a program's own lines: each line reaches descriptor 2
// in one write once it ends, so that what another thread writes meanwhile
// (a sound library's failed check) never lands inside it. Flushing writes
// an unended line's start as it is. Lives for the process; any thread.
std::ostream& standardErrorLines();

}  // namespace plat
