// Base64 of 64 KiB, a memoised SQLite call through the loader against the
// same call linked directly, and the cost of an entry whose behaviour is off.

#include <benchmark/benchmark.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "plaza/core/PZBase64.h"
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

}  // namespace

BENCHMARK_MAIN();
