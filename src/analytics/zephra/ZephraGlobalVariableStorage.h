#pragma once
// The client's one settings store, and the two maps that outlive a launch
// (tracked-property digests and server cookies), each kept as an archive
// file named by the API key.
//
// Threads: every setting is read and written indivisibly on its own (no
// lock spans two settings). The maps and the origin sets belong to the
// client's serial queue and are not locked.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"

inline constexpr const char* kZephraAgentVersion = "136";

class ZephraCrashReporting;

// The last location the application gave: coordinate, altitude 0, the two
// accuracies and when it was set.
struct ZephraLocation {
  double latitude = 0;
  double longitude = 0;
  double altitude = 0;
  double horizontalAccuracy = 0;
  double verticalAccuracy = 0;
  std::chrono::system_clock::time_point timestamp{};
};

// Cookies: byte keys to byte values, in byte order.
struct ZephraBytesLess {
  bool operator()(const plat::Value::Data& a, const plat::Value::Data& b) const {
    return std::string_view(reinterpret_cast<const char*>(a.data()), a.size()) <
           std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  }
};
using ZephraCookieMap = std::map<plat::Value::Data, plat::Value::Data, ZephraBytesLess>;

class ZephraGlobalVariableStorage {
 public:
  using Data = plat::Value::Data;
  using Date = std::chrono::system_clock::time_point;

  // One setting read and written as a whole under its own lock.
  template <class T>
  class Guarded {
   public:
    explicit Guarded(T value = T()) : value_(std::move(value)) {}
    T get() const {
      std::lock_guard lock(mutex_);
      return value_;
    }
    void set(T value) {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
    }

   private:
    mutable std::mutex mutex_;
    T value_;
  };

  static ZephraGlobalVariableStorage& sharedInstance();
  // Drops the store; the next sharedInstance() is a fresh one with the defaults.
  static void cleanup();

  ZephraGlobalVariableStorage();

#define ZEPHRA_FLAG(name, setter)                 \
  bool name() const { return name##_.load(); }   \
  void setter(bool v) { name##_.store(v); }
  ZEPHRA_FLAG(udidEnabled, setUdidEnabled)
  ZEPHRA_FLAG(sessionReportsOnCloseEnabled, setSessionReportsOnCloseEnabled)
  ZEPHRA_FLAG(sessionReportsOnPauseEnabled, setSessionReportsOnPauseEnabled)
  ZEPHRA_FLAG(backgroundSessionEnabled, setBackgroundSessionEnabled)
  ZEPHRA_FLAG(crashReportingEnabled, setCrashReportingEnabled)
  ZEPHRA_FLAG(eventLoggingEnabled, setEventLoggingEnabled)
  ZEPHRA_FLAG(startSessionCalled, setStartSessionCalled)
  ZEPHRA_FLAG(macAddressEnabled, setMacAddressEnabled)
  ZEPHRA_FLAG(optOutSessionPending, setOptOutSessionPending)
#undef ZEPHRA_FLAG
  int32_t pauseSecondsBeforeStartingNewSession() const { return pauseSeconds_.load(); }
  void setPauseSecondsBeforeStartingNewSession(int32_t v) { pauseSeconds_.store(v); }
  int32_t age() const { return age_.load(); }
  void setAge(int32_t v) { age_.store(v); }

  std::optional<std::string> savedResponseUrl() const { return savedResponseUrl_.get(); }
  void setSavedResponseUrl(std::optional<std::string> v) { savedResponseUrl_.set(std::move(v)); }
  std::optional<Date> pauseTime() const { return pauseTime_.get(); }
  void setPauseTime(std::optional<Date> v) { pauseTime_.set(v); }
  std::optional<Date> lastPageViewDate() const { return lastPageViewDate_.get(); }
  void setLastPageViewDate(std::optional<Date> v) { lastPageViewDate_.set(v); }
  std::string appVersion() const { return appVersion_.get(); }
  void setAppVersion(std::string v) { appVersion_.set(std::move(v)); }
  std::optional<std::string> userID() const { return userID_.get(); }
  void setUserID(std::optional<std::string> v) { userID_.set(std::move(v)); }
  std::optional<std::string> gender() const { return gender_.get(); }
  void setGender(std::optional<std::string> v) { gender_.set(std::move(v)); }
  std::optional<ZephraLocation> location() const { return location_.get(); }
  void setLocation(std::optional<ZephraLocation> v) { location_.set(std::move(v)); }
  std::shared_ptr<ZephraCrashReporting> zephraCrashReporter() const { return crashReporter_.get(); }
  void setZephraCrashReporter(std::shared_ptr<ZephraCrashReporting> v) { crashReporter_.set(std::move(v)); }
  // Launch options: key -> array of strings.
  plat::Value::Dictionary launchOptions() const { return launchOptions_.get(); }
  void setLaunchOption(const std::string& key, std::vector<std::string> values);

  // Not atomic: set once at start-up.
  const std::optional<std::string>& apiKey() const { return apiKey_; }
  // Drops every blank (U+0020 only) and loads the key's two maps.
  void setApiKey(std::string_view key);

  // Origin sets: {"originName": name, "parameters": {...}}, one per name,
  // in the order of their last recording.
  const std::vector<plat::Value>& originSets() const { return originSets_; }
  void recordOrigin(const std::string& name, const std::string& version, const plat::Value::Dictionary& parameters);

  // The maps (empty until the API key is set).
  std::map<std::string, std::string>& persistentGlobalsMap() { return globals_; }
  ZephraCookieMap& persistentCookiesMap() { return cookies_; }
  void initPersistentMap();
  std::string persistentGlobalsFilePath() const { return getPersistentFilePath("zephraPropertiesData"); }
  std::string persistentCookiesFilePath() const { return getPersistentFilePath("zephraCkData"); }
  // "<dir>/.<name><key hash>_<agent version>.archive", created with an empty
  // map when missing.
  std::string getPersistentFilePath(std::string_view name) const;
  bool writeDictionary(const plat::Value& map, const std::string& path) const;
  void savePersistentGlobalsToDisk() const;

  // The stable 32-bit FNV-1a hash of a text, as a signed number.
  static int32_t stableHash(std::string_view text);

 private:
  std::atomic<bool> udidEnabled_{true};
  std::atomic<bool> sessionReportsOnCloseEnabled_{true};
  std::atomic<bool> sessionReportsOnPauseEnabled_{true};
  std::atomic<bool> backgroundSessionEnabled_{false};
  std::atomic<bool> crashReportingEnabled_{false};
  std::atomic<bool> eventLoggingEnabled_{true};
  std::atomic<bool> startSessionCalled_{false};
  std::atomic<bool> macAddressEnabled_{true};
  std::atomic<bool> optOutSessionPending_{false};
  std::atomic<int32_t> pauseSeconds_{10};
  std::atomic<int32_t> age_{-1};
  Guarded<std::optional<std::string>> savedResponseUrl_;
  Guarded<std::optional<Date>> pauseTime_;
  Guarded<std::optional<Date>> lastPageViewDate_;
  Guarded<std::string> appVersion_;
  Guarded<std::optional<std::string>> userID_;
  Guarded<std::optional<std::string>> gender_;
  Guarded<std::optional<ZephraLocation>> location_;
  Guarded<std::shared_ptr<ZephraCrashReporting>> crashReporter_;
  Guarded<plat::Value::Dictionary> launchOptions_;
  std::optional<std::string> apiKey_;
  std::vector<plat::Value> originSets_;
  std::map<std::string, std::string> globals_;
  ZephraCookieMap cookies_;
};
