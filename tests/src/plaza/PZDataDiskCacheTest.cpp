/*
 * Exercises a disk cache that keeps a SQLite table of entries, one file per entry and a memory
 * layer in front. The tests store, read and remove through the cache, drain its pending work, and
 * only then compare the table rows, the file names and the usage count, which should tell the same
 * story. Reopening the folder starts with an empty memory layer and a usage recounted from the
 * table. Access times come from the virtual clock, so the order in which entries are trimmed is
 * under the tests' control.
 */
#include "plaza/core/PZDataDiskCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plaza/core/PZCacheEntityInfo.h"
#include "foundation/Home.h"
#include "support/DiskCacheSupport.h"
#include "support/PlazaFixture.h"
#include "sys/HostTime.h"

namespace {

using plazatest::bytes;
using plazatest::dataFiles;
using plazatest::drain;
using plazatest::tableRows;

class PZDataDiskCacheTest : public plazatest::PlazaFixture {
 protected:
  // Each call opens the same folder, so a second instance finds what the first one wrote. In
  // "cache = openCache()" the new instance is built before the old one is destroyed, so work must
  // be drained beforehand and both are briefly open together.
  std::unique_ptr<PZDataDiskCache> openCache() { return std::make_unique<PZDataDiskCache>(folder()); }
  std::string folder() const { return dir / "DataDiskCache"; }
};

TEST_F(PZDataDiskCacheTest, StoresServesAndRemovesDataAcrossInstances) {
  auto cache = openCache();
  ASSERT_NE(cache->cacheIndex(), nullptr);
  cache->setData(PZDataDiskCache::Data{'p', 'n', 'g'}, "https://img.test/a.png");
  drain(*cache);
  const auto rows = tableRows(folder());
  ASSERT_EQ(rows.size(), 1u);
  const auto& row = rows.at("https://img.test/a.png");
  // 36 characters is the length of a UUID written with hyphens; the same text names the entry's
  // file.
  EXPECT_EQ(row.uuid.size(), 36u);
  EXPECT_EQ(row.fileSize, 3);
  EXPECT_EQ(dataFiles(folder()), std::set<std::string>{row.uuid});

  // A new instance has an empty memory layer: the data comes from its file.
  cache = openCache();
  auto data = cache->dataForURL("https://img.test/a.png");
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, (PZDataDiskCache::Data{'p', 'n', 'g'}));
  EXPECT_FALSE(cache->dataForURL("https://img.test/other.png"));

  cache->removeDataForUrl("https://img.test/a.png");
  drain(*cache);
  EXPECT_FALSE(cache->dataForURL("https://img.test/a.png"));
  EXPECT_TRUE(tableRows(folder()).empty());
  EXPECT_TRUE(dataFiles(folder()).empty());
  EXPECT_EQ(cache->cacheIndex()->currentDiskUsage(), 0u);

  // Removing a key that has no entry changes nothing.
  cache->setData(bytes(5), "https://img.test/b.png");
  drain(*cache);
  cache->removeDataForUrl("https://img.test/none.png");
  drain(*cache);
  EXPECT_EQ(dataFiles(folder()).size(), 1u);
  EXPECT_EQ(cache->cacheIndex()->currentDiskUsage(), 5u);
}

TEST_F(PZDataDiskCacheTest, ReplacingDataSwapsTheFileAndCountsTheWholeNewLengthUntilReopened) {
  auto cache = openCache();
  cache->setData(bytes(10, 'a'), "k");
  drain(*cache);
  const std::string first = tableRows(folder()).at("k").uuid;
  cache->setData(bytes(25, 'b'), "k");
  drain(*cache);
  const auto rows = tableRows(folder());
  ASSERT_EQ(rows.size(), 1u);
  // A replacement gets a fresh file name instead of overwriting the old file, which is deleted, so
  // one file is left.
  EXPECT_NE(rows.at("k").uuid, first);
  EXPECT_EQ(rows.at("k").fileSize, 25);
  EXPECT_EQ(dataFiles(folder()), std::set<std::string>{rows.at("k").uuid});
  // The old length is not taken off; a new index recounts the table.
  EXPECT_EQ(cache->cacheIndex()->currentDiskUsage(), 35u);
  cache = openCache();
  drain(*cache);
  EXPECT_EQ(cache->cacheIndex()->currentDiskUsage(), 25u);
  EXPECT_EQ(*cache->dataForURL("k"), bytes(25, 'b'));
}

// An entry goes when its own size plus the sizes of all strictly older entries is no more than the
// excess over 80% of the capacity. In the first case the excess is 30: the oldest has a total of
// 30 and goes, the second has 60 and stays. Trimming may thus free too little, as in the third
// case, or more than asked, as in the second.
TEST_F(PZDataDiskCacheTest, TrimsTheLeastRecentlyUsedEntriesThatFitTheExcessOverEightyPercent) {
  struct Case {
    const char* name;
    std::vector<int> sizes;
    double secondsBetween;  // 0: all stored at the same time
    uint64_t capacity;
    uint64_t usage;
    std::vector<int> kept;  // indexes of the entries left
  };
  const Case cases[] = {
      // 110 - 80 = 30 to free: the oldest alone (running total 30) goes.
      {"oldest goes", {30, 30, 30, 20}, 1, 100, 80, {1, 2, 3}},
      // Equal access times do not count each other: every entry of at most
      // 30 bytes fits the excess on its own.
      {"equal times", {30, 30, 30, 20}, 0, 100, 0, {}},
      // 120 - 80 = 40 to free, but the oldest alone is 50: nothing fits.
      {"oldest too big", {50, 10, 60}, 1, 100, 120, {0, 1, 2}},
      {"under capacity", {40, 40}, 1, 100, 80, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a table or files; the previous case's cache was destroyed at the
    // end of its pass.
    std::filesystem::remove_all(folder());
    auto cache = openCache();
    cache->cacheIndex()->setDiskCapacity(c.capacity);
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      cache->setData(bytes(c.sizes[i]), "key" + std::to_string(i));
      drain(*cache);
      // Moves the clock only after the store is drained, so that successive entries get access
      // times exactly this far apart.
      plat::Clock::advanceBy(c.secondsBetween);
    }
    EXPECT_EQ(cache->cacheIndex()->currentDiskUsage(), c.usage);
    std::set<std::string> expected;
    for (int i : c.kept) expected.insert("key" + std::to_string(i));
    std::set<std::string> keys;
    std::set<std::string> uuids;
    for (const auto& [key, row] : tableRows(folder())) {
      keys.insert(key);
      uuids.insert(row.uuid);
    }
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(dataFiles(folder()), uuids);
    // Asks the index as well as the table, since an entry left in its memory after trimming would
    // still give a file name.
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(cache->cacheIndex()->fileNameForKey("key" + std::to_string(i)).has_value(),
                expected.count("key" + std::to_string(i)) == 1);
    }
  }
}

TEST_F(PZDataDiskCacheTest, AnExcessPastThe32BitRangeStillFreesTheOldestEntries) {
  // A row as an older run may have left it: nearly 2 GiB, used long ago.
  openCache().reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder() + "/cache.db").c_str(), &db), SQLITE_OK);
  // The columns are file name, key, access time and file size. No file named OLD exists; the row
  // alone makes up the usage.
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO cache_index VALUES ('OLD', 'huge', 0, 2147483000)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  auto cache = openCache();
  drain(*cache);
  ASSERT_EQ(cache->cacheIndex()->currentDiskUsage(), 2147483000u);
  cache->cacheIndex()->setDiskCapacity(0);
  // 2,147,483,700 bytes to free: held at the 32-bit maximum, so the huge row
  // (running total 2,147,483,000) goes and the new one stays.
  cache->setData(bytes(700), "new");
  drain(*cache);
  EXPECT_EQ(cache->cacheIndex()->currentDiskUsage(), 700u);
  const auto rows = tableRows(folder());
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.count("new"), 1u);
}

TEST_F(PZDataDiskCacheTest, NamesInTheTableNeverReachOutOfTheFolder) {
  openCache().reset();
  // Lies beside the cache folder, where "../victim" leads from inside it. Its 7 bytes match the
  // size in the row, so a miss cannot be put down to a wrong length.
  testsupport::writeFile(dir / "victim", "keep me");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder() + "/cache.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO cache_index VALUES ('../victim', 'out', 1, 7);"
                         "INSERT INTO cache_index VALUES ('cache.db', 'db', 2, 7);"
                         "INSERT INTO cache_index VALUES ('..', 'up', 3, 7);"
                         "INSERT INTO cache_index VALUES (NULL, NULL, NULL, NULL);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  auto cache = openCache();
  for (const char* key : {"out", "db", "up", ""}) EXPECT_FALSE(cache->dataForURL(key)) << key;
  // Both ways of deleting in bulk are tried against these rows: removal by session here, then
  // trimming through the tiny capacity.
  cache->removeDataForAccessToken(std::nullopt);
  cache->cacheIndex()->setDiskCapacity(1);
  cache->setData(bytes(30), "trims");
  drain(*cache);
  EXPECT_EQ(testsupport::readFile(dir / "victim"), "keep me");
  // The database is still there and working; besides the new entry (too
  // big for the excess) only the row without a key, which no pattern
  // matches, is left.
  cache = openCache();
  ASSERT_NE(cache->cacheIndex(), nullptr);
  std::set<std::string> keys;
  for (const auto& [key, row] : tableRows(folder())) keys.insert(key);
  // The row with a NULL key is listed as "(null)".
  EXPECT_EQ(keys, (std::set<std::string>{"(null)", "trims"}));
  EXPECT_EQ(*cache->dataForURL("trims"), bytes(30));
}

// A read updates the access time of the entry held in memory, even if the data itself comes from
// the memory layer. The row keeps the older time until the entry is evicted, so a time read from
// the table can lag behind.
TEST_F(PZDataDiskCacheTest, EveryReadRenewsTheAccessTimeWhichReachesTheTableAtEviction) {
  auto cache = openCache();
  cache->setData(bytes(4), "a");
  drain(*cache);
  const double stored = tableRows(folder()).at("a").accessTime;
  EXPECT_DOUBLE_EQ(stored, PZCacheEntityInfo::currentAbsoluteTime());
  plat::Clock::advanceBy(10);
  ASSERT_TRUE(cache->dataForURL("a"));  // from the memory layer
  drain(*cache);
  EXPECT_DOUBLE_EQ(tableRows(folder()).at("a").accessTime, stored);  // not written yet
  cache->setData(bytes(4), "b");
  // With room for one entry, storing "b" pushes "a" out, and that writes its renewed time.
  cache->cacheIndex()->setEntryCacheCountLimit(1);  // "a", the older, leaves memory
  drain(*cache);
  EXPECT_DOUBLE_EQ(tableRows(folder()).at("a").accessTime, stored + 10);
}

TEST_F(PZDataDiskCacheTest, AVanishedFileIsAMissAndItsRowStays) {
  auto cache = openCache();
  cache->setData(bytes(8), "gone");
  drain(*cache);
  const std::string uuid = tableRows(folder()).at("gone").uuid;
  // Closes the cache before the file is deleted, so that the next lookup cannot be answered from
  // memory and has to go to the disk.
  cache.reset();
  std::filesystem::remove(folder() + "/" + uuid);
  cache = openCache();
  EXPECT_FALSE(cache->dataForURL("gone"));
  drain(*cache);
  EXPECT_EQ(tableRows(folder()).count("gone"), 1u);
}

TEST_F(PZDataDiskCacheTest, SessionRemovalDropsSessionlessDataAndThatOfTheToken) {
  auto cache = openCache();
  const std::vector<std::string> keys = {
      "https://img.test/p.png",                       // bound to no session
      "https://g.test/me?access_token=T1",            // the session's
      "https://g.test/me?access_token=T2",            // another session's
      "https://g.test/me?accessXtoken=T3",            // "_" matches any one character
      "https://g.test/me?ACCESS_TOKEN=T4",            // ASCII letters match in either case
      "https://g.test/me?access_token=T1&x=1",        // the session's too
  };
  for (const auto& key : keys) cache->setData(bytes(1), key);
  drain(*cache);

  // Without a token, only keys that do not match the access_token pattern go. The keys with T3 and
  // T4 match it by wildcard and by letter case, so they count as bound to a session and stay.
  cache->removeDataForAccessToken(std::nullopt);
  drain(*cache);
  EXPECT_EQ(tableRows(folder()).size(), 5u);
  EXPECT_EQ(tableRows(folder()).count(keys[0]), 0u);

  // Takes the second and the last key, leaving three entries of one byte each.
  cache->removeDataForAccessToken("T1");
  drain(*cache);
  std::set<std::string> left;
  for (const auto& [key, row] : tableRows(folder())) left.insert(key);
  EXPECT_EQ(left, (std::set<std::string>{keys[2], keys[3], keys[4]}));
  EXPECT_EQ(dataFiles(folder()).size(), 3u);
  EXPECT_EQ(cache->cacheIndex()->currentDiskUsage(), 3u);
}

// Whether the database file holds garbage or is a directory, the cache still opens, but
// cacheIndex() is null, so callers must check it before use. Storing, reading and removing then
// work on memory alone.
TEST_F(PZDataDiskCacheTest, AnUnusableDatabaseLeavesTheMemoryLayerAnswering) {
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"random bytes", [&] { testsupport::writeFile(folder() + "/cache.db", std::string(4096, '\x5a') + "\x01\x02"); }},
      {"a directory", [&] { std::filesystem::create_directories(folder() + "/cache.db"); }},
  };
  for (const auto& [name, spoil] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    spoil();
    auto cache = openCache();
    EXPECT_EQ(cache->cacheIndex(), nullptr);
    cache->setData(bytes(3), "k");
    ASSERT_TRUE(cache->dataForURL("k"));
    EXPECT_EQ(*cache->dataForURL("k"), bytes(3));
    cache->removeDataForAccessToken("T");
    cache->removeDataForUrl("k");
    EXPECT_FALSE(cache->dataForURL("k"));
    drain(*cache);
    // Without an index the data never reached the disk, so no file is left behind.
    EXPECT_EQ(dataFiles(folder()), std::set<std::string>{});
  }
}

TEST_F(PZDataDiskCacheTest, TheMemoryLayerKeepsAMegabyteAndTheSharedCacheLivesInTheHome) {
  auto cache = openCache();
  EXPECT_EQ(cache->cacheSizeMemory(), 1024u * 1024u);
  EXPECT_EQ(cache->cacheIndex()->diskCapacity(), 10u * 1024u * 1024u);
  // Discards a shared cache made by an earlier test, so the next call builds one in this test's
  // home; the reset at the end does the same for later tests.
  PZDataDiskCache::resetSharedCacheForTesting();
  PZDataDiskCache& shared = PZDataDiskCache::sharedCache();
  EXPECT_EQ(&shared, &PZDataDiskCache::sharedCache());
  EXPECT_EQ(shared.dataCachePath(), plat::cachesDirectory() + "/DataDiskCache");
  shared.setData(bytes(2), "s");
  drain(shared);
  EXPECT_EQ(tableRows(shared.dataCachePath()).count("s"), 1u);
  PZDataDiskCache::resetSharedCacheForTesting();
}

}  // namespace
