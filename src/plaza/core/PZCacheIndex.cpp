/*
 * Maps cache keys to data file names through two layers: entries in memory answer first, and the
 * SQLite table answers what they miss. Stores and removals change memory on the calling thread and
 * queue the row's change, so the serial queue applies them in the order they were asked for. The
 * connection, the statements and the changes of the disk usage belong to that queue and need no
 * lock. Files are touched through the delegate alone, under a new name for each store. SQLite
 * failures are logged and the work goes on, except while opening.
 */
#include "plaza/core/PZCacheIndex.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>

#include "foundation/DispatchQueue.h"
#include "plaza/core/PZDynamicSqlite.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS cache_index (uuid TEXT, key TEXT PRIMARY KEY, access_time REAL, file_size INTEGER)";
// The values follow the table's column order: uuid, key, access_time, file_size. kUpdate takes the
// key last instead, so the two are bound differently.
constexpr const char* kInsert = "INSERT INTO cache_index VALUES (?, ?, ?, ?)";
constexpr const char* kUpdate = "UPDATE cache_index SET uuid=?, access_time=?, file_size=? WHERE key=?";
// This and the next two selects share one column order, which createCacheEntityInfo reads by
// position; change them together.
constexpr const char* kSelectByKey = "SELECT uuid, key, access_time, file_size FROM cache_index WHERE key = ?";
constexpr const char* kSelectByKeyFragment = "SELECT uuid, key, access_time, file_size FROM cache_index WHERE key LIKE ?";
constexpr const char* kSelectExcludingKeyFragment =
    "SELECT uuid, key, access_time, file_size FROM cache_index WHERE key NOT LIKE ?";
constexpr const char* kRemoveByKey = "DELETE FROM cache_index WHERE key=?";
constexpr const char* kSumFileSizes = "SELECT SUM(file_size) FROM cache_index";
constexpr const char* kDropTrimmed = "DROP TABLE IF EXISTS trimmed";
// Each row's running total is its own size plus those of all rows with an earlier access time.
// Sizes 10, 20 and 40, oldest first, give 10, 30 and 70; a bound of 30 picks the first two.
constexpr const char* kBuildTrimmed =
    "CREATE TABLE trimmed AS SELECT uuid, key, access_time, file_size, running_total FROM ( SELECT a1.uuid, a1.key, "
    "a1.access_time, a1.file_size, SUM(a2.file_size) running_total FROM cache_index a1, cache_index a2 WHERE "
    "a1.access_time > a2.access_time OR (a1.access_time = a2.access_time AND a1.uuid = a2.uuid) GROUP BY a1.uuid "
    "ORDER BY a1.access_time) rt WHERE rt.running_total <= ?";
constexpr const char* kSelectTrimmed = "SELECT uuid, key, file_size FROM trimmed";
constexpr const char* kDeleteTrimmed = "DELETE FROM cache_index WHERE key IN (SELECT key from trimmed)";

// SQLITE_OPEN_READWRITE (2) plus SQLITE_OPEN_CREATE (4); without the latter a folder that has no
// database yet would fail to open.
constexpr int kOpenReadWriteCreate = 6;
constexpr size_t kEntryCountLimit = 500;

// A value for a 32-bit column or parameter, held inside its range.
int clampToInt32(double value) {
  // Converting a double outside int's range is undefined in C++, so the clamp comes first:
  // 3000000000 becomes 2147483647.
  return static_cast<int>(std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// Binds UTF-8 text that SQLite does not copy: the caller keeps it alive
// until the statement has stepped.
int bindText(sqlite3_stmt* statement, int index, const std::string& text) {
  return PZDynamicSqlite3BindText(statement, index, text.c_str(), -1, SQLITE_STATIC);
}

// Copies the text, since SQLite's pointer holds only until the statement steps again or is reset.
// A NULL column reads as an empty string.
std::string columnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = PZDynamicSqlite3ColumnText(statement, column);
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

}  // namespace

PZCacheIndex::PZCacheIndex() = default;

std::unique_ptr<PZCacheIndex> PZCacheIndex::create(const std::string& cacheFolder) {
  std::unique_ptr<PZCacheIndex> index(new PZCacheIndex());
  std::string path = cacheFolder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += "cache.db";
  index->databaseQueue_ = plat::DispatchQueue::create("Data Cache queue", plat::DispatchQueue::Kind::Serial);
  bool opened = false;
  // Opening already goes through the queue, so the connection is never used off it; the wait is
  // needed because the result decides what is returned.
  index->databaseQueue_->sync([&] { opened = index->open(path); });
  if (!opened) return nullptr;
  // Queued before the index is handed out, so the recount runs ahead of any store and cannot
  // overwrite a store's addition. Until it has run, currentDiskUsage() answers 0.
  index->databaseQueue_->async([raw = index.get()] { raw->fetchCurrentDiskUsage(); });
  index->cachedEntries_.setEvictionHandler(
      [raw = index.get()](const std::string&, const Entry& entry) { raw->cacheWillEvictObject(entry); });
  index->cachedEntries_.setCountLimit(kEntryCountLimit);
  return index;
}

bool PZCacheIndex::open(const std::string& path) {
  if (PZDynamicSqlite3OpenV2(path.c_str(), &database_, kOpenReadWriteCreate, nullptr) == SQLITE_OK &&
      PZDynamicSqlite3Exec(database_, kCreateTable, nullptr, nullptr, nullptr) == SQLITE_OK) {
    return true;
  }
  // A failed open may still have made a connection, which must be closed.
  if (database_) PZDynamicSqlite3Close(database_);
  database_ = nullptr;
  return false;
}

PZCacheIndex::~PZCacheIndex() {
  // Entries dropped from here on, also when the cache member itself is destroyed, must not queue a
  // write on a queue that is going away.
  cachedEntries_.setEvictionHandler(nullptr);
  if (databaseQueue_) {
    databaseQueue_->async([this] {
      // Statements go before the connection, because SQLite refuses to close one that still has
      // unfinalized statements. The error text is not asked for here: after the close there is no
      // connection to read it from.
      for (sqlite3_stmt*& statement : statements_) {
        if (statement) expect(SQLITE_OK, PZDynamicSqlite3Finalize(statement), false);
        statement = nullptr;
      }
      if (database_) expect(SQLITE_OK, PZDynamicSqlite3Close(database_), false);
      database_ = nullptr;
    });
    // Runs what is still queued, then joins the queue's thread.
    databaseQueue_.reset();
  }
}

// Only reports a mismatch. None of the callers here branches on the answer, so a failed bind or
// step is logged and the method carries on.
bool PZCacheIndex::expect(int expected, int actual, bool withErrorMessage) const {
  if (expected == actual) return true;
  PZLogger::singleShotLogEntryFormatString(PZLoggingBehaviorCacheErrors, "PZCacheIndex: Expecting result %d, actual %d",
                                           expected, actual);
  if (withErrorMessage && database_) {
    PZLogger::singleShotLogEntryFormatString(PZLoggingBehaviorCacheErrors, "PZCacheIndex: SQLite error: %s",
                                             PZDynamicSqlite3Errmsg(database_));
  }
  return false;
}

// The SQL counts only on the slot's first use, so a slot must always be passed the same text. A
// reset keeps the old bindings, whose text may be gone by then; callers therefore bind every
// parameter again before stepping.
sqlite3_stmt* PZCacheIndex::keptStatement(StatementSlot slot, const char* sql) {
  sqlite3_stmt*& statement = statements_[slot];
  if (!statement) {
    expect(SQLITE_OK, PZDynamicSqlite3PrepareV2(database_, sql, -1, &statement, nullptr));
  } else {
    expect(SQLITE_OK, PZDynamicSqlite3Reset(statement));
  }
  return statement;
}

sqlite3_stmt* PZCacheIndex::oneOffStatement(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  expect(SQLITE_OK, PZDynamicSqlite3PrepareV2(database_, sql, -1, &statement, nullptr));
  return statement;
}

void PZCacheIndex::finishReading(sqlite3_stmt* statement) {
  // A read left open would keep the table busy for the trim's schema
  // changes; its reset result repeats the step's and needs no second entry.
  if (statement) PZDynamicSqlite3Reset(statement);
}

void PZCacheIndex::finalize(sqlite3_stmt* statement) {
  if (statement) expect(SQLITE_OK, PZDynamicSqlite3Finalize(statement));
}

// Queues the write instead of waiting for it, as trimDatabase removes entries while on the queue,
// where a wait could not end. The captured pointer keeps the entry alive until the write.
void PZCacheIndex::cacheWillEvictObject(const Entry& entry) {
  if (!entry || !entry->isDirty()) return;
  databaseQueue_->async([this, entry] { writeBackEvictedEntry(entry); });
}

void PZCacheIndex::writeBackEvictedEntry(const Entry& entry) {
  // Only the access time of the row it was read from or stored as: when the
  // key has since been stored anew or removed, the entry is stale, and
  // writing it would name a file that is gone (and delete the new one).
  const Entry row = readEntryFromDatabase(entry->key());
  if (row && row->uuid() == entry->uuid()) {
    updateEntryInDatabaseForKey(entry->key(), entry);
  } else {
    entry->setDirty(false);
  }
}

// Runs on the caller's thread and waits for the queue on a miss, so it must not be called from the
// queue. The wait also lets rows queued earlier be written before the read. A key without a row is
// not remembered and is looked up again next time.
PZCacheIndex::Entry PZCacheIndex::entryForKey(const std::string& key) {
  if (Entry entry = cachedEntries_.object(key)) return entry;
  Entry entry;
  databaseQueue_->sync([&] { entry = readEntryFromDatabase(key); });
  if (entry) cachedEntries_.setObject(key, entry);
  return entry;
}

std::optional<std::string> PZCacheIndex::fileNameForKey(const std::string& key) {
  const Entry entry = entryForKey(key);
  if (!entry) return std::nullopt;
  // Changes memory only; the row keeps its old time until the entry is evicted and written back.
  entry->registerAccess();
  return entry->uuid();
}

std::string PZCacheIndex::storeFileForKey(const std::string& key, std::shared_ptr<const plat::Value::Data> data) {
  // A new name for every store keeps a replaced key's old file untouched until
  // writeEntryInDatabase has pointed the row at the new one.
  const std::string name = PZUtility::newUUIDString();
  const uint64_t length = data ? data->size() : 0;
  auto entry = std::make_shared<PZCacheEntityInfo>(key, name, 0.0, length);
  entry->registerAccess();
  // The write is asked for before the row is queued: a trim on the queue
  // may delete this very file, and its deletion must come after the write
  // on the file queue, or the file would stay behind unnamed.
  if (PZCacheIndexFileDelegate* delegate = delegate_.load()) delegate->writeFileWithName(*this, name, std::move(data));
  databaseQueue_->async([this, entry, length] {
    writeEntryInDatabase(entry);
    currentDiskUsage_ += length;
    // The capacity starts at 0, so until setDiskCapacity is called every store that adds bytes
    // sets off a trim.
    if (currentDiskUsage_ > diskCapacity_) trimDatabase();
  });
  // Lets lookups find the new name at once, without waiting for the queued row.
  cachedEntries_.setObject(key, entry);
  return name;
}

void PZCacheIndex::removeEntryForKey(const std::string& key) {
  const Entry entry = entryForKey(key);
  if (!entry) return;
  // A clean entry is ignored by cacheWillEvictObject, so taking it out of memory queues no
  // pointless write for a row about to be deleted.
  entry->setDirty(false);
  const uint64_t size = entry->fileSize();
  cachedEntries_.removeObject(key);
  databaseQueue_->async([this, key, size, uuid = entry->uuid()] {
    // The row goes first, so that a recount no longer includes it. The comparison keeps the
    // unsigned total from wrapping: with 100 counted and 150 to remove, the table is summed again.
    removeEntryFromDatabaseForKey(key);
    if (currentDiskUsage_ < size) {
      fetchCurrentDiskUsage();
    } else {
      currentDiskUsage_ -= size;
    }
    if (PZCacheIndexFileDelegate* delegate = delegate_.load()) delegate->deleteFileWithName(*this, uuid);
  });
}

void PZCacheIndex::removeEntries(const std::string& fragment, bool excludingFragment) {
  std::vector<Entry> entries;
  databaseQueue_->sync([&] { entries = readEntriesFromDatabase(fragment, excludingFragment); });
  for (const Entry& entry : entries) {
    // Puts the row just read into memory so that removeEntryForKey need not wait on the queue for
    // each key. An entry already there stays, as it may be newer than the row.
    if (!cachedEntries_.object(entry->key())) cachedEntries_.setObject(entry->key(), entry);
    removeEntryForKey(entry->key());
  }
}

PZCacheIndex::Entry PZCacheIndex::readEntryFromDatabase(const std::string& key) {
  sqlite3_stmt* statement = keptStatement(SelectByKey, kSelectByKey);
  expect(SQLITE_OK, bindText(statement, 1, key));
  Entry entry;
  if (PZDynamicSqlite3Step(statement) == SQLITE_ROW) entry = createCacheEntityInfo(statement);
  finishReading(statement);
  return entry;
}

std::vector<PZCacheIndex::Entry> PZCacheIndex::readEntriesFromDatabase(const std::string& fragment,
                                                                       bool excludingFragment) {
  sqlite3_stmt* statement = excludingFragment
                                ? keptStatement(SelectExcludingKeyFragment, kSelectExcludingKeyFragment)
                                : keptStatement(SelectByKeyFragment, kSelectByKeyFragment);
  // The pattern is bound without a copy and must outlive the loop below. An empty fragment gives
  // "%%", which matches every key, so the excluding form then finds none.
  std::string pattern = "%";
  pattern.append(fragment).append("%");
  expect(SQLITE_OK, bindText(statement, 1, pattern));
  std::vector<Entry> entries;
  while (PZDynamicSqlite3Step(statement) == SQLITE_ROW) entries.push_back(createCacheEntityInfo(statement));
  finishReading(statement);
  return entries;
}

// The select yields uuid before key while the constructor takes the key first, hence columns 1 and
// 0. A negative size becomes 0 rather than a huge unsigned number.
PZCacheIndex::Entry PZCacheIndex::createCacheEntityInfo(sqlite3_stmt* statement) {
  const int size = PZDynamicSqlite3ColumnInt(statement, 3);
  return std::make_shared<PZCacheEntityInfo>(columnText(statement, 1), columnText(statement, 0),
                                             PZDynamicSqlite3ColumnDouble(statement, 2),
                                             static_cast<uint64_t>(std::max(size, 0)));
}

// The key is the primary key, so a second insert for it would fail; an existing row is updated
// instead. Its old file is deleted only after the row names the new one, and not at all when both
// names are equal.
void PZCacheIndex::writeEntryInDatabase(const Entry& entry) {
  const Entry existing = readEntryFromDatabase(entry->key());
  if (existing) {
    updateEntryInDatabaseForKey(entry->key(), entry);
    if (existing->uuid() != entry->uuid()) {
      if (PZCacheIndexFileDelegate* delegate = delegate_.load()) delegate->deleteFileWithName(*this, existing->uuid());
    }
  } else {
    sqlite3_stmt* statement = keptStatement(Insert, kInsert);
    expect(SQLITE_OK, bindText(statement, 1, entry->uuid()));
    expect(SQLITE_OK, bindText(statement, 2, entry->key()));
    expect(SQLITE_OK, PZDynamicSqlite3BindDouble(statement, 3, entry->accessTime()));
    expect(SQLITE_OK, PZDynamicSqlite3BindInt(statement, 4, clampToInt32(static_cast<double>(entry->fileSize()))));
    expect(SQLITE_DONE, PZDynamicSqlite3Step(statement));
  }
  entry->setDirty(false);
}

void PZCacheIndex::updateEntryInDatabaseForKey(const std::string& key, const Entry& entry) {
  sqlite3_stmt* statement = keptStatement(Update, kUpdate);
  expect(SQLITE_OK, bindText(statement, 1, entry->uuid()));
  expect(SQLITE_OK, PZDynamicSqlite3BindDouble(statement, 2, entry->accessTime()));
  expect(SQLITE_OK, PZDynamicSqlite3BindInt(statement, 3, clampToInt32(static_cast<double>(entry->fileSize()))));
  expect(SQLITE_OK, bindText(statement, 4, key));
  expect(SQLITE_DONE, PZDynamicSqlite3Step(statement));
  entry->setDirty(false);
}

void PZCacheIndex::removeEntryFromDatabaseForKey(const std::string& key) {
  sqlite3_stmt* statement = keptStatement(RemoveByKey, kRemoveByKey);
  expect(SQLITE_OK, bindText(statement, 1, key));
  expect(SQLITE_DONE, PZDynamicSqlite3Step(statement));
}

// SUM over an empty table still yields one row, holding NULL that reads as 0, so a row is expected
// in every case.
void PZCacheIndex::fetchCurrentDiskUsage() {
  sqlite3_stmt* statement = oneOffStatement(kSumFileSizes);
  expect(SQLITE_ROW, PZDynamicSqlite3Step(statement));
  // A sum past the 32-bit range reads as a negative number; none is kept.
  currentDiskUsage_ = static_cast<uint64_t>(std::max(PZDynamicSqlite3ColumnInt(statement, 0), 0));
  finalize(statement);
}

void PZCacheIndex::dropTrimmingTable() {
  sqlite3_stmt* statement = oneOffStatement(kDropTrimmed);
  expect(SQLITE_DONE, PZDynamicSqlite3Step(statement));
  finalize(statement);
}

// Picks the oldest rows into the table trimmed, deletes their files and memory entries, then the
// rows themselves. With a capacity of 1000 and 1100 in use, the bound is 1100 - 800 = 300 bytes.
// Being on the serial queue throughout, no store's row can slip in between the choice and the
// deletion.
void PZCacheIndex::trimDatabase() {
  if (currentDiskUsage_ <= diskCapacity_) return;
  // trimmed is an ordinary table in cache.db, so an interrupted trim may have left one behind, and
  // CREATE TABLE would fail on it.
  dropTrimmingTable();
  // The excess over 80 % of the capacity, held inside the parameter's 32-bit
  // range rather than truncated into it.
  const double bytesToFree =
      static_cast<double>(currentDiskUsage_.load()) - 0.8 * static_cast<double>(diskCapacity_.load());
  sqlite3_stmt* build = keptStatement(Trim, kBuildTrimmed);
  expect(SQLITE_OK, PZDynamicSqlite3BindInt(build, 1, clampToInt32(bytesToFree)));
  expect(SQLITE_DONE, PZDynamicSqlite3Step(build));

  uint64_t freed = 0;
  // Prepared only now, since SQLite cannot prepare a select on a table that does not exist yet.
  sqlite3_stmt* list = oneOffStatement(kSelectTrimmed);
  while (PZDynamicSqlite3Step(list) == SQLITE_ROW) {
    const std::string uuid = columnText(list, 0);
    const std::string key = columnText(list, 1);
    freed += static_cast<uint64_t>(std::max(PZDynamicSqlite3ColumnInt(list, 2), 0));
    if (const Entry entry = cachedEntries_.object(key)) {
      // Cleared before the removal so that the eviction handler does not queue a write for the
      // dropped row.
      entry->setDirty(false);
      cachedEntries_.removeObject(key);
    }
    if (PZCacheIndexFileDelegate* delegate = delegate_.load()) delegate->deleteFileWithName(*this, uuid);
  }
  // An unfinished read of trimmed would keep the drop at the end from succeeding.
  finalize(list);

  sqlite3_stmt* remove = oneOffStatement(kDeleteTrimmed);
  expect(SQLITE_DONE, PZDynamicSqlite3Step(remove));
  finalize(remove);

  // The row sizes can add up to more than the running count; the minimum stops it at 0 instead of
  // letting it wrap.
  currentDiskUsage_ -= std::min(freed, currentDiskUsage_.load());
  dropTrimmingTable();
}
