// zelvo: the chromatic tuner on a recording or the live input.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ZelvoCommandLine.h"
#include "ZelvoProgram.h"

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
  return ZelvoProgram(*line).run();
}
