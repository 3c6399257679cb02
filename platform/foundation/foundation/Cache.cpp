/*
 * A mutex-guarded store that drops its least recently used objects when a count or cost limit is
 * exceeded. A list holds the entries in order of use and a hash map points into it, so finding,
 * promoting and dropping an entry need no scan. Methods that drop entries collect them under the
 * lock and call the eviction handler after unlocking; this lets the handler call back into the
 * cache and lets object destructors run without the lock.
 */
#include "foundation/Cache.h"

#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plat {

struct CacheStorage::Impl {
  struct Entry {
    std::string key;
    Object object;
    size_t cost = 0;
  };
  using Evicted = std::vector<std::pair<std::string, Object>>;

  mutable std::mutex mutex;
  // Most recently used at the front.
  std::list<Entry> entries;
  // List iterators survive splicing and the removal of other entries, so these stay valid until
  // their own entry is erased.
  std::unordered_map<std::string, std::list<Entry>::iterator> byKey;
  size_t countLimit = 0;
  size_t costLimit = 0;
  size_t totalCost = 0;
  // Shared so that a caller can copy it under the lock and still call it safely after another
  // thread has replaced it.
  std::shared_ptr<const EvictionHandler> handler;

  // Under the mutex: drops the oldest objects until both limits hold.
  void trim(Evicted& evicted) {
    // A limit of 0 means no limit. With a cost limit of 10, adding cost 5 to an older cost 6 gives
    // 11 and drops the older one. An object costing 12 pushes out everything, itself last.
    while (!entries.empty() && ((countLimit != 0 && entries.size() > countLimit) ||
                                (costLimit != 0 && totalCost > costLimit))) {
      erase(std::prev(entries.end()), evicted);
    }
  }
  void erase(std::list<Entry>::iterator it, Evicted& evicted) {
    totalCost -= it->cost;
    // The key is moved out of the entry first, so the map is searched with its new home in the
    // evicted list; the entry's own key is no longer usable.
    evicted.emplace_back(std::move(it->key), std::move(it->object));
    byKey.erase(evicted.back().first);
    entries.erase(it);
  }
  // Outside the mutex, so that a handler may use the cache.
  static void tell(const std::shared_ptr<const EvictionHandler>& handler, const Evicted& evicted) {
    if (!handler) return;
    for (const auto& [key, object] : evicted) (*handler)(key, object);
  }
};

CacheStorage::CacheStorage() : impl_(std::make_unique<Impl>()) {}
CacheStorage::~CacheStorage() = default;

size_t CacheStorage::countLimit() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->countLimit;
}

void CacheStorage::setCountLimit(size_t limit) { setLimit(&Impl::countLimit, limit); }

size_t CacheStorage::totalCostLimit() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->costLimit;
}

void CacheStorage::setTotalCostLimit(size_t limit) { setLimit(&Impl::costLimit, limit); }

// The new limit applies at once: lowering it may evict objects and call the handler before this
// returns.
void CacheStorage::setLimit(size_t Impl::*member, size_t limit) {
  Impl::Evicted evicted;
  std::shared_ptr<const EvictionHandler> handler;
  {
    std::lock_guard lock(impl_->mutex);
    impl_.get()->*member = limit;
    impl_->trim(evicted);
    handler = impl_->handler;
  }
  Impl::tell(handler, evicted);
}

void CacheStorage::setEvictionHandler(EvictionHandler handler) {
  std::lock_guard lock(impl_->mutex);
  // An empty function is stored as null, which tell() checks, since calling an empty std::function
  // would throw.
  impl_->handler = handler ? std::make_shared<const EvictionHandler>(std::move(handler)) : nullptr;
}

CacheStorage::Object CacheStorage::object(const std::string& key) {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->byKey.find(key);
  if (found == impl_->byKey.end()) return nullptr;
  // A lookup counts as use. Splicing relinks the node without copying it, so the iterator in the
  // map remains correct.
  impl_->entries.splice(impl_->entries.begin(), impl_->entries, found->second);
  return found->second->object;
}

void CacheStorage::setObject(const std::string& key, Object object, size_t cost) {
  Impl::Evicted evicted;
  Object replaced;  // released outside the lock
  std::shared_ptr<const EvictionHandler> handler;
  {
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->byKey.find(key);
    if (found != impl_->byKey.end()) {
      auto it = found->second;
      // Overwriting a key is not an eviction: the old object is released without the handler
      // hearing of it.
      replaced = std::exchange(it->object, std::move(object));
      impl_->totalCost = impl_->totalCost - it->cost + cost;
      it->cost = cost;
      impl_->entries.splice(impl_->entries.begin(), impl_->entries, it);
    } else {
      impl_->entries.push_front(Impl::Entry{key, std::move(object), cost});
      impl_->byKey.emplace(key, impl_->entries.begin());
      impl_->totalCost += cost;
    }
    impl_->trim(evicted);
    handler = impl_->handler;
  }
  Impl::tell(handler, evicted);
}

void CacheStorage::removeObject(const std::string& key) {
  Impl::Evicted evicted;
  std::shared_ptr<const EvictionHandler> handler;
  {
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->byKey.find(key);
    if (found == impl_->byKey.end()) return;
    // Explicit removal is reported to the handler just like an eviction by limit; an unknown key
    // reports nothing.
    impl_->erase(found->second, evicted);
    handler = impl_->handler;
  }
  Impl::tell(handler, evicted);
}

void CacheStorage::removeAllObjects() {
  Impl::Evicted evicted;
  std::shared_ptr<const EvictionHandler> handler;
  {
    std::lock_guard lock(impl_->mutex);
    while (!impl_->entries.empty()) impl_->erase(std::prev(impl_->entries.end()), evicted);
    handler = impl_->handler;
  }
  Impl::tell(handler, evicted);
}

size_t CacheStorage::count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->entries.size();
}

size_t CacheStorage::totalCost() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->totalCost;
}

}  // namespace plat
