#include "OrivoTestSupport.h"

#include "analytics/internal/orivo/ORANLog.h"

namespace oriotest {

CapturedLog::CapturedLog() {
  ORANSetLogEnabled(true);
  ORANSetLogHandler([this](const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  });
}

CapturedLog::~CapturedLog() {
  ORANSetLogHandler({});
  ORANSetLogEnabled(false);
}

std::vector<std::string> CapturedLog::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace oriotest
