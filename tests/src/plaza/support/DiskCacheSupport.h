#pragma once
// Looking into a disk data cache from its tests: its queues drained, its
// table read with SQLite directly, the files in its folder.

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "foundation/DispatchQueue.h"
#include "plaza/core/PZDataDiskCache.h"

namespace plazatest {

// Waits until the index's queued work and the file writes and deletions it
// asked for have run.
inline void drain(PZDataDiskCache& cache) {
  if (PZCacheIndex* index = cache.cacheIndex()) index->databaseQueue().sync([] {});
  cache.fileQueue().sync([] {});
}

struct Row {
  std::string uuid;
  double accessTime = 0;
  int fileSize = 0;
};

// The rows of cache_index by key, read through a connection of its own.
inline std::map<std::string, Row> tableRows(const std::string& folder) {
  std::map<std::string, Row> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((folder + "/cache.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT uuid, key, access_time, file_size FROM cache_index", -1, &statement,
                           nullptr) == SQLITE_OK) {
      const auto text = [&](int column) {
        const unsigned char* value = sqlite3_column_text(statement, column);
        return value ? std::string(reinterpret_cast<const char*>(value)) : std::string("(null)");
      };
      while (sqlite3_step(statement) == SQLITE_ROW) {
        rows[text(1)] = Row{text(0), sqlite3_column_double(statement, 2), sqlite3_column_int(statement, 3)};
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

// The names of the data files in the folder.
inline std::set<std::string> dataFiles(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    if (!name.starts_with("cache.db")) names.insert(name);
  }
  return names;
}

inline PZDataDiskCache::Data bytes(size_t count, uint8_t fill = 'x') { return PZDataDiskCache::Data(count, fill); }

}  // namespace plazatest
