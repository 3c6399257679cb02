// The Plaza client's disk-cache index, "cache.db", as a later launch finds
// it: any bytes give a working index or none, and lookups, stores (with a
// trim over whatever rows are there), session removals and removals by URL
// neither crash nor touch a file outside the cache folder.
#include <filesystem>
#include <system_error>

#include "FuzzSupport.h"
#include "plaza/core/PZDataDiskCache.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = fuzzsupport::setUpProcess() + "/Library/Caches/DataDiskCache";
  fuzzsupport::removeAll(folder);
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  if (!fuzzsupport::writeFile(folder + "/cache.db", fuzzsupport::bytesOf(data, size))) return 0;
  {
    PZDataDiskCache cache(folder);
    if (PZCacheIndex* index = cache.cacheIndex()) index->setDiskCapacity(64);
    (void)cache.dataForURL("https://images.pzcdn.invalid/a.png");
    (void)cache.dataForURL("k");
    cache.setData(PZDataDiskCache::Data(40, 'x'), "https://images.pzcdn.invalid/new.png");
    cache.removeDataForAccessToken("T1");
    cache.removeDataForUrl("k");
    (void)cache.dataForURL("https://images.pzcdn.invalid/new.png");
  }
  fuzzsupport::removeAll(folder);
  return 0;
}
