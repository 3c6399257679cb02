#pragma once
// In-memory counters, one per kind, numbering errors (1) and events (2).

#include <cstdint>
#include <map>
#include <mutex>

class ZephraAutoIncrement {
 public:
  static constexpr int32_t kErrors = 1;
  static constexpr int32_t kEvents = 2;

  static ZephraAutoIncrement& instance();

  // The kind's last number plus 1 (1 for a fresh kind).
  int32_t nextCountFor(int32_t kind);
  // Every kind starts again at 1.
  void resetAll();

 private:
  std::mutex mutex_;
  std::map<int32_t, int32_t> counters_;
};
