/*
 * Starts a program with its two output streams joined and polls for its end, killing and reaping
 * one that overstays.
 */
#include "ProgramEnd.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace lbtest {

testsupport::SpawnedProgram spawnSayingAll(const std::string& program, const std::vector<std::string>& arguments,
                                           const std::vector<std::string>& environment) {
  // The shell replaces itself by exec, so the pid is the program's own and the kill reaches it.
  // Passing the words as "$0" and "$@" spares them quoting.
  std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" 2>&1", program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return testsupport::spawnProgram("/bin/sh", words, environment);
}

std::optional<int> endWithin(testsupport::SpawnedProgram& program, double seconds) {
  if (program.pid <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  bool ended = false;
  while (!(ended = waitpid(program.pid, &status, WNOHANG) == program.pid) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!ended) {
    kill(program.pid, SIGKILL);
    waitpid(program.pid, &status, 0);
  }
  // The process is reaped, so a second call returns none instead of waiting on a stale pid.
  program.pid = 0;
  return ended ? std::optional(status) : std::nullopt;
}

}  // namespace lbtest
