#pragma once
// A thread-safe cache of objects by string key, limited by count and by
// total cost: whatever goes over a limit is evicted least recently used
// first (a read or a store makes an object the most recent).
//
// The eviction handler hears of every object that leaves by a limit or by
// removeObject/removeAllObjects, after the cache's lock is released, on the
// thread that caused it; it does not hear of an object replaced by another
// under the same key. A limit of 0 means no limit. Every member is safe from
// any thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace plat {

// The untyped core of Cache.
class CacheStorage {
 public:
  using Object = std::shared_ptr<void>;
  using EvictionHandler = std::function<void(const std::string& key, const Object& object)>;

  CacheStorage();
  ~CacheStorage();
  CacheStorage(const CacheStorage&) = delete;
  CacheStorage& operator=(const CacheStorage&) = delete;

  size_t countLimit() const;
  void setCountLimit(size_t limit);
  size_t totalCostLimit() const;
  void setTotalCostLimit(size_t limit);
  void setEvictionHandler(EvictionHandler handler);

  Object object(const std::string& key);
  void setObject(const std::string& key, Object object, size_t cost);
  void removeObject(const std::string& key);
  void removeAllObjects();
  size_t count() const;
  size_t totalCost() const;

 private:
  struct Impl;
  void setLimit(size_t Impl::*member, size_t limit);
  std::unique_ptr<Impl> impl_;
};

template <class T>
class Cache {
 public:
  using EvictionHandler = std::function<void(const std::string& key, const std::shared_ptr<T>& object)>;

  size_t countLimit() const { return storage_.countLimit(); }
  void setCountLimit(size_t limit) { storage_.setCountLimit(limit); }
  size_t totalCostLimit() const { return storage_.totalCostLimit(); }
  void setTotalCostLimit(size_t limit) { storage_.setTotalCostLimit(limit); }
  // Null detaches the handler.
  void setEvictionHandler(EvictionHandler handler) {
    if (!handler) return storage_.setEvictionHandler(nullptr);
    storage_.setEvictionHandler([handler = std::move(handler)](const std::string& key, const CacheStorage::Object& o) {
      handler(key, std::static_pointer_cast<T>(o));
    });
  }

  // Null when absent.
  std::shared_ptr<T> object(const std::string& key) { return std::static_pointer_cast<T>(storage_.object(key)); }
  void setObject(const std::string& key, std::shared_ptr<T> object, size_t cost = 0) {
    storage_.setObject(key, std::const_pointer_cast<std::remove_const_t<T>>(std::move(object)), cost);
  }
  void removeObject(const std::string& key) { storage_.removeObject(key); }
  void removeAllObjects() { storage_.removeAllObjects(); }
  size_t count() const { return storage_.count(); }
  size_t totalCost() const { return storage_.totalCost(); }

 private:
  CacheStorage storage_;
};

}  // namespace plat
