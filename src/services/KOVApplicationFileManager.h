#pragma once
// A named manager of files that the content service delivers: it asks for
// the file list, fetches each listed file whose version is newer than the
// one recorded on the stored copy (one download at a time, resuming broken
// ones), checks it against the list's CRC-32, stores it in its folder with
// its version in the "version" attribute and posts
// KOVApplicationFileDidUpdateNotification for it (userInfo {"ManagerName",
// "FileName"}). Nothing is posted for a file that failed.
//
// The state (the list's items, its version and whether the last run ended
// with every file stored) is a keyed archive beside the folder. Where the
// file system refuses the attribute, the version goes to a record beside
// the folder instead (<name>.versions; see the .cpp), read when a file has
// no attribute. A run that
// met a failure tries the files again on the next update, even when the
// service says nothing is new.
//
// Programs may share one home: one update runs at a time in it, under the
// folder's lock (<folder>.lock) taken without waiting when the update
// starts and held from the list to its last file. A program that finds it
// held skips the update; a broken download's part keeps its one name per
// file, so a later update resumes it. A file is put in place only when the
// very file whose CRC was checked is the one renamed.
//
// The folder has a budget (kMaxStoredFiles, kMaxStoredBytes) that counts
// every file in it, those the list no longer names included (they stay),
// and the parts of downloads in progress. It is checked before each
// download: a file the budget has no room for is not fetched, and a run
// that passes any over says so in one log line. A download may grow only
// into the room left; one refused for want of it ends the run's fetching
// (the list does not say how large its files are, so trying the others
// could cost a request each). A file left over budget is not a failure:
// the run can still end "done".
//
// Main thread only; the network work runs on the networking thread, and
// what grows with the list (reading and writing the state, taking a list
// in and checking its files) on the manager's own queue: the list may
// name thousands of files. A run ends, and the notice of its last file is
// posted, once its state is written.

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "foundation/PropertyList.h"
#include "foundation/Value.h"
#include "services/KOVApplicationFileItem.h"
#include "sys/FileLock.h"

class KOVApplicationFileManager {
 public:
  // The list names a few dozen files (a few hundred bytes each).
  static constexpr uint64_t kLargestFileList = 1 << 20;
  // The files are property lists and settings, read under the property
  // list reader's cap; a download stops there and removes its part.
  static constexpr uint64_t kLargestFile = plat::kMaxPropertyListBytes;
  // The folder's budget. Its readers want a handful of files (presets,
  // share texts, the notice package, the two promoted-app lists, the event
  // page, the sharing picture) and one picture per promoted app: 64 files
  // leave room for a grid of fifty apps, and 32 MB for four files at the
  // ceiling above, where real ones are tens of kilobytes.
  static constexpr uint64_t kMaxStoredFiles = 64;
  static constexpr uint64_t kMaxStoredBytes = uint64_t{32} << 20;

  virtual ~KOVApplicationFileManager() = default;

  // The program's managers by name ("config"); null for another name.
  static KOVApplicationFileManager* managerNamed(const std::string& name);

  virtual std::string name() const = 0;
  // The folder holding the manager's folder and its state file, with a
  // trailing slash.
  virtual std::string baseDirectory() const = 0;
  virtual std::string requestUrl() const = 0;

  // Makes the folder and starts reading the state on the manager's queue;
  // call once after construction. What reads the state (version, items,
  // done) waits for that read; an update does not.
  void setUp();

  // Starts a run unless one is in progress; returns at once.
  void update();
  bool isUpdating() const;
  // The list version of the stored state (0 without one).
  int64_t version() const;
  // The stored file, else the main bundle's resource of that name; nothing
  // when neither exists.
  std::optional<std::string> dataWithFileNamed(const std::string& name) const;

  const std::string& absoluteFileDirectoryPath() const { return fileDirectory_; }
  const std::string& absoluteConfigFilePath() const { return configFile_; }
  // The items of the stored list by name, and the stored "done" flag.
  const std::map<std::string, KOVApplicationFileItem>& items() const;
  std::optional<bool> done() const;

 private:
  using Table = std::map<std::string, KOVApplicationFileItem>;
  // What the folder holds: its files, and the bytes of those and of the
  // parts of downloads in progress.
  struct Usage {
    int64_t files = 0;
    int64_t bytes = 0;
  };

  // The state as its file holds it.
  struct SavedState {
    Table items;
    std::optional<int64_t> version;
    std::optional<bool> done;
  };
  // What the queue found when a list arrived, for the main thread to run.
  struct RunStart {
    bool check = true;                   // false: nothing to do this run
    std::shared_ptr<const Table> table;  // a new list, already saved
    std::optional<int64_t> version;
    std::vector<KOVApplicationFileItem> due;
    Usage usage;
  };

  // Takes the state read at setUp, waiting for it if need be.
  void takeLoadedState() const;
  // Writes the state on the manager's queue; `saved` then runs on the main
  // thread (unless the manager has gone).
  void save(std::function<void()> saved = {});
  void requestList();
  void listChecked(RunStart start, bool savedDone);
  // Starts the next download the budget has room for, else ends the run;
  // `then` runs once the download has started or the run has ended.
  void updateFile(std::function<void()> then = {});
  void downloadEnded(const KOVApplicationFileItem& item, const Usage& before);
  void fileArrived(const KOVApplicationFileItem& item, const std::string& tempFile, const Usage& before);
  void finishRun(std::function<void()> then);
  void endRun();
  Usage footprintOf(const KOVApplicationFileItem& item) const;
  std::optional<uint64_t> roomFor(const KOVApplicationFileItem& item, const Usage& footprint) const;
  void recordVersion(const std::string& name, int32_t version, bool inAttribute);
  // File work for the queue.
  static SavedState readState(const std::string& path);
  static std::vector<KOVApplicationFileItem> dueFiles(const Table& items, const std::string& folder,
                                                      const std::string& versionsFile);
  static Usage measureFolder(const std::string& folder);

  std::string fileDirectory_;
  std::string configFile_;
  std::string versionsFile_;
  // The state read at setUp, until it is taken (by the first reader).
  mutable std::future<std::shared_ptr<SavedState>> loading_;
  // Replaced whole when a list arrives, never changed in place, so that the
  // queue reads it while the main thread goes on.
  mutable std::shared_ptr<const Table> items_ = std::make_shared<const Table>();
  mutable std::optional<int64_t> listVersion_;
  mutable std::optional<bool> done_;
  std::vector<KOVApplicationFileItem> queue_;
  bool finished_ = false;  // no failure since this run's file check
  Usage usage_;            // measured at the file check, kept up after each download
  uint64_t overBudget_ = 0;  // files of this run the budget had no room for
  bool budgetSpent_ = false;  // a download of this run outgrew the room left

  std::shared_ptr<plat::DispatchQueue> saveQueue_;
  // Held by the manager only: what its queue sends back to the main thread
  // runs only while it is alive.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  mutable std::mutex updatingLock_;  // guards only the test-and-set of updating_
  bool updating_ = false;
  // The folder's update lock, held while updating_ (guarded by updatingLock_).
  std::optional<plat::FileLock> updateLock_;
};
