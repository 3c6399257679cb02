#pragma once
// The program's own parts of the start-up that main() runs in order: it
// stores the options as the settings pages would, selects the audio back
// end, checks that the launch started the audio, and then runs the main loop
// with a 0.1 s display tick that prints the tuner's published results (in
// place of the main screen's display loop).

#include <cstdint>
#include <cstdio>
#include <string>

#include "ZelvoCommandLine.h"

class ZelvoProgram {
 public:
  explicit ZelvoProgram(ZelvoCommandLine commandLine) : line_(std::move(commandLine)) {}

  // Each false after an error written to stderr.
  bool storeSettings();
  bool selectBackend();
  bool audioStarted();

  // Runs until the recording ends (or Ctrl-C on the live input); the exit
  // status.
  int run();

 private:
  void displayTick();
  // The cycles that read input.
  uint64_t runPaced();
  void runLive();
  int fail(const std::string& message);

  ZelvoCommandLine line_;
  double inputStart_ = 0;  // host seconds
  bool published_ = false;
};
