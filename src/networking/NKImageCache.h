#pragma once
// The in-memory cache of images loaded for image views, keyed by the
// absolute string of the request's URL. A request that asks to ignore
// local data (cache policies 1 and 4) finds nothing, though what it loads
// is still stored. The default cache empties itself when the application
// receives a memory warning. Safe from any thread.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "graphics/Image.h"
#include "net/URLRequest.h"

// The request cache policies that bypass the cache when reading.
inline constexpr uint64_t NKURLRequestReloadIgnoringLocalCacheData = 1;
inline constexpr uint64_t NKURLRequestReloadIgnoringLocalAndRemoteCacheData = 4;

class NKImageCache {
 public:
  NKImageCache() = default;
  virtual ~NKImageCache();
  NKImageCache(const NKImageCache&) = delete;
  NKImageCache& operator=(const NKImageCache&) = delete;

  // Made on first use; lives until the process ends.
  static const std::shared_ptr<NKImageCache>& defaultCache();

  // A null image for a miss.
  virtual plat::Image cachedImageForRequest(const plat::URLRequest& request);
  // Nothing for a null image or a request without a URL.
  virtual void cacheImage(const plat::Image& image, const plat::URLRequest& request);

  void removeAllObjects();
  size_t count() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, plat::Image> images_;
};
