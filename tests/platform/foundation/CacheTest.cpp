/*
 * Checks a cache bounded by entry count and by total cost, using its eviction handler to see which
 * entries leave and in what order. A small recorder appends the key of each reported entry, and
 * the tests compare that list with the count, cost and objects left behind. The last test installs
 * its own handler, which writes back into the cache while an eviction is under way.
 */
#include "foundation/Cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Evictions {
  std::vector<std::string> keys;
  void attach(plat::Cache<int>& cache) {
    // The handler captures this, so the recorder must not move or die while the cache can still
    // call it.
    cache.setEvictionHandler([this](const std::string& key, const std::shared_ptr<int>&) { keys.push_back(key); });
  }
};

TEST(CacheTest, EvictsTheLeastRecentlyUsedPastEitherLimit) {
  plat::Cache<int> cache;
  Evictions evictions;
  evictions.attach(cache);
  cache.setCountLimit(3);
  cache.setTotalCostLimit(100);
  cache.setObject("a", std::make_shared<int>(1), 10);
  cache.setObject("b", std::make_shared<int>(2), 10);
  cache.setObject("c", std::make_shared<int>(3), 10);
  ASSERT_TRUE(cache.object("a"));  // "b" is now the least recently used
  cache.setObject("d", std::make_shared<int>(4), 10);
  EXPECT_EQ(evictions.keys, std::vector<std::string>{"b"});
  EXPECT_FALSE(cache.object("b"));

  // "e" makes four (so "c" goes) and a cost of 105 (so "a" goes too).
  cache.setObject("e", std::make_shared<int>(5), 85);
  EXPECT_EQ(evictions.keys, (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(cache.count(), 2u);
  // What is left is "d" at 10 and "e" at 85.
  EXPECT_EQ(cache.totalCost(), 95u);

  // Lowering a limit trims at once.
  cache.setCountLimit(1);
  EXPECT_EQ(evictions.keys.back(), "d");
  EXPECT_EQ(*cache.object("e"), 5);
}

TEST(CacheTest, RemovalIsHeardAndReplacementIsNot) {
  plat::Cache<int> cache;
  Evictions evictions;
  evictions.attach(cache);
  cache.setObject("a", std::make_shared<int>(1), 5);
  cache.setObject("a", std::make_shared<int>(2), 7);
  EXPECT_TRUE(evictions.keys.empty());
  EXPECT_EQ(*cache.object("a"), 2);
  EXPECT_EQ(cache.totalCost(), 7u);
  // An absent key is not reported, so the list below holds just "a" and "b".
  cache.removeObject("missing");
  cache.removeObject("a");
  cache.setObject("b", std::make_shared<int>(3));
  cache.removeAllObjects();
  EXPECT_EQ(evictions.keys, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(cache.totalCost(), 0u);
}

TEST(CacheTest, AHandlerMayUseTheCache) {
  plat::Cache<int> cache;
  cache.setCountLimit(1);
  // The key test ends the chain: storing "kept-a" pushes out "b" under the limit of 1, and the
  // nested call for "b" stores nothing.
  cache.setEvictionHandler([&](const std::string& key, const std::shared_ptr<int>&) {
    if (key == "a") cache.setObject("kept-a", std::make_shared<int>(9));
  });
  cache.setObject("a", std::make_shared<int>(1));
  cache.setObject("b", std::make_shared<int>(2));  // evicts "a", whose handler evicts "b"
  EXPECT_EQ(*cache.object("kept-a"), 9);
  EXPECT_EQ(cache.count(), 1u);
}

}  // namespace
