#pragma once
// PZAppEvents: named events about the application's use (app events), the
// application's own (explicit) and the client's about itself (implicit:
// logins, dialogs, request errors). Names and parameter keys are checked,
// events are kept per session (PZSessionAppEventsState) and sent in batches
// as a POST to "<app id>/activities" whose events travel as the file part
// "custom_events_file". The first send of a launch (and of every day) waits
// for the application's server settings, which also say whether implicit
// events are accepted.
//
// Unsent events are written to a JSON file in Documents when the
// application resigns active or terminates, and merged back when it becomes
// active again or, after a new launch, with the first recorded event.
//
// Threads: recording from any thread; sends, their results, the timers,
// persisting and activation run on the main thread (the shared instance is
// made there: its timers go to that thread's run loop). Lock order: the
// instance's, then a state's.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Value.h"

class PZRequest;
class PZSession;
class PZSessionAppEventsState;

// The notification of a refused event or a batch the server refused; its
// `objects` hold the plat::Error (PZSDKDomain, code 8) whose user info has
// the message under PZAppEventsReasonKey().
const std::string& PZAppEventsLoggingResultNotification();
const std::string& PZAppEventsReasonKey();
inline constexpr int PZErrorAppEventsCode = 8;

enum PZAppEventsFlushBehavior : uint64_t {
  PZAppEventsFlushBehaviorAuto = 0,
  PZAppEventsFlushBehaviorExplicitOnly = 1,
};

enum PZAppEventsFlushReason : int {
  PZAppEventsFlushReasonExplicit = 0,
  PZAppEventsFlushReasonTimer = 1,
  PZAppEventsFlushReasonSessionChange = 2,
  PZAppEventsFlushReasonPersistedEvents = 3,
  PZAppEventsFlushReasonEventCountThreshold = 4,
  PZAppEventsFlushReasonEagerlyFlushingEvent = 5,
};

inline constexpr const char* PZAppEventNameActivatedApp = "pz_mobile_activate_app";
inline constexpr const char* PZAppEventNamePurchased = "pz_mobile_purchase";
inline constexpr const char* PZAppEventParameterNameCurrency = "pz_currency";
inline constexpr const char* PZAppEventNameLogConversionPixel = "pz_log_offsite_pixel";
inline constexpr const char* PZAppEventParameterConversionPixelID = "pz_offsite_pixel_id";
inline constexpr const char* PZAppEventParameterConversionPixelValue = "pz_offsite_pixel_value";

class PZAppEvents {
 public:
  using SessionPtr = std::shared_ptr<PZSession>;

  PZAppEvents() = delete;

  // Explicit events; parameters are a dictionary of strings and numbers (or
  // null for none).
  static void logEvent(const std::string& eventName, plat::Value parameters = {});
  static void logEvent(const std::string& eventName, double valueToSum, plat::Value parameters = {});
  static void logEvent(const std::string& eventName, std::optional<double> valueToSum, plat::Value parameters,
                       const SessionPtr& session);
  static void logImplicitEvent(std::string eventName, std::optional<double> valueToSum, plat::Value parameters,
                               const SessionPtr& session);
  static void logPurchase(double purchaseAmount, const std::string& currency, plat::Value parameters = {},
                          const SessionPtr& session = nullptr);
  // No pixel id: reported, nothing recorded.
  static void logConversionPixel(const std::optional<std::string>& pixelID, double value,
                                 const SessionPtr& session = nullptr);
  // Publishes the install, then logs "pz_mobile_activate_app".
  static void activateApp();

  static bool limitEventUsage();
  static void setLimitEventUsage(bool limitEventUsage);
  static PZAppEventsFlushBehavior flushBehavior();
  static void setFlushBehavior(PZAppEventsFlushBehavior flushBehavior);
  static void flush();
  // None under limited tracking or event usage, restricted treatment, or
  // without a user token and any device id.
  static std::shared_ptr<PZRequest> customAudienceThirdPartyIDRequest(const SessionPtr& session);

  static std::string flushReasonToString(int reason);
  // Documents/<domain with "-" for ".">-AppEventsPersistedEvents.json.
  static std::string persistenceFilePath();
  // What an events file holds: the records of the shape this client writes
  // (others are left out) and the skipped count; none for bytes that are
  // not such a file (not JSON, not an object, too large).
  struct PersistedEvents {
    plat::Value::Array records;
    uint64_t numSkipped = 0;
  };
  static std::optional<PersistedEvents> decodePersistedEvents(std::string_view bytes);
  // Which session an event for the given one (or the active session) goes
  // to: a session with a user token itself, else the application's own
  // session (client token) or an anonymous one.
  static SessionPtr sessionToSendRequestTo(const SessionPtr& session);
  // Whether the identifier is a valid event name or parameter key; an
  // invalid one is reported.
  static bool validateIdentifier(const std::string& identifier);

  // Lifecycle, also reached through the application's notifications.
  static void applicationMovingFromActiveState();
  static void applicationDidBecomeActive();

  // Tests: observe the implicit events instead of recording them (none
  // records them again).
  struct ImplicitEvent {
    std::string eventName;
    std::optional<double> valueToSum;
    plat::Value parameters;
    std::weak_ptr<PZSession> session;
  };
  using ImplicitEventRecorder = std::function<void(const ImplicitEvent& event)>;
  static void setImplicitEventRecorder(ImplicitEventRecorder recorder);
  // The shared instance made anew (timers, observers and sessions of the old
  // one dropped), as at the start of a process.
  static void resetForTesting();
  // Runs the timers' work now.
  static void flushTimerFiredForTesting();
  static void attributionIDRecheckTimerFiredForTesting();
  static bool haveFetchedAppSettingsForTesting();
};
