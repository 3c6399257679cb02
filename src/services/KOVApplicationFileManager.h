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
// service says nothing is new. Main thread only; the network work runs on
// the networking thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PropertyList.h"
#include "foundation/Value.h"
#include "services/KOVApplicationFileItem.h"

class KOVApplicationFileManager {
 public:
  // The list names a few dozen files (a few hundred bytes each).
  static constexpr uint64_t kLargestFileList = 1 << 20;
  // The files are property lists and settings, read under the property
  // list reader's cap; a download stops there and removes its part.
  static constexpr uint64_t kLargestFile = plat::kMaxPropertyListBytes;

  virtual ~KOVApplicationFileManager() = default;

  // The program's managers by name ("config"); null for another name.
  static KOVApplicationFileManager* managerNamed(const std::string& name);

  virtual std::string name() const = 0;
  // The folder holding the manager's folder and its state file, with a
  // trailing slash.
  virtual std::string baseDirectory() const = 0;
  virtual std::string requestUrl() const = 0;

  // Makes the folder and reads the state; call once after construction.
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
  const std::map<std::string, KOVApplicationFileItem>& items() const { return items_; }
  std::optional<bool> done() const { return done_; }

 private:
  void loadState();
  void save();
  void listArrived(const plat::Value& reply);
  void checkFileList();
  void updateFile();
  void fileArrived(const KOVApplicationFileItem& item, const std::string& tempFile);
  void endRun();
  int64_t storedVersion(const std::string& name, const plat::Value& record) const;
  void recordVersion(const std::string& name, int32_t version, bool inAttribute);

  std::string fileDirectory_;
  std::string configFile_;
  std::string versionsFile_;
  std::map<std::string, KOVApplicationFileItem> items_;
  std::optional<int64_t> listVersion_;
  std::optional<bool> done_;
  bool hasState_ = false;
  std::vector<KOVApplicationFileItem> queue_;
  bool finished_ = false;  // no failure since this run's file check

  mutable std::mutex updatingLock_;  // guards only the test-and-set of updating_
  bool updating_ = false;
};
