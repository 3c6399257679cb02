#include "testsupport/Xvfb.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace testsupport {

Xvfb::Xvfb() {
  std::string path;
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    if (std::filesystem::exists(std::string(dir) + "/Xvfb")) path = std::string(dir) + "/Xvfb";
  }
  if (path.empty()) {
    reason_ = "Xvfb is not installed";
    return;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    reason_ = "no pipe";
    return;
  }
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Goes with a test that dies without its destructors (an abort, an X
    // error's exit): a server left behind would hold the test's output open
    // and keep whoever reads it waiting.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    // -noreset: the server would otherwise start over whenever its last
    // client leaves, refusing the connections that come meanwhile (a test
    // that closes one window and opens the next).
    execl(path.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "800x600x24", "-nolisten",
          "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // The server writes its display number and a newline once it accepts
  // clients, perhaps in more than one write; it dies if the pipe closes first.
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    reason_ = "Xvfb did not start";
    return;
  }
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace testsupport
