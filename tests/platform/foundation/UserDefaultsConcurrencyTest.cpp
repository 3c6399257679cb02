#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/UserDefaults.h"
#include "support/TempDir.h"

using plat::UserDefaults;
using plat::Value;

// The main thread and a few others read and write the same defaults; every
// write survives and nothing races.
TEST(UserDefaultsConcurrencyTest, ThreadsShareTheDefaults) {
  testsupport::TempDir dir;
  UserDefaults defaults(dir / "prefs.plist");
  const Value shared(Value::Dictionary{{"sec", 0}, {"row", 1}});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&defaults, shared, t] {
      for (int i = 0; i < 20; ++i) {
        // Each thread changes its own copy of a shared value.
        Value mine = shared;
        mine.set("row", i);
        defaults.setObject(mine, "k" + std::to_string(t));
        EXPECT_EQ(defaults.dictionaryForKey("k" + std::to_string(t))["row"].integerValue(), i);
        (void)defaults.dictionaryRepresentation();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared["row"].integerValue(), 1);
  const UserDefaults reread(dir / "prefs.plist");
  for (int t = 0; t < 4; ++t) EXPECT_EQ(reread.dictionaryForKey("k" + std::to_string(t))["row"].integerValue(), 19);
}
