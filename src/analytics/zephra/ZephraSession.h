#pragma once
// A session of the client: so far its event and error state and the
// recording operations, with the caps that keep a session's report small.
//
// Threads: every operation runs on the client's serial queue.

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "analytics/zephra/ZephraError.h"
#include "analytics/zephra/ZephraEvent.h"

class ZephraSession {
 public:
  using Data = plat::Value::Data;
  using Date = std::chrono::system_clock::time_point;

  static constexpr size_t kMaxEventNames = 100;
  static constexpr size_t kMaxLoggedEvents = 1000;
  static constexpr size_t kMaxErrors = 10;

  virtual ~ZephraSession() = default;

  // Refuses an empty name or more than 10 parameters (marking the log
  // incomplete); while paused the event waits in the pending log.
  void recordEvent(const std::string& name, const plat::Value::Dictionary& parameters, bool timed = false);
  void putEventIntoLog(const std::shared_ptr<ZephraEvent>& event);
  // On resume: every pending event goes into the log.
  void mergePendingEventLog();
  // Before a new session: pending events started before the resume go into
  // the log; the rest stay pending for the next session.
  void mergeValidPendingEventLog();
  // Ends the first open timed event of the name, merging the parameters.
  void endTimedEvent(const std::string& name, const plat::Value::Dictionary& parameters);
  // At a finish: open events, and events a finish ended before, end at endTime.
  void endTimedEvents();

  // An exception (type 2; none is written "nil"), an error object (type 1),
  // or a prepared text. Counted always; at most 10 kept; the session is saved.
  void recordError(const std::string& errorID, const std::string& message, const std::exception* exception,
                   const std::optional<Data>& liveReport);
  void recordError(const std::string& errorID, const std::string& message, const plat::Error* error,
                   const std::optional<Data>& liveReport);
  void recordError(const std::string& errorID, const std::string& message, const std::string& exceptionString,
                   int32_t errorType, const std::optional<Data>& liveReport);

  const std::map<std::string, int32_t>& eventCounts() const { return eventCounts_; }
  const std::vector<std::shared_ptr<ZephraEvent>>& eventLog() const { return eventLog_; }
  const std::vector<std::shared_ptr<ZephraEvent>>& pendingEventLog() const { return pendingEventLog_; }
  bool eventLogComplete() const { return eventLogComplete_; }
  const std::vector<ZephraError>& errors() const { return errors_; }
  int32_t totalErrorCount() const { return totalErrorCount_; }

  bool paused() const { return paused_; }
  void setPaused(bool paused) { paused_ = paused; }
  std::optional<Date> resumeTime() const { return resumeTime_; }
  void setResumeTime(std::optional<Date> time) { resumeTime_ = time; }
  std::optional<Date> endTime() const { return endTime_; }
  void setEndTime(std::optional<Date> time) { endTime_ = time; }
  bool crashReportingEnabled() const { return crashReportingEnabled_; }
  void setCrashReportingEnabled(bool enabled) { crashReportingEnabled_ = enabled; }

 protected:
  // Stores the session; the session's storage fills it in.
  virtual void saveToDisk() {}

 private:
  std::map<std::string, int32_t> eventCounts_;
  std::vector<std::shared_ptr<ZephraEvent>> eventLog_;
  std::vector<std::shared_ptr<ZephraEvent>> pendingEventLog_;
  bool eventLogComplete_ = true;
  std::vector<ZephraError> errors_;
  int32_t totalErrorCount_ = 0;
  bool paused_ = false;
  std::optional<Date> resumeTime_;
  std::optional<Date> endTime_;
  bool crashReportingEnabled_ = false;
};
