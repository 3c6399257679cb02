#include "foundation/URLOpener.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <optional>
#include <vector>

extern char** environ;

namespace plat {

namespace {

// The scheme of a URL in lower case; empty when it has none.
std::string schemeOf(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    const bool allowed = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!allowed) return {};
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

// Runs a program found on PATH with the arguments, without a shell, and
// returns its exit status and what it wrote to standard output; nullopt
// when it could not be started or did not exit normally.
std::optional<std::pair<int, std::string>> run(const std::vector<std::string>& arguments) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  std::string output;
  if (spawned == 0) {
    char buffer[512];
    ssize_t n = 0;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) output.append(buffer, static_cast<size_t>(n));
    }
  }
  close(pipeFds[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return std::make_pair(WEXITSTATUS(status), output);
}

}  // namespace

URLOpener::URLOpener() = default;

URLOpener& URLOpener::shared() {
  static URLOpener* opener = new URLOpener();
  return *opener;
}

bool URLOpener::xdgCanOpen(const std::string& url) {
  const std::string scheme = schemeOf(url);
  if (scheme.empty()) return false;
  auto answer = run({"xdg-mime", "query", "default", "x-scheme-handler/" + scheme});
  if (!answer || answer->first != 0) return false;
  return answer->second.find_first_not_of(" \t\r\n") != std::string::npos;
}

bool URLOpener::xdgOpen(const std::string& url) {
  if (schemeOf(url).empty()) return false;
  auto answer = run({"xdg-open", url});
  return answer && answer->first == 0;
}

URLOpener::Backend URLOpener::backend() const {
  std::lock_guard lock(mutex_);
  return backend_;
}

void URLOpener::setBackend(Backend backend) {
  std::lock_guard lock(mutex_);
  if (backend.canOpen && backend.open) {
    backend_ = std::move(backend);
  } else {
    backend_ = {};
  }
}

bool URLOpener::canOpenURL(const std::string& url) const {
  Backend current = backend();
  return current.canOpen ? current.canOpen(url) : xdgCanOpen(url);
}

bool URLOpener::openURL(const std::string& url) const {
  Backend current = backend();
  return current.open ? current.open(url) : xdgOpen(url);
}

}  // namespace plat
