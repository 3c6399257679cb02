#pragma once
// One entry of the disk cache's index: the key, the name of its data file,
// when it was last used and how long its data is. The access time and the
// dirty mark (the access time changed since the row was written) are read
// and changed from callers' threads and the index's queue alike, so they
// sit under a mutex; the rest never changes.

#include <cstdint>
#include <mutex>
#include <string>

class PZCacheEntityInfo {
 public:
  PZCacheEntityInfo(std::string key, std::string uuid, double accessTime, uint64_t fileSize);

  const std::string& key() const { return key_; }
  const std::string& uuid() const { return uuid_; }
  uint64_t fileSize() const { return fileSize_; }
  // Seconds since 1 January 2001 UTC.
  double accessTime() const;
  bool isDirty() const;
  void setDirty(bool dirty);
  // The access time becomes now, and the entry dirty.
  void registerAccess();

  // Now in seconds since 1 January 2001 UTC.
  static double currentAbsoluteTime();

 private:
  const std::string key_;
  const std::string uuid_;
  const uint64_t fileSize_;
  mutable std::mutex mutex_;
  double accessTime_;
  bool dirty_ = false;
};
