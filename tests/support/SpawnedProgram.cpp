/*
 * Starts programs with posix_spawn and talks to them over pipes. spawnProgram hands back the
 * process id and the caller's ends of the program's input and output; readLine and readAll take
 * what it says, and finishProgram reaps it and closes both ends. runWithClosedOutput does a whole
 * run by itself, with a standard output that nobody reads, and the assertion at the end judges how
 * that run ended. Both ways of starting take their argument and environment arrays from Command.
 */
#include "testsupport/SpawnedProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "testsupport/ShellSignals.h"

extern char** environ;

namespace testsupport {

namespace {

std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// What posix_spawn takes to run `program` with `arguments` and this
// process's environment, each "NAME=value" of `changes` replacing NAME (or
// added): the words, and the pointers into them that end in null.
struct Command {
  Command(const std::string& program, const std::vector<std::string>& arguments,
          const std::vector<std::string>& changes)
      : words{program} {
    words.insert(words.end(), arguments.begin(), arguments.end());
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      // Names are compared whole, up to the '=': the change "PATH=/bin" drops "PATH=/usr/bin" but
      // leaves "PATHS=x".
      for (const std::string& change : changes) replaced = replaced || nameOf(change) == nameOf(entry);
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), changes.begin(), changes.end());
    // Pointers are taken only once words and env have stopped growing, as a reallocation would
    // move the strings.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  // The pointers of a copy would still lead into the strings of the original.
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::vector<std::string> words, env;
  std::vector<char*> argv, envp;
};

}  // namespace

SpawnedProgram spawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment) {
  SpawnedProgram spawned;
  int in[2];
  int out[2];
  if (pipe(in) != 0) return spawned;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return spawned;
  }
  const Command command(program, arguments, environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The program must not keep the caller's ends: holding the write end of its own input, it would
  // never meet end of file there.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  setShellSignals(attributes);
  pid_t pid = 0;
  const int result =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, command.argv.data(), command.envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The program's ends are closed here too, or a read from out[0] would not meet end of file after
  // the program ended.
  close(in[0]);
  close(out[1]);
  if (result != 0) {
    close(in[1]);
    close(out[0]);
    return spawned;
  }
  spawned.pid = pid;
  spawned.in = in[1];
  spawned.out = out[0];
  return spawned;
}

// Reads one byte at a time, so that nothing after the newline is taken from the pipe and lost to
// the next call. The newline is kept: an empty line comes back as "\n", while an empty string
// means that nothing came before the deadline, the end of file or an error. A line cut short by
// one of these comes back without its newline.
std::string readLine(int fd, double timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  std::string said;
  while (said.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    const int polled = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    char c = 0;
    if (polled <= 0 || read(fd, &c, 1) != 1) break;
    said += c;
  }
  return said;
}

// Blocks until end of file, which comes once every holder of the write end has closed it, or until
// a read fails.
std::string readAll(int fd) {
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  return said;
}

// Returns the raw wait status, to be taken apart with WIFEXITED and its kin, or 0 when there was
// no process to wait for. Without kill it waits as long as the program runs, and program.in stays
// open meanwhile: a program that reads its input to the end needs it closed, and the field made
// negative, beforehand.
int finishProgram(SpawnedProgram& program, bool kill) {
  int status = 0;
  if (program.pid > 0) {
    if (kill) ::kill(program.pid, SIGKILL);
    while (waitpid(program.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (program.in >= 0) close(program.in);
  if (program.out >= 0) close(program.out);
  program = SpawnedProgram{};
  return status;
}

ClosedOutputRun runWithClosedOutput(const std::string& program, const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& environment) {
  ClosedOutputRun run;
  int out[2];
  int err[2];
  // Close-on-exec leaves the program only the copies that dup2 makes on its standard descriptors.
  // A read end that survived in it would keep its writes from failing.
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  // The reader is gone before the program writes a byte.
  close(out[0]);
  const Command command(program, arguments, environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  setShellSignals(attributes);
  sigset_t defaults;
  // The set is read back and added to, since setting it replaces the whole set and would drop
  // signals already chosen for their default action. An ignored SIGPIPE would otherwise stay
  // ignored across exec.
  posix_spawnattr_getsigdefault(&attributes, &defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  pid_t pid = 0;
  const int result =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, command.argv.data(), command.envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  // Read to the end before waiting: a program that filled the pipe would block in its write while
  // this process waited for it to end.
  if (result == 0) run.err = readAll(err[0]);
  close(err[0]);
  if (result != 0) return run;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  run.status = status;
  return run;
}

::testing::AssertionResult endedWithOneLineForTheClosedOutput(const ClosedOutputRun& run, const std::string& name) {
  if (run.status < 0) return ::testing::AssertionFailure() << "not started";
  if (WIFSIGNALED(run.status)) return ::testing::AssertionFailure() << "killed by signal " << WTERMSIG(run.status);
  if (WEXITSTATUS(run.status) != 1) {
    return ::testing::AssertionFailure() << "status " << WEXITSTATUS(run.status) << ", standard error: " << run.err;
  }
  // The newline must be the only one and the last character: "a\n" passes, "a\nb" does not. The
  // count comes first because back() needs a string that is not empty.
  const bool oneLine = std::count(run.err.begin(), run.err.end(), '\n') == 1 && run.err.back() == '\n';
  // For the name "tool", the line "tool: write: Broken pipe" passes; the words are the C locale's
  // text for EPIPE.
  if (!oneLine || !run.err.starts_with(name + ": ") || run.err.find("Broken pipe") == std::string::npos) {
    return ::testing::AssertionFailure() << "standard error: \"" << run.err << "\"";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testsupport
