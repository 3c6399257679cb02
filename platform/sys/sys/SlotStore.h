#pragma once
// Named slots that the user's programs share: one directory, one file per
// slot, holding whatever bytes a program put there. A slot without a file
// is free.
//
// Whoever reads slots to decide what to write holds the store open for the
// whole of it: an open store holds an exclusive lock (flock on a lock file
// in the directory), so two programs, or two threads, never both take what
// they both saw free. Writes replace a slot's file atomically.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sys/FileLock.h"

namespace plat {

class SlotStore {
 public:
  // The directory shared by the user's programs: the one set with
  // setDefaultDirectory, else $ZELVO_SLOTS_DIR when set, else
  // $XDG_DATA_HOME/shared-slots, else ~/.local/share/shared-slots.
  static std::string defaultDirectory();
  // Replaces the default for the rest of the process; empty goes back to
  // the environment's.
  static void setDefaultDirectory(std::string directory);

  // How long an open waits for the lock: any program of the user may hold
  // it, however long it likes, and every start opens the store; on a busy
  // machine the user's many programs may each hold it a while in turn.
  static constexpr std::chrono::milliseconds kLockWait{2000};

  // Opens the store in `directory`, creating it when missing, and waits for
  // its lock at most `lockWait`. Null (with the reason) when the directory
  // or the lock cannot be had in that time.
  static std::unique_ptr<SlotStore> open(const std::string& directory, std::string* reason = nullptr,
                                         std::chrono::milliseconds lockWait = kLockWait);

  // Closing the store releases the lock.
  SlotStore(const SlotStore&) = delete;
  SlotStore& operator=(const SlotStore&) = delete;

  const std::string& directory() const { return directory_; }

  // A slot's bytes; nullopt when it is free or cannot be read. Names are
  // plain file names that do not start with a dot; any other name is never
  // found and never written.
  std::optional<std::string> read(std::string_view name) const;
  bool write(std::string_view name, std::string_view bytes);
  // Frees the slot; true when it held something and is now free.
  bool remove(std::string_view name);

 private:
  SlotStore(std::string directory, FileLock lock) : directory_(std::move(directory)), lock_(std::move(lock)) {}
  std::optional<std::string> pathOf(std::string_view name) const;

  const std::string directory_;
  const FileLock lock_;
};

}  // namespace plat
