#pragma once
// One usage session of the client: from a start (launch, or a return after a
// long pause) to an end (a pause with reports on pause, termination, or the
// start of the next session). It holds the session's facts, keeps itself on
// disk while it runs (so a session cut short by a crash or a kill comes back
// at the next start), stores finished sessions as binary blocks in a list
// on disk, and turns that list into a report for the sender.
//
// Threads: every instance operation and the stored-sessions functions run
// on the client's serial queue. Only currentSession(), setupCurrentSession-
// WithKey() and cleanup() are called from other threads (under their lock).
// crashed, startTime, apiKey, resumeTime and pauseTime are read and written
// indivisibly on their own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "analytics/zephra/ZephraError.h"
#include "analytics/zephra/ZephraEvent.h"
#include "analytics/zephra/ZephraReportWriter.h"

class ZephraImpl;

class ZephraSession : public ZephraTrackedProperties {
 public:
  using Data = plat::Value::Data;
  using Date = std::chrono::system_clock::time_point;

  static constexpr size_t kMaxEventNames = 100;
  static constexpr size_t kMaxLoggedEvents = 1000;
  static constexpr size_t kMaxErrors = 10;
  static constexpr int32_t kSerializationVersion = 2;
  static constexpr int kAgentVersion = 136;
  static constexpr int kDefaultMaxSessions = 50;
  // Where page views closer together than this count once.
  static constexpr double kPageViewSpacingSeconds = 0.3;

  // A bare session for recording (tests); the switches as a new session has
  // them, no key and no start.
  ZephraSession();
  // A new session: logging on, reports on close on, on pause and crash
  // reporting off; then the data is reset (and saved).
  ZephraSession(std::string apiKey, std::string appVersion, Date startDate);
  ~ZephraSession() override = default;

  // --- Class side: versions, creation, the current-session handle, files.
  static std::string getAgentVersion();
  static std::string getAgentVersionWithBuild();
  // Restores a session the current-session file still holds (the process
  // ended while it ran) into the stored list, then makes the new one.
  static std::shared_ptr<ZephraSession> sessionWithApiKey(const std::string& apiKey, Date startTime);
  // The handle becomes the client's ZephraImpl, which sets up a session for
  // the key. Safe from any thread.
  static void setupCurrentSessionWithKey(const std::optional<std::string>& apiKey);
  // The ZephraImpl once set up, else null. Safe from any thread.
  static std::shared_ptr<ZephraImpl> currentSession();
  // Drains and drops the ZephraImpl and clears the handle.
  static void cleanup();

  // The stored blocks, oldest first (an empty list when there is no file or
  // it does not read; entries that are not data are skipped).
  static std::vector<Data> savedSessions();
  static void setSavedSessions(const std::vector<Data>& sessions);
  // The stored sessions are shared by the programs on a home: each change
  // reads the file as it is now and writes it back under a lock they share
  // (held for that read and write only). `change` gets the list and
  // answers whether it changed it; false when another program kept the
  // lock past a short wait. Sessions of runs that ended before they could
  // store theirs join the list first, in the same hold.
  static bool changeSavedSessions(const std::function<bool(std::vector<Data>&)>& change);
  // Appends the session's block; while another program keeps the lock, the
  // block waits in memory and in a file of this process's own beside the
  // list (plat::PendingChanges), for the next change or the run's end.
  static void addToSavedSessions(ZephraSession& session);
  // The run's end: stores the kept sessions within `bound`; true when none
  // is kept any more.
  static bool writeKeptSessions(std::chrono::milliseconds bound);
  static std::vector<Data> removeOldSessionsIfNecessary(std::vector<Data> sessions);
  static void setMaxSessions(int maxSessions);
  static int maxSessions();

  // Files named by the client's API key and the agent version. The running
  // session's file is also named by the process (its id and start time), and
  // the process holds a lock on it for its whole life (taken at its first
  // save), so that a start takes up exactly the session files of processes
  // that are gone, however they ended, and never a running one.
  static std::string sessionsFilePath();
  static std::string currentSessionFilePath();
  // The one name per home that earlier versions gave the running session.
  static std::string sharedCurrentSessionFilePath();
  // Every running-session file of the key in the home: this version's and
  // the earlier one.
  static std::vector<std::string> currentSessionFilePaths();
  static std::string initialTimestampFilePath();
  static std::string oldInitialTimestampFilePathUptilAgentVersion109();
  static void removeCurrentSessionFile();

  // Truncates toward zero to 3 decimals; values whose thousandfold lies
  // outside 32 bits are clamped there, NaN gives 0.
  static double reduceLocationPrecision(double value);

  // --- Archive: the session's fields under their keys. A version of 1 or
  // above 2 gives no session; 0 (absent) and 2 are read.
  plat::Value archive();
  static std::shared_ptr<ZephraSession> fromArchive(const plat::Value& archive);

  // --- Lifecycle.
  void resetSessionData();
  std::shared_ptr<ZephraSession> sessionWithNewEventsWithApiKey(const std::string& apiKey, Date startTime);
  void pauseSession();
  void markSessionAsResuming();
  void resumeSession();
  void archiveSession();
  void endSession();
  void finishSession();
  virtual void saveToDisk();
  void sendSessionsToServerForCreateSession() { sendSessionsToServerIncludingCurrentSession(false); }
  void sendSessionsToServerIncludingCurrentSession(bool include);

  // --- Facts and reports.
  // Phase 0 at reset ("….start" keys), 1 at a finish ("….end").
  void getSessionParametersAtPhase(int phase);
  uint8_t updateIfTrackedAndChangedPropertyValue(const std::string& value, const std::string& key) override;
  Date initialTimestamp();
  bool sentReportSuccessful() const;
  // The session block, and the report of the given blocks behind a header
  // of this session's facts.
  Data data();
  Data dataForSessions(const std::vector<Data>& sessionBlocks);

  bool isPaused() const { return pauseTime().has_value(); }
  int64_t timeIntervalSinceSessionStart(Date date) const;
  // -1 until the first finish.
  int64_t sessionLength() const;

  // --- Attributes.
  void setLatitude(double latitude, double longitude, float horizontalAccuracy, float verticalAccuracy);
  void setUserID(const std::optional<std::string>& userID);
  void setGenderAsString(const std::optional<std::string>& gender);
  void setAgeInYears(int years);
  void setEventLoggingEnabled(bool enabled);
  void setSessionReportsOnCloseEnabled(bool enabled);
  void setSessionReportsOnPauseEnabled(bool enabled);
  void setCrashReportingEnabled(bool enabled);
  void recordPurchaseItem(const plat::Value& item);
  void maybeIncrementPageView();

  // --- Events and errors.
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

  // --- Accessors.
  const std::map<std::string, int32_t>& eventCounts() const { return eventCounts_; }
  const std::vector<std::shared_ptr<ZephraEvent>>& eventLog() const { return eventLog_; }
  const std::vector<std::shared_ptr<ZephraEvent>>& pendingEventLog() const { return pendingEventLog_; }
  bool eventLogComplete() const { return eventLogComplete_; }
  const std::vector<ZephraError>& errors() const { return errors_; }
  int32_t totalErrorCount() const { return totalErrorCount_; }
  bool crashed() const { return crashed_.load(); }
  void setCrashed(bool crashed) { crashed_.store(crashed); }
  const std::optional<Data>& crashReportData() const { return crashReportData_; }
  void setCrashReportData(std::optional<Data> data) { crashReportData_ = std::move(data); }
  bool eventLoggingEnabled() const { return eventLoggingEnabled_; }
  bool sessionReportsOnCloseEnabled() const { return sessionReportsOnCloseEnabled_; }
  bool sessionReportsOnPauseEnabled() const { return sessionReportsOnPauseEnabled_; }
  bool crashReportingEnabled() const { return crashReportingEnabled_; }
  int32_t serializationVersion() const { return serializationVersion_; }
  std::optional<Date> startTime() const;
  void setStartTime(std::optional<Date> time);
  std::string apiKey() const;
  const std::string& appVersion() const { return appVersion_; }
  std::optional<Date> resumeTime() const;
  void setResumeTime(std::optional<Date> time);
  std::optional<Date> pauseTime() const;
  void setPauseTime(std::optional<Date> time);
  std::optional<Date> endTime() const { return endTime_; }
  void setEndTime(std::optional<Date> time) { endTime_ = time; }
  int64_t totalPauseIntervalMillis() const { return totalPauseIntervalMillis_; }
  const std::map<std::string, std::string>& sessionParams() const { return sessionParams_; }
  double latitude() const { return latitude_; }
  double longitude() const { return longitude_; }
  float accuracy() const { return accuracy_; }
  int32_t pageViewCount() const { return pageViewCount_; }
  int32_t gender() const { return gender_; }
  std::optional<Date> age() const { return age_; }
  std::string userID() const { return userID_.value_or(""); }
  const std::string& locale() const { return locale_; }
  const std::string& timeZone() const { return timeZone_; }
  const plat::Value::Array& purchaseItems() const { return purchaseItems_; }

 private:
  // Every field under one lock where several threads may touch it.
  mutable std::mutex timesMutex_;

  std::atomic<bool> crashed_{false};
  bool eventLogComplete_ = true;
  bool eventLoggingEnabled_ = true;
  bool sessionReportsOnCloseEnabled_ = true;
  bool sessionReportsOnPauseEnabled_ = false;
  bool crashReportingEnabled_ = false;
  float accuracy_ = 0;
  int32_t pageViewCount_ = 0;
  int32_t totalErrorCount_ = 0;
  int32_t gender_ = -1;
  int32_t serializationVersion_ = 0;
  std::optional<Data> crashReportData_;
  std::optional<Date> startTime_;  // under timesMutex_
  std::string apiKey_;             // under timesMutex_
  std::map<std::string, std::string> sessionParams_;
  double latitude_ = 0;
  double longitude_ = 0;
  std::string appVersion_;
  std::optional<Date> endTime_;
  plat::Value::Array purchaseItems_;
  std::optional<Date> resumeTime_;  // under timesMutex_
  std::optional<Date> pauseTime_;   // under timesMutex_
  int64_t totalPauseIntervalMillis_ = 0;
  std::map<std::string, int32_t> eventCounts_;
  std::vector<std::shared_ptr<ZephraEvent>> pendingEventLog_;
  std::vector<std::shared_ptr<ZephraEvent>> eventLog_;
  std::vector<ZephraError> errors_;
  std::string locale_;
  std::string timeZone_;
  std::optional<std::string> userID_;
  std::optional<Date> age_;
};
