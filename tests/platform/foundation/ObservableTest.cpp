/*
 * Checks the order in which an observable value calls its observers and how they are removed. An
 * observer is registered with a callback for after the change and, if wanted, a second for before
 * it; set runs the before callbacks, stores the value, then runs the after callbacks in order of
 * registration. The token returned by observe is what removes the observer, even from inside a
 * callback.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Observable.h"

namespace {

TEST(Observable, ObserversGetOldAndNewBeforeAndAfterTheChange) {
  plat::Observable<std::string> route("Speaker");
  std::vector<std::string> log;
  // Each callback also reads the value back, which shows that the old one is still stored during
  // "before" and the new one during "after".
  route.observe([&](const std::string& o,
                    const std::string& n) { log.push_back("after " + o + "->" + n + " now " + route.get()); },
                [&](const std::string& o, const std::string& n) {
                  log.push_back("before " + o + "->" + n + " now " + route.get());
                });
  route.observe([&](const std::string& o, const std::string& n) { log.push_back("plain " + o + "->" + n); });

  route.set("Headphones");
  route.set("Headphones");  // an equal value is still a change
  EXPECT_EQ(route.get(), "Headphones");
  EXPECT_EQ(log, (std::vector<std::string>{
                     "before Speaker->Headphones now Speaker",
                     "after Speaker->Headphones now Headphones",
                     "plain Speaker->Headphones",
                     "before Headphones->Headphones now Headphones",
                     "after Headphones->Headphones now Headphones",
                     "plain Headphones->Headphones",
                 }));
}

TEST(Observable, RemovalByTokenAlsoDuringAChange) {
  plat::Observable<int> level;
  std::vector<std::string> log;
  // Declared ahead of the first observer, which captures it by reference; the real token is
  // assigned below, before any change is made.
  plat::Observable<int>::Token second = 0;
  const auto first = level.observe([&](int, int n) {
    log.push_back("first " + std::to_string(n));
    level.removeObserver(second);  // not called for this change any more
  });
  second = level.observe([&](int, int n) { log.push_back("second " + std::to_string(n)); },
                         [&](int, int n) { log.push_back("second before " + std::to_string(n)); });

  level.set(1);
  // The second observer's before callback ran while it was still registered; the first then
  // removed it, so its after callback was skipped within the same change.
  EXPECT_EQ(log, (std::vector<std::string>{"second before 1", "first 1"}));
  log.clear();
  level.removeObserver(first);
  level.removeObserver(first);  // twice is harmless
  level.set(2);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(level.get(), 2);
}

}  // namespace
