#pragma once
// User defaults: the program's persistent settings, a dictionary of values
// stored as a property list.
//
// The standard defaults live in <home>/Library/Preferences/<bundle
// identifier>.plist. Every change is written through to the file at once, so
// the next process reads it, except inside a Batch, whose changes are
// written together when it ends.
//
// Programs may share the file. A write stores only the keys this process
// changed or removed, merged into the file as it is then, under the file's
// lock ("<file>.lock"), so one program never puts back what another
// replaced; a key both changed keeps the later write (a change that waited
// behind another program's lock goes in only where the file still holds
// what it replaced, or what an earlier-made held-up change put there, so
// it gives way to one written since, and several held-up changes keep the
// latest made; a default, see AsDefaults, never goes over a choice). A read looks whether
// the file changed since it was last read or written, and takes the other
// programs' values if so (this process's changes not yet written stay on
// top). The lock is waited for within a short bound only: when another
// program keeps it longer, the changes stay pending and are kept whole,
// each with the value it replaced, in a file of this process's own beside
// the settings (PendingChanges), said once; they are written at the next
// change or by synchronize (the end of a run calls it through
// writePendingChanges). A run that ends first leaves that file to the next
// one, which merges it when it opens the file, where the file still holds
// the value each change replaced (and lays it over what it reads while the
// lock is held). A lock that cannot be had at all (no lock file can be
// made, no flock) is written without, said once. An absent key reads as null (and as 0,
// false or empty through the typed getters). A damaged file, or one larger
// than kMaxFileBytes, is moved aside, kept under another name, and the
// defaults start empty.
//
// Safe to use from several threads (a mutex guards the values); never from
// the audio thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/Files.h"
#include "foundation/PendingChanges.h"
#include "foundation/Value.h"

namespace plat {

class UserDefaults {
 public:
  // Past this a settings file is taken as damaged rather than read: real
  // settings are a few kilobytes, and each write rewrites the whole file.
  static constexpr uintmax_t kMaxFileBytes = 8 * 1024 * 1024;
  // How long a change waits for the file's lock; a program's last write
  // waits longer.
  static constexpr std::chrono::milliseconds kLockWait{200};
  static constexpr std::chrono::milliseconds kEndLockWait{2000};

  // While one lives, changes stay in memory; the last to end writes them
  // in one go (a burst such as the start-up's would otherwise rewrite the
  // file once a key). Batches may nest, and come from any thread.
  class Batch {
   public:
    explicit Batch(UserDefaults& defaults);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    UserDefaults& defaults_;
  };

  // While one lives, the changes its thread makes are defaults decided on
  // what the file held when it began (a first start's, a value put back in
  // range): each goes into the file only where the file, read under its
  // lock at the write, still holds what it held then for that key, so a
  // choice another program stored meanwhile stays. A key this run already
  // chose stays its choice; one it already set as a default keeps the
  // value the first decision read. Scopes nest; one thread's at a time
  // (another thread's changes meanwhile are choices).
  class AsDefaults {
   public:
    explicit AsDefaults(UserDefaults& defaults);
    ~AsDefaults();
    AsDefaults(const AsDefaults&) = delete;
    AsDefaults& operator=(const AsDefaults&) = delete;

   private:
    UserDefaults& defaults_;
    bool owner_ = false;
  };

  // Defaults kept in the given property-list file.
  explicit UserDefaults(std::string path);

  // The standard defaults of the process; they live until it ends.
  static UserDefaults& standardUserDefaults();
  // Points the standard defaults at the current home and bundle identifier
  // and reloads them, as at start-up (tests use it after moving the home).
  static void resetStandardUserDefaults();

  std::string path() const;

  Value objectForKey(std::string_view key) const;
  // The string, or empty when absent or of another type.
  std::string stringForKey(std::string_view key) const;
  // Numbers convert among themselves; absent or another type reads 0/false.
  int64_t integerForKey(std::string_view key) const;
  float floatForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;
  bool boolForKey(std::string_view key) const;
  // The dictionary or array, or null when absent or of another type.
  Value dictionaryForKey(std::string_view key) const;
  Value arrayForKey(std::string_view key) const;

  // Setting null removes the key. A value holding a null inside cannot be
  // stored; it is refused with a logged reason.
  void setObject(Value value, std::string_view key);
  void setString(std::string value, std::string_view key);
  void setInteger(int64_t value, std::string_view key);
  void setFloat(float value, std::string_view key);
  void setDouble(double value, std::string_view key);
  void setBool(bool value, std::string_view key);
  void removeObjectForKey(std::string_view key);

  // Writes the changes not yet in the file (a failed write, a lock another
  // program held), waiting `lockWait` for the lock. True when the file
  // holds them; inside a batch the write waits for its end, and this
  // answers false while changes wait (kept in the pending file while
  // another program holds the lock).
  bool synchronize(std::chrono::milliseconds lockWait = kLockWait);

  // Why the last write reached neither the file ("<path>: cannot create a
  // temporary file: Permission denied") nor, while another program held
  // the lock, the pending file; empty once one did. A failure
  // is logged when it first happens, not again at each write that fails
  // for the same reason (a read-only or full home fails them all).
  std::string writeFailure() const;

  // Every key and value.
  Value dictionaryRepresentation() const;

 private:
  void open(std::string path);
  // Takes another program's write into values_ when the file changed.
  void refreshLocked() const;
  // Writes the changes, or keeps them in this process's pending file while
  // another program holds the lock, waiting `lockWait` for it (a change's
  // bound when not given); `leftOnly`: only the changes of runs that ended
  // (none of this process's kept).
  bool writeLocked(std::optional<std::chrono::milliseconds> lockWait = std::nullopt, bool leftOnly = false);
  // Lays the pending files of ended runs over `values` (lock not had).
  void layLeftOver(Value& values) const;
  // Remembers what the file held when this run last changed `key`, and
  // when and how it changed it.
  void noteOldLocked(std::string_view key);
  // Lays this process's unwritten changes over `values` read from the file
  // (`stored`): its choices as they are, its defaults where the file holds
  // what they replaced.
  void layOwnOverLocked(Value& values) const;
  // This process's changes as keyed changes (PendingChanges): all, or only
  // those that waited in its pending file (`keptOnly`).
  Value keyedChangesLocked(bool keptOnly) const;
  // stored_ is about to change: a live AsDefaults keeps what it held.
  void keepSeenLocked() const;

  mutable std::mutex mutex_;
  std::string path_;
  // The file as last read or written, with pending_ laid over it.
  mutable Value values_;
  mutable FileVersion version_;
  // Keys changed since the last write that reached the file; null for a
  // removed key.
  std::map<std::string, Value, std::less<>> pending_;
  // The file as last read or written (with ended runs' pending files laid
  // over while they wait), without pending_.
  mutable Value stored_;
  // What the file held (stored_) when this run last changed each key of
  // pending_ (null: absent): a kept change goes in only where the file
  // still holds it.
  std::map<std::string, Value, std::less<>> pendingOld_;
  // When each change of pending_ was made (PendingChanges::wallClockSeconds).
  std::map<std::string, double, std::less<>> pendingAt_;
  // The keys of pending_ whose change is a default (see AsDefaults); their
  // pendingOld_ is what the file held when the run decided.
  std::set<std::string, std::less<>> defaultKeys_;
  // The live AsDefaults scopes and their thread; what stored_ held when the
  // outermost began, kept once stored_ changes under it.
  int defaultsDepth_ = 0;
  std::thread::id defaultsThread_;
  mutable std::optional<Value> defaultsSeen_;
  // The keys of pending_ whose change waited in the pending file (a change
  // made since is written as it is).
  std::set<std::string, std::less<>> keptKeys_;
  // This process's file of changes kept while the lock was held elsewhere.
  std::unique_ptr<PendingChanges> pendingFile_;
  // Whether ended runs' pending files were found and not yet merged.
  mutable bool leftLaid_ = false;
  bool dirty_ = false;
  // False while a damaged file that could not be moved aside sits at path_.
  bool writable_ = true;
  std::string writeFailure_;  // see writeFailure()
  int batches_ = 0;           // Batch objects alive
};

}  // namespace plat
