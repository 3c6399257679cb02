/*
 * Takes an flock by polling and ties it to the open descriptor that a FileLock owns. within()
 * makes the object only once the lock is had; after that the descriptor passes on by move, and -1
 * marks an object that holds nothing. The lock file is never removed here, so later callers meet
 * on the same file.
 */
#include "sys/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace plat {
namespace {

std::mutex gHookMutex;
std::function<void(const std::string&)> gChangePointHook;

int openLockFile(const std::string& lockPath, std::string* reason) {
  std::error_code ignored;
  // An error here is ignored because open() then fails too if the directory is missing, and that
  // failure gives the reason.
  std::filesystem::create_directories(std::filesystem::path(lockPath).parent_path(), ignored);
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 && reason != nullptr) *reason = "cannot open " + lockPath + ": " + std::strerror(errno);
  return fd;
}

}  // namespace

std::optional<FileLock> FileLock::within(const std::string& lockPath, std::chrono::milliseconds bound,
                                         std::string* reason, bool* heldElsewhere) {
  if (heldElsewhere != nullptr) *heldElsewhere = false;
  const int fd = openLockFile(lockPath, reason);
  if (fd < 0) return std::nullopt;
  // flock has no timeout: try, and rest briefly between tries. Holders keep
  // a store's lock for a read and a write, so a few milliseconds is a
  // fine grain.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd, lockPath);
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      if (reason != nullptr) *reason = "cannot lock " + lockPath + ": " + std::strerror(error);
      break;
    }
    // The deadline is checked after a try, so a bound of zero still gets one. With 5 ms the tries
    // come at about 0, 2, 4 and 6 ms, and the last one gives up.
    if (error == EWOULDBLOCK && std::chrono::steady_clock::now() >= deadline) {
      if (reason != nullptr) *reason = lockPath + " is held by another program";
      if (heldElsewhere != nullptr) *heldElsewhere = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::close(fd);
  return std::nullopt;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Lets go of the lock held so far before taking over the other; the self-check above keeps an
    // object from closing its own descriptor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

void FileLock::changePoint() const {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(gHookMutex);
    // Copied so that the hook runs without the mutex: it may block for long, or be replaced
    // meanwhile, without holding up other threads.
    hook = gChangePointHook;
  }
  if (hook) hook(path_);
}

void FileLock::setChangePointHookForTesting(std::function<void(const std::string& lockPath)> hook) {
  std::lock_guard lock(gHookMutex);
  gChangePointHook = std::move(hook);
}

}  // namespace plat
