/*
 * Keeps entity tags in a dictionary that is read from a property list when the shared cache is
 * first used and written back whole after tags are stored or removed.
 */
#include "services/CacheUtils.h"

#include "foundation/Home.h"
#include "foundation/PropertyList.h"

CacheUtils& CacheUtils::current() {
  static CacheUtils* shared = [] {
    auto* cache = new CacheUtils;  // lives until the process ends
    cache->loadPlist();
    return cache;
  }();
  return *shared;
}

std::string CacheUtils::path() { return plat::documentsDirectory() + "/.cache.plist"; }

void CacheUtils::loadPlist() {
  std::string reason;
  plat::Value stored = plat::readPropertyList(path(), &reason);
  // Leaves a dictionary behind in either case, so tags can be stored, found and removed after a
  // failed read.
  data_ = stored.isDictionary() ? std::move(stored) : plat::Value(plat::Value::Dictionary{});
}

bool CacheUtils::save() { return plat::writePropertyList(path(), data_); }

void CacheUtils::updateETag(const std::string& key, const std::string& value) {
  if (key.empty() || value.empty()) return;
  data_.set(key, plat::Value(value));
  save();
}

std::string CacheUtils::getETag(const std::string& key) const {
  const plat::Value* tag = data_.find(key);
  if (!tag || !tag->isString()) return kNoETag;
  return tag->stringValue();
}

void CacheUtils::removeCache(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) data_.remove(key);
  // One write for the whole list, made even when none of the keys was present.
  save();
}
