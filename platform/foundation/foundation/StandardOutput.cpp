#include "foundation/StandardOutput.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace plat {

namespace {

void brokenPipe(int) {}

}  // namespace

void keepRunningOnClosedOutput() {
  struct sigaction action {};
  action.sa_handler = brokenPipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &action, nullptr);
}

std::string standardOutputFailure() {
  // std::cout hands its text to stdio as it is written, so stdio holds
  // whatever is still unwritten.
  std::cout.flush();
  errno = 0;
  if (std::fflush(stdout) != 0) return std::strerror(errno);
  if (!standardOutputFailed()) return {};
  // A failure met earlier: stdio dropped what it could not write, and the
  // reason with it. A pipe or socket without a reader still says so.
  pollfd output{STDOUT_FILENO, POLLOUT, 0};
  if (::poll(&output, 1, 0) == 1 && (output.revents & POLLERR) != 0) return std::strerror(EPIPE);
  return "a write failed";
}

bool standardOutputFailed() { return std::ferror(stdout) != 0 || !std::cout; }

int finishStandardOutput(const char* program, int status) {
  const std::string failure = standardOutputFailure();
  if (failure.empty() || status != 0) return status;
  std::fprintf(stderr, "%s: cannot write the output: %s\n", program, failure.c_str());
  return 1;
}

}  // namespace plat
