#pragma once
// An exclusive lock that the user's programs share: an flock on a lock file
// of its own, kept beside the store it guards (so that the store can be
// replaced by rename without touching the lock). Two programs, or two
// threads with their own FileLock, never hold it at once; the lock goes
// with the object and with the process, however it ends.
//
// A store changes under its lock by reading itself as it is now, applying
// only this run's change and writing itself whole; the lock is held for
// that read and write only. Every lock is taken within a bound, never
// without one: another program may hold it as long as it likes (stopped in
// a debugger, say), and no caller waits for that. `within(path, 0)` is the
// task lock that one run at a time holds and others skip.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace plat {

class FileLock {
 public:
  // Waits at most `bound`; a bound of zero tries once. Nothing when another
  // holder kept it all that time (`heldElsewhere` set, the reason says so)
  // or it cannot be had at all (a lock file that cannot be made or opened,
  // a file system whose flock fails): a store then writes without it.
  static std::optional<FileLock> within(const std::string& lockPath, std::chrono::milliseconds bound,
                                        std::string* reason = nullptr, bool* heldElsewhere = nullptr);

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
