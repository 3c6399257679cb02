// Base64 of 64 KiB, a memoised SQLite call through the loader against the
// same call linked directly, the cost of an entry whose behaviour is off, and
// the disk data cache's reads: from its memory layer, and from its file when
// the index entry is in memory.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "plaza/core/PZBase64.h"
#include "plaza/core/PZDataDiskCache.h"
#include "plaza/core/PZDynamicSqlite.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSettings.h"

namespace {

const std::vector<uint8_t>& bytes() {
  static const std::vector<uint8_t> data = [] {
    std::mt19937 random(36);
    std::vector<uint8_t> d(64 << 10);
    for (auto& b : d) b = static_cast<uint8_t>(random());
    return d;
  }();
  return data;
}

void BM_Base64Encode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PZBase64StringFromBytes(bytes()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes().size()));
}
BENCHMARK(BM_Base64Encode);

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = PZBase64StringFromBytes(bytes());
  for (auto _ : state) benchmark::DoNotOptimize(PZBase64DataFromString(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes().size()));
}
BENCHMARK(BM_Base64Decode);

// sqlite3_column_int on a prepared row: the wrapper's look-up is one key and
// one table search under a lock.
struct Row {
  Row() {
    sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_prepare_v2(db, "SELECT 42", -1, &statement, nullptr);
    sqlite3_step(statement);
  }
  ~Row() {
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
};

void BM_SqliteColumnThroughLoader(benchmark::State& state) {
  Row row;
  for (auto _ : state) benchmark::DoNotOptimize(PZDynamicSqlite3ColumnInt(row.statement, 0));
}
BENCHMARK(BM_SqliteColumnThroughLoader);

void BM_SqliteColumnLinked(benchmark::State& state) {
  Row row;
  for (auto _ : state) benchmark::DoNotOptimize(sqlite3_column_int(row.statement, 0));
}
BENCHMARK(BM_SqliteColumnLinked);

void BM_LogEntryOfDisabledBehaviour(benchmark::State& state) {
  PZSettings::setLoggingBehavior(std::set<std::string>{"developer_errors"});
  for (auto _ : state) PZLogger::singleShotLogEntryFormatString("cache_errors", "cache miss for %s", "some-key");
}
BENCHMARK(BM_LogEntryOfDisabledBehaviour);

// A cache in a fresh folder holding one 16 KiB datum, its writes finished.
struct CacheFolder {
  CacheFolder() {
    path = std::filesystem::temp_directory_path() / ("plaza-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path);
    cache = std::make_unique<PZDataDiskCache>(path.string());
    cache->setData(PZDataDiskCache::Data(16 << 10, 'p'), kURL);
    cache->cacheIndex()->databaseQueue().sync([] {});
    cache->fileQueue().sync([] {});
  }
  ~CacheFolder() {
    cache.reset();
    std::filesystem::remove_all(path);
  }
  static constexpr const char* kURL = "https://images.pzcdn.invalid/p.jpg";
  std::filesystem::path path;
  std::unique_ptr<PZDataDiskCache> cache;
};

void BM_DiskCacheMemoryHit(benchmark::State& state) {
  CacheFolder folder;
  for (auto _ : state) benchmark::DoNotOptimize(folder.cache->dataForURL(CacheFolder::kURL));
}
BENCHMARK(BM_DiskCacheMemoryHit);

void BM_DiskCacheFileRead(benchmark::State& state) {
  CacheFolder folder;
  folder.cache->setCacheSizeMemory(1);  // nothing stays in the memory layer
  for (auto _ : state) benchmark::DoNotOptimize(folder.cache->dataForURL(CacheFolder::kURL));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (16 << 10));
}
BENCHMARK(BM_DiskCacheFileRead);

}  // namespace

BENCHMARK_MAIN();
