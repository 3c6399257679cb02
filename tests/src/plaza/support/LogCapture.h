/*
 * Swaps the system log handler for one that appends each line to a vector under a lock, and puts
 * the former handler back on destruction. Captures that overlap must therefore end in reverse
 * order of their creation.
 */
#pragma once
// Collects what is written to the system log while it lives.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/SystemLog.h"

namespace plazatest {

class LogCapture {
 public:
  LogCapture() {
    previous_ = plat::setSystemLogHandler([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { plat::setSystemLogHandler(std::move(previous_)); }
  // The installed handler holds this object's address, which a copy would not share.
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
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  plat::SystemLogHandler previous_;
};

}  // namespace plazatest
