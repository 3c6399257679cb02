#pragma once
// PZSettings: the Plaza client's process-wide configuration (class members
// only).
//
// The string values come from the main bundle's information dictionary
// unless set at run time: a missing value is looked up again at every read,
// so a key added later is still found, and a value set wins over the
// dictionary; setting none goes back to the dictionary. The enabled logging
// behaviours, the switches, the restricted-treatment mode and the install
// publish live here too.
//
// A mutex guards the values: the logger reads the behaviours from the disk
// cache's queue as well as from the main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "plaza/core/PZGraphValue.h"
#include "foundation/Error.h"

// Logging behaviours.
inline constexpr const char* PZLoggingBehaviorPZRequests = "pz_requests";
inline constexpr const char* PZLoggingBehaviorPZURLConnections = "pzurl_connections";
inline constexpr const char* PZLoggingBehaviorAccessTokens = "include_access_tokens";
inline constexpr const char* PZLoggingBehaviorSessionStateTransitions = "state_transitions";
inline constexpr const char* PZLoggingBehaviorPerformanceCharacteristics = "perf_characteristics";
inline constexpr const char* PZLoggingBehaviorAppEvents = "app_events";
inline constexpr const char* PZLoggingBehaviorInformational = "informational";
inline constexpr const char* PZLoggingBehaviorCacheErrors = "cache_errors";
inline constexpr const char* PZLoggingBehaviorDeveloperErrors = "developer_errors";

// Restricted treatment modes.
inline constexpr uint64_t PZRestrictedTreatmentNo = 0;
inline constexpr uint64_t PZRestrictedTreatmentYES = 1;

class PZSettings {
 public:
  using OptionalString = std::optional<std::string>;
  using PublishHandler = std::function<void(const PZGraphValue& result, const std::optional<plat::Error>& error)>;

  PZSettings() = delete;

  static std::string sdkVersion() { return "3.14.1"; }

  static bool isPlatformCompatibilityEnabled();
  static void enablePlatformCompatibility(bool enable);
  // "v1.0" under platform compatibility, else "v2.0".
  static std::string platformVersion();

  static OptionalString appVersion();
  static void setAppVersion(OptionalString value);
  static OptionalString clientToken();
  static void setClientToken(OptionalString value);
  static OptionalString defaultAppID();
  static void setDefaultAppID(OptionalString value);
  static OptionalString defaultDisplayName();
  static void setDefaultDisplayName(OptionalString value);
  static OptionalString defaultUrlSchemeSuffix();
  static void setDefaultUrlSchemeSuffix(OptionalString value);
  static OptionalString plazaDomainPart();
  static void setPlazaDomainPart(OptionalString value);
  static OptionalString resourceBundleName();
  static void setResourceBundleName(OptionalString value);

  // The information dictionary's "PlazaLoggingBehavior" array, else
  // {"developer_errors"}; kept once read.
  static std::set<std::string> loggingBehavior();
  static void setLoggingBehavior(std::optional<std::set<std::string>> behaviors);
  // The logger's test, made without copying the set.
  static bool isLoggingBehaviorEnabled(std::string_view behavior);

  static double defaultJPEGCompressionQuality();
  static void setdefaultJPEGCompressionQuality(double quality);

  static uint64_t restrictedTreatment();
  // Mode 1 closes the open active session (through the closer below).
  static void setRestrictedTreatment(uint64_t treatment);
  // How restricted treatment closes the active session when one is open;
  // the session installs it.
  static void setActiveSessionCloser(std::function<void()> closer);

  static bool shouldAutoPublishInstall();
  static void setShouldAutoPublishInstall(bool autoPublish);

  // "pz" + id + suffix; the defaults stand in for what is not given.
  static std::string defaultURLSchemeWithAppID(const OptionalString& appID, const OptionalString& urlSchemeSuffix);

  static void enableBetaFeatures(uint64_t features);
  static void enableBetaFeature(uint64_t feature) { enableBetaFeatures(feature); }
  static void disableBetaFeature(uint64_t feature);
  // True when every bit of the mask is enabled.
  static bool isBetaFeatureEnabled(uint64_t feature);

  static bool limitEventAndDataUsage();
  static void setLimitEventAndDataUsage(bool limit);

  // The install publish: at most once per application id; the stored answer
  // is replayed afterwards. An explicit publish switches the automatic one
  // off for good.
  static void publishInstall(const OptionalString& appID, PublishHandler handler = nullptr);
  static void publishInstall(const OptionalString& appID, PublishHandler handler, bool isAutoPublish);
  // Schedules the automatic publish 0.1 s later on the calling thread's run
  // loop, once per launch (again after a publish that failed).
  static void autoPublishInstall(const OptionalString& appID);
  static void autoPublishInstallImpl(const OptionalString& appID);

  // The user-defaults keys of one application's publish.
  static std::string lastAttributionPingKey(const std::string& appID);
  static std::string lastInstallResponseKey(const std::string& appID);

  // The developer site named in the install-insights message.
  static constexpr const char* kDeveloperSiteURL = "https://developers.plaza.invalid";

  // Back to the state of a new process (tests).
  static void resetForTesting();
};
