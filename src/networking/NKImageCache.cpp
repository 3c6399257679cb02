/*
 * Keeps images in a map guarded by one mutex, which lookup, storing, counting and clearing each
 * hold while they touch the map, and hooks the shared instance's clearing to the memory warning
 * notification.
 */
#include "networking/NKImageCache.h"

#include "foundation/ApplicationNotifications.h"
#include "foundation/NotificationCenter.h"

NKImageCache::~NKImageCache() = default;

const std::shared_ptr<NKImageCache>& NKImageCache::defaultCache() {
  static const std::shared_ptr<NKImageCache>* const cache = [] {
    // Allocated and never deleted, so the raw pointer captured by the observer below stays valid
    // for as long as a notification can arrive.
    auto* made = new std::shared_ptr<NKImageCache>(std::make_shared<NKImageCache>());
    NKImageCache* raw = made->get();
    plat::NotificationCenter::defaultCenter().addObserverForName(
        plat::UIApplicationDidReceiveMemoryWarningNotification, nullptr,
        [raw](const plat::Notification&) { raw->removeAllObjects(); });
    return made;
  }();
  return *cache;
}

plat::Image NKImageCache::cachedImageForRequest(const plat::URLRequest& request) {
  const uint64_t policy = request.cachePolicy();
  if (policy == NKURLRequestReloadIgnoringLocalCacheData ||
      policy == NKURLRequestReloadIgnoringLocalAndRemoteCacheData) {
    return {};
  }
  std::lock_guard guard(mutex_);
  auto it = images_.find(request.url());
  // The result is made before the guard is released, so a concurrent clearing cannot invalidate
  // the iterator first.
  return it == images_.end() ? plat::Image() : it->second;
}

void NKImageCache::cacheImage(const plat::Image& image, const plat::URLRequest& request) {
  // Without the URL check, requests with no URL would share the empty key and overwrite each
  // other's images.
  if (!image || request.url().empty()) return;
  std::lock_guard guard(mutex_);
  images_[request.url()] = image;
}

void NKImageCache::removeAllObjects() {
  std::lock_guard guard(mutex_);
  images_.clear();
}

size_t NKImageCache::count() const {
  std::lock_guard guard(mutex_);
  return images_.size();
}
