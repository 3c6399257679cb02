#pragma once
// An exclusive lock that the user's programs share: an flock on a lock file
// of its own, kept beside the store it guards (so that the store can be
// replaced by rename without touching the lock). Two programs, or two
// threads with their own FileLock, never hold it at once; the lock goes
// with the object and with the process, however it ends.
//
// A store changes under its lock by reading itself as it is now, applying
// only this run's change and writing itself whole; the lock is held for
// that read and write only. The main thread takes a store's lock within a
// short bound (`within`), never without one; `within(path, 0)` is the
// task lock that one run at a time holds and others skip.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace plat {

class FileLock {
 public:
  // Waits for the lock as long as it takes (threads that may wait).
  // Nothing, with the reason, when the lock file cannot be opened or locked.
  static std::optional<FileLock> wait(const std::string& lockPath, std::string* reason = nullptr);
  // Waits at most `bound`; a bound of zero tries once. Nothing when another
  // holder kept it all that time (the reason says so) or it cannot be had.
  static std::optional<FileLock> within(const std::string& lockPath, std::chrono::milliseconds bound,
                                        std::string* reason = nullptr);

  FileLock(FileLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // releases the lock

  const std::string& path() const { return path_; }

  // Stores call this between the read and the write of a change. Tests set
  // a hook to hold a change there, showing that another process waits.
  void changePoint() const;
  static void setChangePointHookForTesting(std::function<void(const std::string& lockPath)> hook);

 private:
  FileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::string path_;
};

}  // namespace plat
