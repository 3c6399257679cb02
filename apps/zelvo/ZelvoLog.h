#pragma once
// Where the libraries' log lines go while the program runs: the engine's
// routine steps (session category, route, buffer duration, start and stop)
// and the usage analytics' start only with --verbose, everything else always. An audio device failure met
// while starting is held back, since the program reports it itself, labelled
// by what failed; once the audio runs, such failures are shown as they come.

void installZelvoLog(bool verbose);
// Called once the audio runs.
void zelvoStartupDone();

// Holds back the lines logged from now on, around a call whose failure the
// program reports itself with its reason: released with print false (the
// call failed) they are dropped, unless --verbose asks for every line.
void zelvoLogHold();
void zelvoLogRelease(bool print);
