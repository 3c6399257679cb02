// zelvo: the chromatic tuner on a recording or the live input.
//
// The whole start-up, in order: read the command line, store its options as
// the settings pages would, open the window when a display exists, choose
// the audio back end, let the application delegate launch the program's
// services and main screen, then run the main loop until the recording ends
// (or Ctrl-C on the live input, or the window is closed).

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ZelvoCommandLine.h"
#include "ZelvoLog.h"
#include "ZelvoProgram.h"
#include "app/AppDelegate.h"
#include "sys/HostTime.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto line = ZelvoCommandLine::parse(args, &error);
  if (!line) {
    std::fprintf(stderr, "zelvo: %s\nTry 'zelvo --help'.\n", error.c_str());
    return 2;
  }
  if (line->help) {
    std::fputs(ZelvoCommandLine::usage().c_str(), stdout);
    return 0;
  }
  if (line->input.empty()) {
    // Live, Ctrl-C and termination requests end the run cleanly: they are
    // blocked in every thread made from here on and awaited by one thread.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }

  installZelvoLog(line->verbose);
  ZelvoProgram program(*line);
  if (!program.storeSettings()) return 1;
  const bool shown = program.openWindow();
  // Unseen, a recording runs on the virtual clock from the start, so that
  // every timer made during start-up lies on the same grid each run.
  if (!line->input.empty() && !shown) plat::Clock::useVirtualTime();
  if (!program.selectBackend()) return 1;

  AppDelegate delegate;
  delegate.applicationDidFinishLaunchingWithOptions();
  if (!program.audioStarted()) return 1;
  if (!program.startRecording()) return 1;
  zelvoStartupDone();

  return program.run(delegate.viewControllerPointer());
}
