#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/UserDefaults.h"
#include "testsupport/TempDir.h"

using plat::UserDefaults;
using plat::Value;

namespace {
std::string keyFor(int thread) {
  std::string key = "k";
  key += std::to_string(thread);
  return key;
}
}  // namespace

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
        defaults.setObject(mine, keyFor(t));
        EXPECT_EQ(defaults.dictionaryForKey(keyFor(t))["row"].integerValue(), i);
        (void)defaults.dictionaryRepresentation();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared["row"].integerValue(), 1);
  const UserDefaults reread(dir / "prefs.plist");
  for (int t = 0; t < 4; ++t) EXPECT_EQ(reread.dictionaryForKey(keyFor(t))["row"].integerValue(), 19);
}
