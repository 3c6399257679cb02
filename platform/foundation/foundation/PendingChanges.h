#pragma once
// Changes a store could not write because another program kept its lock,
// kept on disk until a run can: a file of this process's own beside the
// store (".<store's name>.<process instance>.pending", a binary property
// list of whatever the store calls its changes), written whole under a
// temporary name and renamed, so no other program ever writes it and a
// reader sees all of it or none.
//
// The store's next hold of its lock (in this run, or in any later run on
// the home once this process is gone) merges the file into the store and
// removes it in the same hold, so each is merged once. While the lock
// cannot be had, a reader lays the files of processes that no longer run
// over what it reads.
//
// A store whose lock cannot be had for a reason other than another holder
// (a lock file that cannot be made, a file system without flock) writes
// without it; that is said once per process.
//
// The end of a run writes every store's kept changes within one bound for
// all (writePendingChanges); each store registers its writer once.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Value.h"

namespace plat {

class PendingChanges {
 public:
  // `storePath`: the store's file; `what`: how lines name the store
  // ("settings").
  PendingChanges(std::string storePath, std::string what);
  // The one of the store at `storePath` for the whole process (a store
  // whose path follows the home, which tests move, gets one per path).
  static PendingChanges& of(const std::string& storePath, const std::string& what);

  const std::string& storePath() const { return storePath_; }
  // This process's file.
  std::string ownPath() const;

  // Writes `changes` whole as this process's file (stores call it while
  // another program holds their lock); null removes it. The first time in
  // a row, says which change (`which`) waits there. False,
  // said with the reason, when the file cannot be written: the change is
  // then kept by neither.
  bool keep(const Value& changes, const std::string& which, std::string* reason = nullptr);
  // The store holds this process's changes: its file goes.
  void discard();

  // The wait for the store's lock: `bound`, or none at all once another
  // program kept the lock past a bound, until the store is had again
  // (heldElsewhere(false)): a run never waits for a held lock again and
  // again.
  std::chrono::milliseconds waitFor(std::chrono::milliseconds bound) const;
  void setHeldElsewhere(bool held);

  // A file of a process that no longer runs; null changes for one that
  // does not read (removed with the rest, unmerged).
  struct Left {
    std::string path;
    Value changes;
  };
  // The files beside the store of processes that no longer run, by name.
  std::vector<Left> left() const;
  // Removes them: call in the hold that merged them.
  static void remove(const std::vector<Left>& left);

  // Keyed changes ({key: {"old": value, "new": value}}, either absent for
  // no value): `key` now holds `now` (null: removed), having held `old`
  // when this run first changed it, which stays.
  static void noteChange(Value& changes, const std::string& key, const Value& old, const Value& now);
  // Applies keyed changes to `store` only where the key still holds the
  // value the change replaced: a key another run changed since keeps that
  // later change. True when `store` changed.
  static bool applyWhereUnchanged(Value& store, const Value& changes);

 private:
  std::string storePath_;
  std::string what_;
  // Set by the store's own thread, read by the run's end.
  std::atomic<bool> said_{false};
  std::atomic<bool> heldElsewhere_{false};
  std::string lostSaid_;  // the reason a keep last failed, said once
  // What this process's file holds, and where (a fork is another process).
  Value lastKept_;
  std::string lastKeptPath_;
};

// Says once per process that a store is written without its lock.
void sayWrittenWithoutLock(const std::string& reason);

// The end of a run: each writer tries to write its store's kept changes
// within `bound` (called with none, again and again, until the deadline)
// and answers whether nothing of it waits any more. Writers are registered
// once and live as long as the process.
using PendingWriter = std::function<bool(std::chrono::milliseconds bound)>;
void addPendingWriter(PendingWriter writer);
// Runs the writers until each is done or `deadline` passes; true when
// every store holds its changes. What is left waits in its file.
bool writePendingChanges(std::chrono::steady_clock::time_point deadline);

}  // namespace plat
