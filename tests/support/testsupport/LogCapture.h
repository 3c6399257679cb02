#pragma once
// Collects what is written to the system log while it lives, then puts back
// the handler that was there, so a failed assertion cannot leave the log
// pointing into a finished test.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/SystemLog.h"

namespace testsupport {

class LogCapture {
 public:
  // Keeps only the lines that start with `prefix` (all lines when empty).
  explicit LogCapture(std::string prefix = {}) : prefix_(std::move(prefix)) {
    previous_ = plat::setSystemLogHandler([this](std::string_view line) {
      if (!line.starts_with(prefix_)) return;
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { plat::setSystemLogHandler(std::move(previous_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  const std::string prefix_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  plat::SystemLogHandler previous_;
};

}  // namespace testsupport
