#pragma once
// What the program does once its command line is read: stores the chosen
// settings, selects the audio back end, performs the start-up of the audio
// pieces (sound-engine settings, audio wiring, tuner), builds the frequency
// map from the user's settings, and then runs the main loop with a 0.1 s
// display tick that prints the tuner's published results.

#include <cstdio>
#include <string>

#include "ZelvoCommandLine.h"

class ZelvoProgram {
 public:
  explicit ZelvoProgram(ZelvoCommandLine commandLine) : line_(std::move(commandLine)) {}

  // The exit status: 0, or 1 after an error written to stderr.
  int run();

 private:
  bool applySettings();
  bool selectBackend();
  bool startAudio();
  void rebuildFrequencyMap();
  void displayTick();
  void runPaced();
  void runLive();
  int fail(const std::string& message);

  ZelvoCommandLine line_;
  double inputStart_ = 0;  // host seconds
  bool published_ = false;
};
