#include "analytics/zephra/ZephraSession.h"

#include "analytics/internal/zephra/ZephraClock.h"
#include "analytics/zephra/ZephraException.h"
#include "analytics/zephra/ZephraGlobalVariableStorage.h"
#include "analytics/zephra/ZephraUtil.h"
#include "foundation/Format.h"

void ZephraSession::recordEvent(const std::string& name, const plat::Value::Dictionary& parameters, bool timed) {
  ZephraUtil::log(2, "ZephraSession: Attempting to record Event eventName[" + name + "]");
  if (name.empty()) {
    eventLogComplete_ = false;
    ZephraUtil::log(1, "ZephraSession: Not logging Event eventName[" + name + "] due to invalid eventName");
    return;
  }
  if (parameters.size() > ZephraEvent::kMaxParameters) {
    eventLogComplete_ = false;
    ZephraUtil::log(1, "ZephraSession: Not logging Event eventName[" + name +
                           "] because event has more than 10 parameters (max allowed parameters).");
    return;
  }
  auto event = std::make_shared<ZephraEvent>(name, timed, parameters);
  if (paused_) {
    pendingEventLog_.push_back(std::move(event));
    ZephraUtil::log(2, "ZephraSession: Event log for eventName[" + name + "] put to pending");
  } else {
    putEventIntoLog(event);
  }
}

void ZephraSession::putEventIntoLog(const std::shared_ptr<ZephraEvent>& event) {
  const std::string& name = event->name();
  auto count = eventCounts_.find(name);
  if (count == eventCounts_.end()) {
    if (eventCounts_.size() >= kMaxEventNames) {
      eventLogComplete_ = false;
      return;
    }
    count = eventCounts_.emplace(name, 0).first;
  }
  ++count->second;
  ZephraUtil::log(2, "ZephraSession: Event count for eventName[" + name + "] updated to count[" +
                         std::to_string(count->second) + "]");
  if (eventLog_.size() < kMaxLoggedEvents && ZephraGlobalVariableStorage::sharedInstance().eventLoggingEnabled()) {
    eventLog_.push_back(event);
    ZephraUtil::log(2, "ZephraSession: Recording event eventName[" + name + "] complete");
  } else {
    eventLogComplete_ = false;
  }
}

void ZephraSession::mergePendingEventLog() {
  auto pending = std::move(pendingEventLog_);
  pendingEventLog_.clear();
  for (const auto& event : pending) putEventIntoLog(event);
}

void ZephraSession::mergeValidPendingEventLog() {
  if (!resumeTime_) return;
  std::vector<std::shared_ptr<ZephraEvent>> remaining;
  for (auto& event : pendingEventLog_) {
    if (event->started() < *resumeTime_) {
      putEventIntoLog(event);
    } else {
      remaining.push_back(event);
    }
  }
  pendingEventLog_ = std::move(remaining);
}

void ZephraSession::endTimedEvent(const std::string& name, const plat::Value::Dictionary& parameters) {
  const Date now = ZephraClock::now();
  for (const auto* log : {&eventLog_, &pendingEventLog_}) {
    for (const auto& event : *log) {
      if (event->isUnterminated() && event->name() == name) {
        event->setEnded(now);
        event->updateParameters(parameters);
        ZephraUtil::log(2, "ZephraSession: event named[" + name + "] ended at " + plat::dateDescription(now));
        return;
      }
    }
  }
}

void ZephraSession::endTimedEvents() {
  ZephraUtil::log(2, "ZephraSession: ending all unterminated timed events...");
  for (const auto* log : {&eventLog_, &pendingEventLog_}) {
    for (const auto& event : *log) {
      if (event->isUnterminated() || event->automaticallyEnded()) {
        event->setEnded(endTime_);
        event->setAutomaticallyEnded(true);
        ZephraUtil::log(2, "ZephraSession: forcefully terminated event named[" + event->name() + "]");
      }
    }
  }
  ZephraUtil::log(2, "ZephraSession: ...finished ending un-ended timed events.");
}

void ZephraSession::recordError(const std::string& errorID, const std::string& message,
                                const std::exception* exception, const std::optional<Data>& liveReport) {
  std::string text = "nil";
  if (exception != nullptr) {
    const auto* named = dynamic_cast<const ZephraException*>(exception);
    text = (named != nullptr ? named->name() : std::string("std::exception")) + ": " + exception->what();
  }
  ZephraUtil::log(2, "ZephraSession: Recording error id[" + errorID + "] with message[" + message + "] and exception[" +
                         text + "]");
  recordError(errorID, message, text, ZephraError::kTypeException, liveReport);
}

void ZephraSession::recordError(const std::string& errorID, const std::string& message, const plat::Error* error,
                                const std::optional<Data>& liveReport) {
  const std::string text =
      error != nullptr ? error->localizedDescription() + ": " + error->localizedFailureReason() : std::string("nil");
  ZephraUtil::log(2, "ZephraSession: Recording error id[" + errorID + "] with message[" + message + "] and error[" +
                         text + "]");
  recordError(errorID, message, text, ZephraError::kTypeError, liveReport);
}

void ZephraSession::recordError(const std::string& errorID, const std::string& message,
                                const std::string& exceptionString, int32_t errorType,
                                const std::optional<Data>& liveReport) {
  ++totalErrorCount_;
  if (errors_.size() >= kMaxErrors) {
    ZephraUtil::log(2, "ZephraSession: Error id[" + errorID + "] not recorded");
  } else {
    // A live report is kept only while crash reporting is on.
    Data report = liveReport && crashReportingEnabled_ ? *liveReport : Data();
    errors_.push_back(ZephraError::errorWithString(errorID, message, exceptionString, errorType, std::move(report)));
    ZephraUtil::log(2, "ZephraSession: Error id[" + std::to_string(errors_.back().errorID()) + "] updated");
  }
  saveToDisk();
}
