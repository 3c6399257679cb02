#include "foundation/URLOpener.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <optional>
#include <thread>

#include "foundation/LimitedLog.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/SystemLog.h"
#include "foundation/Value.h"
#include "sys/Thread.h"

extern char** environ;

namespace plat {

namespace {

std::atomic<bool> gProgramErrorsShown{false};
std::atomic<bool> gAskingAhead{true};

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

// Starts a program found on PATH with the arguments, without a shell, in a
// process group of its own: standard input from /dev/null, standard output
// to `output` (-1: /dev/null), standard error to /dev/null unless shown, and
// no other descriptor of this process. It starts with no signal blocked and
// the usual dispositions, whatever this process has. -1 when it could not
// be run.
pid_t spawn(const std::vector<std::string>& arguments, int output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (!gProgramErrorsShown.load(std::memory_order_relaxed))
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The input recording, sockets and pipes of this process stay here, even
  // with a browser that outlives the run.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Waits for the child to end; its wait status, or nullopt when it could not
// be waited for.
std::optional<int> reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

// What the desktop says about the scheme: whether xdg-mime names a handler
// for it; no when there is no xdg-mime to ask. Nullopt when it did not exit
// by itself or took longer than `timeout`; it is ended then, with whatever
// it started.
std::optional<bool> askDesktop(const std::string& scheme, std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = spawn({"xdg-mime", "query", "default", "x-scheme-handler/" + scheme}, pipeFds[1]);
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    return false;
  }
  // A handler's name is short; more than this is read and dropped.
  constexpr size_t kLongestAnswer = 4096;
  std::string output;
  bool ended = false;  // the output's end was read
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{pipeFds[0], POLLIN, 0};
    const int polled = poll(&ready, 1, int(std::min<int64_t>(left.count() + 1, 1000)));
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    char buffer[512];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = n == 0;
      break;
    }
    if (output.size() < kLongestAnswer) output.append(buffer, size_t(n));
  }
  close(pipeFds[0]);
  // It has closed its output; it still gets the rest of the time to exit.
  int status = 0;
  pid_t waited = 0;
  while (ended && (waited = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (waited < 0) return std::nullopt;  // reaped elsewhere
  if (waited != pid) {
    kill(-pid, SIGKILL);
    reap(pid);
    return std::nullopt;
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status) == 0 && output.find_first_not_of(" \t\r\n") != std::string::npos;
}

// Starts xdg-open for the URL and reaps it on a thread of its own; false
// when it could not be started.
bool startOpener(const std::string& url) {
  const std::string scheme = schemeOf(url);
  if (scheme.empty()) return false;
  const pid_t pid = spawn({"xdg-open", url}, -1);
  if (pid < 0) {
    systemLogf("URL opener: xdg-open could not be started for a %s: link", scheme.c_str());
    return false;
  }
  std::thread([pid, scheme] {
    setCurrentThreadName("url.opened");
    const std::optional<int> status = reap(pid);
    // The URL itself may carry a token: only its scheme is said.
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) != 0) {
      systemLogf("URL opener: xdg-open could not open a %s: link (exit status %d)", scheme.c_str(),
                 WEXITSTATUS(*status));
    } else if (status && WIFSIGNALED(*status)) {
      systemLogf("URL opener: xdg-open for a %s: link ended by signal %d", scheme.c_str(), WTERMSIG(*status));
    }
  }).detach();
  return true;
}

}  // namespace

struct URLOpener::Asks {
  std::condition_variable waiting;
  // The live answers by scheme, and the schemes waiting to be asked about
  // (the front one is being asked about while `asking`).
  std::map<std::string, bool> answers;
  std::deque<std::string> pending;
  bool asking = false;
  bool threadStarted = false;
  // Moves at every setBackend: an ask begun before keeps nothing.
  uint64_t generation = 0;
};

URLOpener::URLOpener() : asks_(std::make_unique<Asks>()) {}
URLOpener::~URLOpener() = default;

URLOpener& URLOpener::shared() {
  // Never destroyed: the asking thread uses it for the rest of the process.
  static URLOpener* opener = new URLOpener();
  return *opener;
}

void URLOpener::setProgramErrorsShown(bool shown) { gProgramErrorsShown.store(shown, std::memory_order_relaxed); }

void URLOpener::setAskingAhead(bool asks) { gAskingAhead.store(asks, std::memory_order_relaxed); }

void URLOpener::setBackend(Backend backend) {
  std::lock_guard lock(mutex_);
  if (backend.canOpen && backend.open) {
    backend_ = std::move(backend);
  } else {
    backend_ = {};
  }
  // Another desktop: what the last one said no longer holds.
  asks_->answers.clear();
  asks_->pending.erase(asks_->pending.begin() + (asks_->asking ? 1 : 0), asks_->pending.end());
  ++asks_->generation;
}

void URLOpener::queueAsk(const std::string& scheme) const {
  Asks& asks = *asks_;
  if (scheme.empty() || asks.answers.contains(scheme)) return;
  if (std::find(asks.pending.begin(), asks.pending.end(), scheme) != asks.pending.end()) return;
  if (asks.pending.size() >= kLargestPendingAsks) return;
  asks.pending.push_back(scheme);
  if (!asks.threadStarted) {
    asks.threadStarted = true;
    std::thread([this] { askLoop(); }).detach();
  }
  asks.waiting.notify_one();
}

void URLOpener::askLoop() const {
  setCurrentThreadName("url.asks");
  Asks& asks = *asks_;
  std::unique_lock lock(mutex_);
  for (;;) {
    asks.waiting.wait(lock, [&] { return !asks.pending.empty(); });
    const std::string scheme = asks.pending.front();
    const uint64_t generation = asks.generation;
    asks.asking = true;
    lock.unlock();
    const std::optional<bool> answer = askDesktop(
        scheme, std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kAskTimeout)));
    lock.lock();
    asks.asking = false;
    asks.pending.pop_front();
    if (!answer) {
      // A desktop slow to answer is no fault of the program's: said only
      // where the opener's own errors are shown (--verbose).
      static LimitedLog unanswered("URL opener: asks without an answer");
      if (gProgramErrorsShown.load(std::memory_order_relaxed))
        unanswered.log("URL opener: no answer from xdg-mime about %s: links", scheme.c_str());
      continue;
    }
    if (generation != asks.generation) continue;
    asks.answers[scheme] = *answer;
    RunLoop::main().post([scheme] {
      Value info;
      info.set("scheme", scheme);
      NotificationCenter::defaultCenter().post(kURLOpenerDidLearnSchemeNotification, nullptr, std::move(info));
    });
  }
}

bool URLOpener::canOpenURL(const std::string& url) const {
  std::unique_lock lock(mutex_);
  if (backend_.canOpen) {
    const auto canOpen = backend_.canOpen;
    lock.unlock();
    return canOpen(url);
  }
  const std::string scheme = schemeOf(url);
  if (scheme.empty()) return false;
  const auto known = asks_->answers.find(scheme);
  if (known != asks_->answers.end()) return known->second;
  queueAsk(scheme);
  return false;
}

void URLOpener::askAhead(const std::vector<std::string>& urls) const {
  if (!gAskingAhead.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(mutex_);
  if (backend_.canOpen) return;
  for (const std::string& url : urls) queueAsk(schemeOf(url));
}

bool URLOpener::openURL(const std::string& url) const {
  std::unique_lock lock(mutex_);
  const auto open = backend_.open;
  lock.unlock();
  return open ? open(url) : startOpener(url);
}

}  // namespace plat
