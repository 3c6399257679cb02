#pragma once
// PZDataDiskCache: downloaded data kept between launches, by URL, in the
// folder "DataDiskCache" of the caches directory: one file per datum, named
// by the index (PZCacheIndex, "cache.db" beside them), which trims the least
// recently used data past the 10 MB capacity. A 1 MB memory layer in front
// answers repeated reads; every read still renews the entry's access time.
//
// Without an index (the database could not be opened) only the memory layer
// answers: lookups miss on disk, stores write no file, removals do nothing.
//
// Threads: every member may be called from any thread but the index's
// queue. Files are written and deleted on the serial "File Cache Queue",
// in the order asked for.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Cache.h"
#include "foundation/Value.h"
#include "plaza/core/PZCacheIndex.h"

namespace plat {
class DispatchQueue;
}
class PZSession;

class PZDataDiskCache final : public PZCacheIndexFileDelegate {
 public:
  using Data = plat::Value::Data;
  using DataPtr = std::shared_ptr<const Data>;

  static constexpr uint64_t kDiskCapacity = 10 * 1024 * 1024;
  static constexpr size_t kMemoryCapacity = 1024 * 1024;

  // The one cache of the process, over the home's caches directory, made on
  // first use; it lives until the process ends.
  static PZDataDiskCache& sharedCache();
  // Tests: the next sharedCache() is a new cache over the home as it is
  // then. The one it replaces stays alive (connections may still hold it).
  static void resetSharedCacheForTesting();

  // A cache over the folder, created with its parents when missing.
  explicit PZDataDiskCache(std::string dataCachePath);
  // Finishes the index's and the file queue's work first.
  ~PZDataDiskCache() override;
  PZDataDiskCache(const PZDataDiskCache&) = delete;
  PZDataDiskCache& operator=(const PZDataDiskCache&) = delete;

  const std::string& dataCachePath() const { return dataCachePath_; }
  size_t cacheSizeMemory() const { return inMemoryCache_.totalCostLimit(); }
  void setCacheSizeMemory(size_t bytes) { inMemoryCache_.setTotalCostLimit(bytes); }
  plat::DispatchQueue& fileQueue() const { return *fileQueue_; }
  // Null when the database could not be opened.
  PZCacheIndex* cacheIndex() const { return cacheIndex_.get(); }

  // The URL's data; null when none is cached (or its file has gone).
  DataPtr dataForURL(const std::string& url);
  void setData(DataPtr data, const std::string& url);
  void setData(Data data, const std::string& url) { setData(std::make_shared<const Data>(std::move(data)), url); }
  void removeDataForUrl(const std::string& url);
  // Drops the data bound to no session (keys without "access_token") and,
  // when a token is given, the data whose keys hold it; data of other
  // tokens stays, and so does the memory layer.
  void removeDataForAccessToken(const std::optional<std::string>& accessToken);
  // The same for the session's token; nothing without a session.
  void removeDataForSession(const PZSession* session);

  // The index's file delegate.
  void writeFileWithName(PZCacheIndex& index, const std::string& name, DataPtr data) override;
  void deleteFileWithName(PZCacheIndex& index, const std::string& name) override;

 private:
  // None for a name that is no data file's.
  std::optional<std::string> pathForName(const std::string& name) const;

  plat::Cache<const Data> inMemoryCache_;
  std::string dataCachePath_;
  // Declared before the index, so that the index (whose queued work asks for
  // files) goes first and this queue then finishes that work.
  std::shared_ptr<plat::DispatchQueue> fileQueue_;
  std::unique_ptr<PZCacheIndex> cacheIndex_;
};
