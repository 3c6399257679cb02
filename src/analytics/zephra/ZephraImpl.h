#pragma once
// The client's process-wide session holder: it owns the serial queue on
// which every session operation runs, in the order the calls were made, and
// the session being recorded.
//
// Threads: every public call is safe from any thread. The asynchronous
// operations return at once; endSession(), the read accessors and
// withSession() wait until all earlier queued work has run and must not be
// called from the queue itself (a debug assertion says so).

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "foundation/Value.h"

namespace plat {
class DispatchQueue;
}
class ZephraSession;

class ZephraImpl {
 public:
  using Data = plat::Value::Data;
  using Date = std::chrono::system_clock::time_point;

  // The singleton, made on first use. Shared, so a caller on another thread
  // keeps it whole through a cleanup.
  static std::shared_ptr<ZephraImpl> instance();
  // The singleton once made, else null (nothing is made).
  static std::shared_ptr<ZephraImpl> existingInstance();
  // The singleton's key, without making it.
  static std::optional<std::string> instanceApiKey();
  // Makes the singleton when needed and sets it up for the key.
  static void setupInstanceForApiKey(const std::optional<std::string>& apiKey);
  // Drains the queue, then drops the singleton.
  static void cleanup();

  ZephraImpl();
  ~ZephraImpl();
  ZephraImpl(const ZephraImpl&) = delete;
  ZephraImpl& operator=(const ZephraImpl&) = delete;

  // Linux has no background tasks: a pause runs without one.
  bool isBackgroundSupported() const { return false; }

  // Keeps the key, restarts the start time and queues the set-up: event and
  // error numbering restart, a held session is archived and followed by one
  // that carries its pending events, or a first session is made.
  void setupForApiKey(const std::optional<std::string>& apiKey);
  std::optional<std::string> apiKey() const;
  std::optional<Date> startTime() const;
  void resetStartDate();

  // Asynchronous session operations.
  void setLatitude(double latitude, double longitude, float horizontalAccuracy, float verticalAccuracy);
  void setEventLoggingEnabled(bool enabled);
  void setUserID(const std::optional<std::string>& userID);
  void setSessionReportsOnCloseEnabled(bool enabled);
  void setSessionReportsOnPauseEnabled(bool enabled);
  void setCrashReportingEnabled(bool enabled);
  void maybeIncrementPageView();
  void setGenderAsString(const std::optional<std::string>& gender);
  void setAgeInYears(int years);
  void recordEvent(const std::string& name, const plat::Value::Dictionary& parameters, bool timed);
  void endTimedEvent(const std::string& name, const plat::Value::Dictionary& parameters);
  // The exception and error are copied: the caller's may be gone when the
  // queue gets to them.
  void recordError(const std::string& errorID, const std::string& message, const std::exception* exception,
                   const Data& liveReport);
  void recordError(const std::string& errorID, const std::string& message, const plat::Error* error,
                   const Data& liveReport);
  void recordError(const std::string& errorID, const std::string& message, const std::string& exceptionString,
                   int32_t errorType, const Data& liveReport);
  void recordPurchaseItem(const plat::Value& item);
  void pauseSession();
  void markSessionAsResuming();
  void resumeSession();
  void endSessionAsync();
  void sendSessionsToServerForCreateSession();

  // Synchronous.
  void endSession();
  double latitude();
  double longitude();
  float accuracy();
  int32_t gender();
  std::optional<Date> age();
  int32_t pageViewCount();
  std::optional<Date> pauseTime();
  // Runs the block on the queue with the held session (null before the
  // first set-up) and waits for it.
  void withSession(const std::function<void(ZephraSession*)>& block);

 private:
  // Queues a block for the held session; nothing runs without one.
  void async(std::function<void(ZephraSession&)> block);

  std::shared_ptr<plat::DispatchQueue> queue_;
  std::shared_ptr<ZephraSession> session_;  // the queue's alone
  mutable std::mutex mutex_;                // apiKey_, startTime_
  std::optional<std::string> apiKey_;
  std::optional<Date> startTime_;
  bool uploadsSetUp_ = false;
};
