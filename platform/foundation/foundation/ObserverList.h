#pragma once
// The observers of one observable value, without the value's type, so that
// every Observable<T> shares this code.
//
// Callbacks get pointers to the old and the new value; Observable<T> gives
// them their type back. Not thread-safe: a value and its observers belong
// to one thread, like the value's owner.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace plat {

class ObserverList {
 public:
  using Callback = std::function<void(const void* oldValue, const void* newValue)>;
  using Token = uint64_t;  // 0 is never a token
  struct Entry;
  using Snapshot = std::vector<std::shared_ptr<Entry>>;

  ObserverList();
  ~ObserverList();
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  Token add(Callback after, Callback before);
  void remove(Token token);
  bool empty() const { return entries_.empty(); }

  // The observers of one change, taken before it: one added during the
  // change hears of the next one, one removed during it is not called again.
  Snapshot snapshot() const { return entries_; }
  static void notifyBefore(const Snapshot& snapshot, const void* oldValue, const void* newValue);
  static void notifyAfter(const Snapshot& snapshot, const void* oldValue, const void* newValue);

 private:
  Snapshot entries_;
  Token nextToken_ = 1;
};

}  // namespace plat
