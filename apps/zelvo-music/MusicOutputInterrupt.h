#pragma once
// Ctrl-C, termination requests and hang-ups while a zelvo-music command
// writes a file. The request is not the end of the program at once: the command
// stops writing where it is, closes the file (a sound file then reads for
// what it holds, its header's sizes true), says so in one line, and the
// program ends as the signal does. A sound file whose writing does not
// stop within two seconds, or that a second Ctrl-C or termination request
// cuts (a hang-up that comes again asks nothing new), is removed and
// that is said instead. A file written whole or not at all (a picture) is
// waited for longer: the program ends once the command has done with it.

#include <string>

// In main(), after watchInterrupts(): requests that come while a command
// writes its file are handed to it.
void watchOutputInterrupts();
// Main thread: the command writes `path` from now on, as a sound file
// written as it plays (`streamed`) or as a file written whole.
void outputStarted(const std::string& path, bool streamed);
// Main thread: the output is closed; what it holds reads.
void outputClosed();
// Whether a request asked the command to stop writing. Any thread.
bool outputInterrupted();
