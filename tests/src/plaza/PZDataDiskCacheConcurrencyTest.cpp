#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "plaza/core/PZDataDiskCache.h"
#include "support/DiskCacheSupport.h"
#include "testsupport/TempDir.h"

namespace {

// Stores, lookups and removals from several threads at once, with a small
// capacity and a small entry layer so that trims and evictions run
// alongside; afterwards the table, the files and the usage agree.
TEST(PZDataDiskCacheConcurrencyTest, ThreadsStoreLookUpAndRemoveTogether) {
  testsupport::TempDir dir;
  const std::string folder = dir / "DataDiskCache";
  {
    PZDataDiskCache cache(folder);
    ASSERT_NE(cache.cacheIndex(), nullptr);
    cache.cacheIndex()->setDiskCapacity(4000);
    cache.cacheIndex()->setEntryCacheCountLimit(8);
    cache.setCacheSizeMemory(2000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&cache, t] {
        for (int i = 0; i < 60; ++i) {
          const std::string key = "https://img.test/" + std::to_string((i * 7 + t) % 24) + ".png";
          switch ((i + t) % 4) {
            case 0:
            case 1:
              cache.setData(plazatest::bytes(100 + i, static_cast<uint8_t>(t)), key);
              break;
            case 2:
              if (auto data = cache.dataForURL(key)) {
                EXPECT_GE(data->size(), 100u);
              }
              break;
            default:
              if (i % 8 == 3) {
                cache.removeDataForAccessToken(std::nullopt);
              } else {
                cache.removeDataForUrl(key);
              }
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    plazatest::drain(cache);
  }
  // Every row names a file that is there, and a new index counts them.
  const auto files = plazatest::dataFiles(folder);
  uint64_t total = 0;
  for (const auto& [key, row] : plazatest::tableRows(folder)) {
    EXPECT_EQ(files.count(row.uuid), 1u) << key;
    total += static_cast<uint64_t>(row.fileSize);
  }
  PZDataDiskCache reopened(folder);
  plazatest::drain(reopened);
  EXPECT_EQ(reopened.cacheIndex()->currentDiskUsage(), total);
}

}  // namespace
