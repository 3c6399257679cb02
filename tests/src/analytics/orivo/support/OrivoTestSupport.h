#pragma once
// Helpers shared by the second analytics client's tests.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/orivo/ORANFacade.h"
#include "foundation/SystemLog.h"

namespace oriotest {

// The piece written the given number of times over.
inline std::string repeat(std::string_view piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// A facade with fixed answers that tests change as they go.
struct FakeFacade : ORANFacade {
  std::string key = "app-key";
  std::string version;
  std::string session = "session-1";
  std::string sessionID() override { return session; }
  std::string appKey() override { return key; }
  std::string appVersion() override { return version; }
};

// Takes the client's log lines while it lives, with the log flag set.
class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  plat::SystemLogHandler previous_;
};

}  // namespace oriotest
