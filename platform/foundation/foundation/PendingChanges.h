#pragma once
// Changes a store could not write (another program kept its lock, or the
// write failed), kept on disk until a run can: a file of this process's
// own beside the store (".<store's name>.<process instance>.pending", a
// binary property list of whatever the store calls its changes: keyed
// changes, records, a list), written whole under a temporary name and
// renamed, so no other program ever writes it and a reader sees all of it
// or none.
//
// Each file is merged into the store once and then gone. The store's next
// hold of its lock (in this run, or in any later run on the home once this
// process is gone) merges the files of processes that no longer run like
// this:
//
//   std::vector<Left> files = pending.claim();  // under the lock, first
//   ... read the store; merge each file's changes (a file whose
//       mayBeMerged is set: only what the store does not hold yet) ...
//   if (the store was written) PendingChanges::remove(files);
//
// claim() renames each file to a name of this process's own
// (".<store>.<ended instance>.<this instance>.claimed") before the store
// is written, and remove() takes it away after, so a kill between the
// write and the removal leaves a claimed file no other run takes for an
// unmerged one: the next run claims it again, marked mayBeMerged, and
// merges only what the store (or another file of the run that claimed it,
// one that took its changes into its own) does not hold already. Keyed
// changes applied with applyWhereUnchanged or applyInOrder need no more
// than that: a key that holds the change's new value is not its old one. A claimed file
// whose write failed stays this process's own and comes again at its next
// claim(); once this process ends the next run claims it as above. A file
// that does not read is removed by claim() and said once; nothing else
// ever says a file is removed.
//
// While the lock cannot be had, a reader lays the files left() finds over
// what it reads (claim() never runs then).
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
#include <mutex>
#include <optional>
#include <set>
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

  // Writes `changes` whole as this process's file (a store calls it when
  // its write did not happen); null removes it. `cause` is why the store
  // itself was not written ("no space left on device"); empty when another
  // program holds its lock, and the line says so. The first time in a row
  // (and when the cause changes), says which change (`which`) waits there
  // and why. False, said with the reason, when the file cannot be written:
  // the change is then kept by neither.
  bool keep(const Value& changes, const std::string& which, std::string* reason = nullptr,
            const std::string& cause = {});
  // The store holds this process's changes: its file goes.
  void discard();

  // The wait for the store's lock: `bound`, or none at all once another
  // program kept the lock past a bound, until the store is had again
  // (heldElsewhere(false)): a run never waits for a held lock again and
  // again.
  std::chrono::milliseconds waitFor(std::chrono::milliseconds bound) const;
  void setHeldElsewhere(bool held);

  // A file of changes another process kept (or one this process claimed
  // and has not yet written into the store).
  struct Left {
    std::string path;
    // Null for a file that does not read (only left() answers those).
    Value changes;
    // Claimed by a run that may have written it into the store already:
    // merge only what the store does not hold (see above).
    bool mayBeMerged = false;
  };
  // The files whose changes may not be in the store yet, in the order they
  // were kept, for laying over a read while the lock cannot be had: those
  // of processes that no longer run, and those claimed and not yet removed
  // (by this process after a write that failed, or by another that ended,
  // or is merging them now: mayBeMerged). Reads and changes nothing.
  std::vector<Left> left() const;
  // Call holding the store's lock, before reading the store for the write
  // that merges them: takes the files of processes that no longer run, and
  // the files claimed by runs that ended, as this process's own (renamed,
  // so that no other run merges them), and answers them in the order they
  // were kept, with this process's claimed files whose write failed. A
  // file that does not read is removed and said (once: it is gone); a file
  // that cannot be renamed is left to a later hold, unmerged.
  std::vector<Left> claim();
  // Whether claim() would take a file now (without taking it): a store
  // that reads more often than it writes holds its lock to merge them.
  bool anyToClaim() const;
  // Removes claimed files: call once the store (or this process's own
  // file) holds their changes. Removing a file already gone is no fault.
  static void remove(const std::vector<Left>& files);
  // Tests: runs `hook` at each remove() of files, before any goes (a test
  // ends the process there, as a kill between a store's write and the
  // removal would). Empty: none.
  static void setBeforeRemoveHook(std::function<void()> hook);

  // What a keyed change is: one the run was asked for (an option, a
  // page's change), or a default it stored because of what it read (a
  // first start's), which never goes over a choice.
  enum class Kind { Choice, Default };
  // Keyed changes ({key: {"old": value, "new": value, "at": seconds,
  // "default": true}}, "old" or "new" absent for no value, "default" only
  // for a default): `key` now holds `now` (null: removed), replacing `old`,
  // which is what the store held (as this run last read it, with the files
  // of ended runs laid over and its own kept changes not) when this run
  // last changed the key, or, for a default, what it read when it decided.
  // So a later change of this run still goes in where another run changed
  // the key before it. `madeAt`: when the change was made, in seconds of
  // the wall clock (wallClockSeconds()); now when not given.
  static void noteChange(Value& changes, const std::string& key, const Value& old, const Value& now,
                         Kind kind = Kind::Choice, std::optional<double> madeAt = std::nullopt);
  // The wall clock in seconds since 1970, which orders the changes of
  // several processes.
  static double wallClockSeconds();
  // Whether a store holding `held` holds the value `old` a change replaced:
  // equal, a nan (which a run may put back in range) the same as a nan.
  static bool sameValue(const Value& held, const Value& old);
  // Applies keyed changes to `store` only where the key still holds the
  // value the change replaced: a key another run changed since keeps that
  // later change. True when `store` changed. Applied again to what it
  // made, it changes nothing.
  static bool applyWhereUnchanged(Value& store, const Value& changes);
  // Applies the keyed changes of several runs (`sets`, in the order their
  // files were kept, the writing run's own last) in the order they were
  // made: changes without a time (kept by an earlier version) first, as
  // applyWhereUnchanged would, in the order of `sets`; then the timed ones
  // by their time, each where the key holds the value it replaced or a
  // value an earlier change of this same merge put there. So the latest
  // goes in, a chain of changes ends at its last, and a value another run
  // wrote since they were made (no change here replaced it) stays. A
  // default goes in only where the key holds what it replaced, or another
  // default of this merge, never over a choice. True when `store` changed.
  static bool applyInOrder(Value& store, const std::vector<const Value*>& sets);

 private:
  std::string storePath_;
  std::string what_;
  // Set by the store's own thread, read by the run's end.
  std::atomic<bool> said_{false};
  std::string saidCause_;  // the cause the last saying named
  std::atomic<bool> heldElsewhere_{false};
  std::string lostSaid_;  // the reason a keep last failed, said once
  // Guards the files claim() said it could not take or remove, each said
  // once per run.
  std::mutex claimMutex_;
  std::set<std::string> claimSaid_;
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
