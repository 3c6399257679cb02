#pragma once
// The entity tags seen so far, by key, kept in the home's
// "Documents/.cache.plist" (an XML property list of strings, replaced
// atomically on every change). Main thread only.

#include <string>
#include <vector>

#include "foundation/Value.h"

class CacheUtils {
 public:
  // What getETag answers for a key never stored.
  static constexpr const char* kNoETag = "000";

  // The shared cache, loaded when first asked for.
  static CacheUtils& current();

  // The tag cache file under the home as it is now.
  static std::string path();

  // Reads the file; a missing or damaged one starts an empty cache.
  void loadPlist();
  // Writes the cache; false when the file could not be written.
  bool save();
  // Stores the value under the key and saves; nothing when either is empty.
  void updateETag(const std::string& key, const std::string& value);
  std::string getETag(const std::string& key) const;
  // Removes the keys and saves.
  void removeCache(const std::vector<std::string>& keys);

  const plat::Value& data() const { return data_; }

 private:
  plat::Value data_ = plat::Value(plat::Value::Dictionary{});
};
