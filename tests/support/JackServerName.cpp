#include "testsupport/JackServerName.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "testsupport/TempDir.h"

namespace testsupport {

namespace {

// Below the table's eight: room for a server of the machine's own and one
// left behind under another name.
constexpr int kNames = 6;

// This user's JACK servers started as "-n NAME", whatever their program's
// path.
std::vector<pid_t> serversNamed(const std::string& name) {
  namespace fs = std::filesystem;
  std::vector<pid_t> found;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat owner {};
    if (stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != getuid()) continue;
    // A process that ends between the open and the read reads as nothing
    // (readFile copies through the stream, which takes the failed read).
    const std::string line = testsupport::readFile(entry.path() / "cmdline");
    const std::string program = line.substr(0, line.find('\0'));
    if (fs::path(program).filename() != "jackd") continue;
    if (line.find(std::string("\0-n\0", 4) + name + '\0') != std::string::npos) found.push_back(std::atoi(pid.c_str()));
  }
  return found;
}

// Whether `pid` is gone: no such process, or one that ended and that
// nobody reaped (its parent may be one that never does).
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t state = line.rfind(')');
  return state == std::string::npos || line.compare(state, 3, ") Z") == 0;
}

// A server under a name whose lock was free was left by a test that was
// killed before it could stop it: stopped here (SIGTERM lets it clear its
// shared memory), or the new server could not start under the name.
//
// A server of long cycles on a loaded machine takes many seconds to end: a
// killed one leaves its registration behind, which a new server of the
// name takes over only once nothing of the old one is left to answer.
void stopServersLeftUnder(const std::string& name) {
  const std::vector<pid_t> left = serversNamed(name);
  if (left.empty()) return;
  for (const pid_t pid : left) kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (const pid_t pid : left) {
    while (!gone(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!gone(pid)) {
      std::fprintf(stderr, "the JACK server %d left under %s did not end within 30 s of SIGTERM: killed\n", int(pid),
                   name.c_str());
      kill(pid, SIGKILL);
      for (const auto killed = std::chrono::steady_clock::now();
           !gone(pid) && std::chrono::steady_clock::now() < killed + std::chrono::seconds(10);)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

}  // namespace

JackServerName::JackServerName() {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("zelvo-jack-names-" + std::to_string(getuid()));
  std::error_code error;
  fs::create_directories(folder, error);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  for (;;) {
    for (int i = 1; i <= kNames; ++i) {
      const std::string file = (folder / (std::to_string(i) + ".lock")).string();
      const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) continue;
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        fd_ = fd;
        name_ = "zelvo-test-" + std::to_string(i);
        stopServersLeftUnder(name_);
        return;
      }
      close(fd);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "no JACK server name of the tests' came free within 5 minutes (%s)\n", folder.c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

JackServerName::~JackServerName() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace testsupport
