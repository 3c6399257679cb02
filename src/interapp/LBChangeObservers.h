#pragma once
// The observers of a model object (port, trigger, peer), told of each
// changed property by its key, after the change. One thread.

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

class LBChangeObservers {
 public:
  using Observer = std::function<void(std::string_view key)>;
  uint64_t observe(Observer observer) {
    observers_.emplace_back(nextToken_, std::move(observer));
    return nextToken_++;
  }
  void removeObserver(uint64_t token) {
    std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
  }
  // Observers added or removed meanwhile take effect with the next change.
  void changed(std::string_view key) const {
    const auto snapshot = observers_;
    for (const auto& entry : snapshot) entry.second(key);
  }

 private:
  std::vector<std::pair<uint64_t, Observer>> observers_;
  uint64_t nextToken_ = 1;
};
