#include "testsupport/SpawnedProgram.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace testsupport {

namespace {

std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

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
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& change : environment) replaced = replaced || nameOf(change) == nameOf(entry);
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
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

std::string readAll(int fd) {
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  return said;
}

int finishProgram(SpawnedProgram& program, bool kill) {
  int status = 0;
  if (program.pid > 0) {
    if (kill) ::kill(program.pid, SIGKILL);
    while (waitpid(program.pid, &status, 0) < 0) {
    }
  }
  if (program.in >= 0) close(program.in);
  if (program.out >= 0) close(program.out);
  program = SpawnedProgram{};
  return status;
}

}  // namespace testsupport
