#include "foundation/URLOpener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

extern char** environ;

namespace plat {

namespace {

URLOpener* installed = nullptr;

// Runs a program found on PATH with stdin from /dev/null; its standard
// output is collected when `output` is given. The exit status, or -1 when
// it could not run.
int run(std::vector<std::string> args, std::string* output) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (output && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    close(pipeFds[1]);
    if (spawned == 0) {
      char buffer[512];
      ssize_t n;
      while ((n = read(pipeFds[0], buffer, sizeof buffer)) != 0) {
        if (n > 0) {
          output->append(buffer, size_t(n));
        } else if (errno != EINTR) {
          break;
        }
      }
    }
    close(pipeFds[0]);
  }
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

URLOpener& URLOpener::current() {
  static DesktopURLOpener* desktop = new DesktopURLOpener;  // lives until the process ends
  return installed ? *installed : *desktop;
}

void URLOpener::install(URLOpener* opener) { installed = opener; }

std::string urlScheme(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
    scheme.push_back(char(std::tolower(c)));
  }
  return scheme;
}

bool DesktopURLOpener::canOpenURL(const std::string& url) {
  std::string scheme = urlScheme(url);
  if (scheme.empty()) return false;
  std::string handler;
  if (run({"xdg-mime", "query", "default", "x-scheme-handler/" + scheme}, &handler) != 0) return false;
  return handler.find_first_not_of(" \t\r\n") != std::string::npos;
}

bool DesktopURLOpener::openURL(const std::string& url) {
  if (urlScheme(url).empty()) return false;
  return run({"xdg-open", url}, nullptr) == 0;
}

bool ScriptedURLOpener::canOpenURL(const std::string& url) { return openableSchemes.count(urlScheme(url)) > 0; }

bool ScriptedURLOpener::openURL(const std::string& url) {
  opened.push_back(url);
  return canOpenURL(url);
}

}  // namespace plat
