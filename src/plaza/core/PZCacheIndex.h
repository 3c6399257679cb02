#pragma once
// PZCacheIndex: the index of the disk cache's data files, one row per key in
// the SQLite table cache_index of "cache.db", with the entries last used
// kept in memory (500 by default, least recently used leaving first).
//
// It knows the total size of the stored data and, when that passes the
// disk capacity, drops the least recently used entries, oldest first, down
// to 80 % of it. The size grows by the whole length of every store (also
// one that replaces a key's data) and is recounted from the table at each
// opening and whenever a removal would make it negative. Access times
// changed in memory reach the table when the entry leaves the memory layer.
//
// Threads: every SQLite call runs on the serial "Data Cache queue". The
// public members may be called from any thread except that queue; lookups
// that miss in memory and removeEntries wait for the queue. The file
// delegate is called on the queue and on callers' threads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Cache.h"
#include "foundation/Value.h"
#include "plaza/core/PZCacheEntityInfo.h"

namespace plat {
class DispatchQueue;
}
class PZCacheIndex;
struct sqlite3;
struct sqlite3_stmt;

// Writes and deletes the data files an index names.
class PZCacheIndexFileDelegate {
 public:
  virtual ~PZCacheIndexFileDelegate() = default;
  virtual void writeFileWithName(PZCacheIndex& index, const std::string& name,
                                 std::shared_ptr<const plat::Value::Data> data) = 0;
  virtual void deleteFileWithName(PZCacheIndex& index, const std::string& name) = 0;
};

class PZCacheIndex {
 public:
  // The index of "cache.db" in the folder, created when missing; null when
  // the database cannot be opened or its table cannot be made.
  static std::unique_ptr<PZCacheIndex> create(const std::string& cacheFolder);
  // Finishes the queued work, finalizes the statements and closes the
  // database. Entries still dirty in memory are not written.
  ~PZCacheIndex();
  PZCacheIndex(const PZCacheIndex&) = delete;
  PZCacheIndex& operator=(const PZCacheIndex&) = delete;

  // Not owned; set before use.
  PZCacheIndexFileDelegate* delegate() const { return delegate_.load(); }
  void setDelegate(PZCacheIndexFileDelegate* delegate) { delegate_ = delegate; }
  uint64_t currentDiskUsage() const { return currentDiskUsage_.load(); }
  uint64_t diskCapacity() const { return diskCapacity_.load(); }
  void setDiskCapacity(uint64_t capacity) { diskCapacity_ = capacity; }
  size_t entryCacheCountLimit() const { return cachedEntries_.countLimit(); }
  void setEntryCacheCountLimit(size_t limit) { cachedEntries_.setCountLimit(limit); }
  plat::DispatchQueue& databaseQueue() const { return *databaseQueue_; }

  // The name of the key's data file, its access registered; none when the
  // key has no entry.
  std::optional<std::string> fileNameForKey(const std::string& key);
  // Records new data for the key, has the delegate write it and answers the
  // new file name.
  std::string storeFileForKey(const std::string& key, std::shared_ptr<const plat::Value::Data> data);
  // Forgets the key and has its file deleted.
  void removeEntryForKey(const std::string& key);
  // Forgets every key holding the fragment (excluding: lacking it). The
  // fragment is a LIKE pattern's middle: "_" and "%" in it are wildcards,
  // and ASCII letters match in either case.
  void removeEntries(const std::string& fragment, bool excludingFragment);

 private:
  using Entry = std::shared_ptr<PZCacheEntityInfo>;
  enum StatementSlot { Insert, RemoveByKey, SelectByKey, SelectByKeyFragment, SelectExcludingKeyFragment, Trim, Update,
                       kStatementCount };

  PZCacheIndex();
  bool open(const std::string& path);
  // When the entry leaves the memory layer.
  void cacheWillEvictObject(const Entry& entry);

  // On the database queue from here on.
  Entry entryForKey(const std::string& key);
  Entry readEntryFromDatabase(const std::string& key);
  std::vector<Entry> readEntriesFromDatabase(const std::string& fragment, bool excludingFragment);
  static Entry createCacheEntityInfo(sqlite3_stmt* statement);
  void writeEntryInDatabase(const Entry& entry);
  void writeBackEvictedEntry(const Entry& entry);
  void updateEntryInDatabaseForKey(const std::string& key, const Entry& entry);
  void removeEntryFromDatabaseForKey(const std::string& key);
  void fetchCurrentDiskUsage();
  void trimDatabase();
  void dropTrimmingTable();
  // The kept statement of the slot, prepared on first use and reset after.
  sqlite3_stmt* keptStatement(StatementSlot slot, const char* sql);
  sqlite3_stmt* oneOffStatement(const char* sql);
  void finishReading(sqlite3_stmt* statement);
  void finalize(sqlite3_stmt* statement);
  // Logs a SQLite result other than the expected one.
  bool expect(int expected, int actual, bool withErrorMessage = true) const;

  std::atomic<PZCacheIndexFileDelegate*> delegate_{nullptr};
  plat::Cache<PZCacheEntityInfo> cachedEntries_;
  // Changed on the database queue only.
  std::atomic<uint64_t> currentDiskUsage_{0};
  std::atomic<uint64_t> diskCapacity_{0};
  sqlite3* database_ = nullptr;
  sqlite3_stmt* statements_[kStatementCount] = {};
  std::shared_ptr<plat::DispatchQueue> databaseQueue_;
};
