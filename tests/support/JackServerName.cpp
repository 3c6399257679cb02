#include "testsupport/JackServerName.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace testsupport {

namespace {

// Below the table's eight: room for a server of the machine's own and one
// left behind under another name.
constexpr int kNames = 6;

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
