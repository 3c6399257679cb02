/*
 * Collects system log lines in memory while a CapturedLog lives, with the client's log flag on.
 */
#include "OrivoTestSupport.h"

#include "analytics/internal/orivo/ORANLog.h"

namespace oriotest {

CapturedLog::CapturedLog() {
  ORANSetLogEnabled(true);
  previous_ = plat::setSystemLogHandler([this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  });
}

CapturedLog::~CapturedLog() {
  // The handler captures this, so it is replaced before the members go.
  plat::setSystemLogHandler(std::move(previous_));
  ORANSetLogEnabled(false);
}

std::vector<std::string> CapturedLog::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace oriotest
