/*
 * Keeps downloaded bytes by URL in two layers: a memory cache answers first, then a file whose
 * name the index supplies. Storing hands the bytes to the index and the memory layer; the index
 * calls back through the delegate methods, which queue the file work on one serial queue. Reads go
 * straight to the file on the caller's thread, so an indexed name whose file is absent counts as a
 * miss. Standard exceptions in lookup, store and single removal are logged and not passed on.
 */
#include "plaza/core/PZDataDiskCache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "foundation/Files.h"
#include "foundation/Home.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSettings.h"

namespace {

// Guards sharedCaches(). A function-local static is built on first use, even when two threads
// arrive together.
std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}

// The current shared cache and those it replaced in tests; never freed.
struct SharedCaches {
  PZDataDiskCache* current = nullptr;
  // Replaced caches are kept because callers may still hold the references sharedCache() gave
  // them.
  std::vector<PZDataDiskCache*> replaced;
};
SharedCaches& sharedCaches() {
  static auto* const caches = new SharedCaches();  // lives until the process ends
  return *caches;
}

// The file's bytes through a private mapping, the pages then dropped from
// the file-system cache; null when it cannot be read.
PZDataDiskCache::DataPtr readMapped(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  // Only regular files go on: a directory can be opened for reading too, but its size is no count
  // of readable bytes.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  auto data = std::make_shared<PZDataDiskCache::Data>();
  const auto length = static_cast<size_t>(info.st_size);
  // Mapping zero bytes is an error, so an empty file skips it and yields empty data, not null.
  if (length > 0) {
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      ::close(fd);
      return nullptr;
    }
    const auto* bytes = static_cast<const uint8_t*>(mapped);
    // The copy lets the mapping end before the advice below; the kernel does not drop pages that
    // are still mapped.
    data->assign(bytes, bytes + length);
    ::munmap(mapped, length);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  ::close(fd);
  return data;
}

void logException(const std::exception& e) {
  PZLogger::singleShotLogEntryFormatString(PZLoggingBehaviorCacheErrors, "PZDiskCache error: %s", e.what());
}

}  // namespace

PZDataDiskCache& PZDataDiskCache::sharedCache() {
  std::lock_guard lock(sharedMutex());
  SharedCaches& caches = sharedCaches();
  // Tested and made under the lock, so that two first callers cannot each build a cache over the
  // same folder.
  if (!caches.current) caches.current = new PZDataDiskCache(plat::cachesDirectory() + "/DataDiskCache");
  return *caches.current;
}

void PZDataDiskCache::resetSharedCacheForTesting() {
  std::lock_guard lock(sharedMutex());
  SharedCaches& caches = sharedCaches();
  if (caches.current) caches.replaced.push_back(caches.current);
  caches.current = nullptr;
}

PZDataDiskCache::PZDataDiskCache(std::string dataCachePath) : dataCachePath_(std::move(dataCachePath)) {
  std::error_code ignored;
  std::filesystem::create_directories(dataCachePath_, ignored);
  // Made before the delegate is set, since the delegate methods post to this queue.
  fileQueue_ = plat::DispatchQueue::create("File Cache Queue", plat::DispatchQueue::Kind::Serial);
  cacheIndex_ = PZCacheIndex::create(dataCachePath_);
  if (cacheIndex_) {
    cacheIndex_->setDiskCapacity(kDiskCapacity);
    cacheIndex_->setDelegate(this);
  }
  inMemoryCache_.setTotalCostLimit(kMemoryCapacity);
}

PZDataDiskCache::~PZDataDiskCache() {
  // The index goes first because its remaining work may still ask for files, which needs both the
  // queue and the folder path.
  cacheIndex_.reset();
  fileQueue_.reset();
}

std::optional<std::string> PZDataDiskCache::pathForName(const std::string& name) const {
  // The names come from cache.db, which anyone may have written: only a
  // plain name of a data file counts, never one that reaches out of the
  // folder or names the database itself.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos || name.starts_with("cache.db")) {
    return std::nullopt;
  }
  // With the folder "/c", the name "a1" gives "/c/a1"; "../a1" and "cache.db-journal" have already
  // been refused.
  return dataCachePath_ + "/" + name;
}

PZDataDiskCache::DataPtr PZDataDiskCache::dataForURL(const std::string& url) {
  DataPtr data;
  try {
    data = inMemoryCache_.object(url);
    std::optional<std::string> name;
    // Asked even when memory holds the data: returning earlier would leave often-read entries
    // looking old to the index, which would then trim them first.
    if (cacheIndex_) name = cacheIndex_->fileNameForKey(url);
    if (data) return data;
    if (!name) return nullptr;
    const std::optional<std::string> path = pathForName(*name);
    if (!path || ::access(path->c_str(), F_OK) != 0) return nullptr;
    data = readMapped(*path);
    // The cost is the byte count, so the memory limit is a limit in bytes of data.
    if (data) inMemoryCache_.setObject(url, data, data->size());
  } catch (const std::exception& e) {
    logException(e);
  }
  return data;
}

void PZDataDiskCache::setData(DataPtr data, const std::string& url) {
  if (!data) return;
  try {
    // The index comes first: if it throws, the memory layer is not filled either.
    if (cacheIndex_) cacheIndex_->storeFileForKey(url, data);
    inMemoryCache_.setObject(url, data, data->size());
  } catch (const std::exception& e) {
    logException(e);
  }
}

void PZDataDiskCache::removeDataForUrl(const std::string& url) {
  try {
    inMemoryCache_.removeObject(url);
    if (cacheIndex_) cacheIndex_->removeEntryForKey(url);
  } catch (const std::exception& e) {
    logException(e);
  }
}

void PZDataDiskCache::removeDataForAccessToken(const std::optional<std::string>& accessToken) {
  if (!cacheIndex_) return;
  // True selects the keys without the text, false those with it. For the token "T1", a plain image
  // URL goes here, a key with "access_token=T1" goes in the next step, and one with
  // "access_token=T2" stays.
  cacheIndex_->removeEntries("access_token", true);
  // An empty token is skipped because every key contains the empty text.
  if (accessToken && !accessToken->empty()) cacheIndex_->removeEntries(*accessToken, false);
}

void PZDataDiskCache::removeDataForSession(const PZSession* session) {
  if (session) removeDataForAccessToken(session->accessToken());
}

void PZDataDiskCache::writeFileWithName(PZCacheIndex&, const std::string& name, DataPtr data) {
  const std::optional<std::string> path = pathForName(name);
  if (!path) return;
  // The task owns its path and a share of the data, so the bytes outlive the caller. Null data
  // writes an empty file.
  fileQueue_->async([path = *path, data = std::move(data)] {
    const std::string_view bytes = data ? std::string_view(reinterpret_cast<const char*>(data->data()), data->size())
                                        : std::string_view();
    plat::writeFileAtomically(path, bytes, plat::WriteDurability::Unsynced, 0644);
  });
}

void PZDataDiskCache::deleteFileWithName(PZCacheIndex&, const std::string& name) {
  const std::optional<std::string> path = pathForName(name);
  if (!path) return;
  // On the same queue as the writes, so a delete asked for after a write of that name also runs
  // after it.
  fileQueue_->async([path = *path] { std::remove(path.c_str()); });
}
