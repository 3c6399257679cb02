/*
 * Validates app events, queues them per session and posts them as JSON to the app's "activities"
 * path. Logging picks a session, stamps the event and adds it to that session's state; flushes are
 * handed to the main queue, where the app settings are fetched before the first send and a session
 * has one request out at a time. When the app leaves the active state, unsent events go to one
 * JSON file, which a later event or activation merges back. A lazily made Instance holds the last
 * session used, the cached sessions and the timers.
 */
#include "plaza/core/PZAppEvents.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

#include "foundation/ApplicationNotifications.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Files.h"
#include "foundation/Format.h"
#include "foundation/Home.h"
#include "foundation/Json.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZErrorUtility.h"
#include "plaza/core/PZFetchedAppSettings.h"
#include "plaza/core/PZGraphObject.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionAppEventsState.h"
#include "plaza/core/PZSessionManualTokenCachingStrategy.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "sys/Thread.h"

namespace {

using SessionPtr = PZAppEvents::SessionPtr;

// Compared with std::string::size(), so it counts bytes; for names that pass the pattern, which is
// ASCII only, bytes and characters are the same.
constexpr size_t kMaxIdentifierLength = 40;
// The comparison is strictly greater-than: 100 accumulated events do not cause a flush, the 101st
// does.
constexpr size_t kEventCountThreshold = 100;
constexpr double kFlushInterval = 60;
constexpr double kAttributionRecheckInterval = 86400;
// 3650 days, that is 315,360,000 seconds; the LL suffix keeps the multiplication in 64 bits.
constexpr int64_t kAppSessionLifetimeSeconds = 3650LL * 86400;
// A larger events file is not one this client wrote (1000 events at most).
constexpr size_t kMaxPersistedFileBytes = 16u << 20;

// Only the first half of the message: callers append the offending value and then "' is not." to
// close the quote and the sentence.
constexpr const char* kBadValue = "The values in the parameters dictionary must be NSStrings or NSNumbers, '";

// Appends the parts (the optimiser warns falsely on literal + string).
std::string join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) joined.append(part);
  return joined;
}

// Gates sending: a flush that finds kUnknown moves to kFetching and asks for the app settings,
// whose completion picks one of the last two. The recheck timer goes back to kUnknown, so the next
// flush fetches again.
enum AttributionStatus : int { kUnknown = 0, kFetching = 1, kSupported = 2, kNotSupported = 3 };

// State shared by the static entry points. The mutex is recursive, so a call made while it is held
// may come back on the same thread into code here that locks it again. The atomics are read and
// written without it, as flushes and timers do.
struct Instance {
  std::recursive_mutex mutex;
  // Starts true so that the first event logged also picks up a file left by an earlier run.
  bool haveOutstandingPersistedData = true;       // guarded by mutex
  SessionPtr lastSessionLoggedTo;                  // guarded by mutex
  // Both maps are keyed by app ID and keep one session per ID. The pointers serve as identities:
  // session changes and the user token test are decided by comparing them.
  std::map<std::string, SessionPtr> appAuthSessions;    // guarded by mutex
  std::map<std::string, SessionPtr> anonymousSessions;  // guarded by mutex
  std::optional<std::regex> eventNameRegex;        // guarded by mutex
  // Names that already matched the pattern, so that repeated events skip the regex; entries stay
  // as long as the instance does.
  std::set<std::string> validatedIdentifiers;      // guarded by mutex
  std::atomic<bool> appSupportsImplicitLogging{false};
  std::atomic<bool> haveFetchedAppSettings{false};
  std::atomic<int> appSupportsAttributionStatus{kUnknown};
  std::atomic<uint64_t> flushBehavior{PZAppEventsFlushBehaviorAuto};
  std::shared_ptr<plat::Timer> flushTimer;
  std::shared_ptr<plat::Timer> attributionIDRecheckTimer;
};

// Held while makeInstance runs and not recursive, so nothing called from there may call shared(),
// or it would deadlock.
std::mutex gInstanceMutex;
std::shared_ptr<Instance> gInstance;  // guarded by gInstanceMutex
std::mutex gRecorderMutex;
PZAppEvents::ImplicitEventRecorder gRecorder;  // guarded by gRecorderMutex

void flushTimerFired(Instance& instance);

// The timer callbacks hold the instance weakly, so the run loop does not keep a dropped instance
// alive. The observers are registered under the instance's address, which is the handle
// dropInstance later removes them by; their callbacks capture nothing and look the instance up
// again through shared().
std::shared_ptr<Instance> makeInstance() {
  auto instance = std::make_shared<Instance>();
  const std::weak_ptr<Instance> weak = instance;
  // The timers go to the main run loop, where the sends run.
  instance->flushTimer = plat::Timer::create(kFlushInterval, true, [weak](plat::Timer&) {
    if (auto strong = weak.lock()) flushTimerFired(*strong);
  });
  instance->attributionIDRecheckTimer = plat::Timer::create(kAttributionRecheckInterval, true, [weak](plat::Timer&) {
    if (auto strong = weak.lock()) strong->appSupportsAttributionStatus = kUnknown;
  });
  plat::RunLoop::main().addTimer(instance->flushTimer);
  plat::RunLoop::main().addTimer(instance->attributionIDRecheckTimer);
  auto& center = plat::NotificationCenter::defaultCenter();
  center.addObserver(
      instance.get(), [](const plat::Notification&) { PZAppEvents::applicationMovingFromActiveState(); },
      plat::UIApplicationWillResignActiveNotification);
  center.addObserver(
      instance.get(), [](const plat::Notification&) { PZAppEvents::applicationMovingFromActiveState(); },
      plat::UIApplicationWillTerminateNotification);
  center.addObserver(
      instance.get(), [](const plat::Notification&) { PZAppEvents::applicationDidBecomeActive(); },
      plat::UIApplicationDidBecomeActiveNotification);
  return instance;
}

// Returns an owning pointer rather than a reference, so a caller in the middle of its work keeps
// the instance alive even if resetForTesting drops it meanwhile.
std::shared_ptr<Instance> shared() {
  std::lock_guard lock(gInstanceMutex);
  if (!gInstance) gInstance = makeInstance();
  return gInstance;
}

// Undoes what makeInstance registered. It must run while the caller still owns the instance,
// because the observers are found by its address. Null, when no instance was ever made, is
// accepted.
void dropInstance(const std::shared_ptr<Instance>& instance) {
  if (!instance) return;
  instance->flushTimer->invalidate();
  instance->attributionIDRecheckTimer->invalidate();
  plat::NotificationCenter::defaultCenter().removeObserver(instance.get());
}

void logEntry(const std::string& entry, const char* behavior = PZLoggingBehaviorAppEvents) {
  PZLogger::singleShotLogEntry(behavior, entry);
}

// Only logs a note: the caller carries on, on whatever thread it is.
void ensureOnMainThread() {
  if (!plat::isMainThread()) {
    logEntry("*** This method expected to be called on the main thread.", PZLoggingBehaviorInformational);
  }
}

// Rounds to the nearest second instead of truncating: 1499 ms gives 1, 1500 ms gives 2.
int64_t unixTimeNow() {
  return std::llround(static_cast<double>(PZUtility::currentTimeInMilliseconds()) / 1000.0);
}

// Text for error messages about values of the wrong kind. Strings come without quotes, and binary
// data is shown by its size alone, such as "<12 bytes>", so its content stays out of the log.
std::string describeValue(const plat::Value& value) {
  switch (value.type()) {
    case plat::Value::Type::String:
      return value.stringValue();
    case plat::Value::Type::Date:
      return plat::dateDescription(value.dateValue());
    case plat::Value::Type::Data:
      return join({"<", std::to_string(value.dataValue().size()), " bytes>"});
    case plat::Value::Type::Null:
      return "(null)";
    default:
      return plat::toJson(value);
  }
}

// Reports a problem twice: as a log entry and as a notification carrying the error. The log
// category is the developer one only if the caller allows it and that behaviour is switched on;
// the notification is posted in either case.
void logAndNotify(const std::string& message, bool allowLogAsDeveloperError = true) {
  plat::Error error(PZSDKDomain, PZErrorAppEventsCode, plat::Value::Dictionary{{PZAppEventsReasonKey(), message}});
  const bool developer =
      allowLogAsDeveloperError && PZSettings::loggingBehavior().count(PZLoggingBehaviorDeveloperErrors) != 0;
  logEntry(message, developer ? PZLoggingBehaviorDeveloperErrors : PZLoggingBehaviorAppEvents);
  plat::Notification notification{PZAppEventsLoggingResultNotification(), nullptr, error.userInfo(), error};
  plat::NotificationCenter::defaultCenter().post(notification);
}

// The pattern must match the whole name: "_level-2 up" passes, while "-level" and " level" fail on
// their first character. The regex is built on first use, and both it and the cache are touched
// under the lock, since events may be logged from several threads.
bool regexValidateIdentifier(Instance& instance, const std::string& identifier) {
  std::lock_guard lock(instance.mutex);
  if (!instance.eventNameRegex) instance.eventNameRegex.emplace("^[0-9a-zA-Z_]+[0-9a-zA-Z _-]*$");
  if (instance.validatedIdentifiers.count(identifier) != 0) return true;
  if (!std::regex_match(identifier, *instance.eventNameRegex)) return false;
  instance.validatedIdentifiers.insert(identifier);
  return true;
}

// The cheap length tests come first, so an empty name or one over 40 bytes reaches neither the
// regex nor the cache. By the time a failure is reported, the lock taken for the pattern test has
// been released.
bool validateIdentifier(Instance& instance, const std::string& identifier) {
  if (identifier.empty() || identifier.size() > kMaxIdentifierLength || !regexValidateIdentifier(instance, identifier)) {
    logAndNotify(join({"Invalid identifier: '", identifier, "'.  Must be between 1 and ",
                       std::to_string(kMaxIdentifierLength),
                       " characters, and must be contain only alphanumerics, _, - or spaces, starting with "
                       "alphanumeric or _."}));
    return false;
  }
  return true;
}

// --- Persistence ---------------------------------------------------------

std::optional<PZAppEvents::PersistedEvents> retrievePersistedAppEventData() {
  // Stays empty both when the file cannot be opened and when it does not decode; a readable file
  // without events gives a value with no records instead.
  std::optional<PZAppEvents::PersistedEvents> content;
  std::ifstream in(PZAppEvents::persistenceFilePath(), std::ios::binary);
  if (in) {
    std::string bytes;
    char buffer[8192];
    // The last read usually comes up short and fails, yet gcount still tells how many bytes
    // arrived. A 10,000-byte file gives 8192, then 1808 from a failed read, then nothing, which
    // ends the loop. Reading stops soon after the size limit is passed, and decoding then refuses
    // the bytes.
    while (bytes.size() <= kMaxPersistedFileBytes && (in.read(buffer, sizeof buffer) || in.gcount() > 0)) {
      bytes.append(buffer, static_cast<size_t>(in.gcount()));
    }
    content = PZAppEvents::decodePersistedEvents(bytes);
  }
  logEntry(join({"PZAppEvents Persist: Read ", std::to_string(content ? content->records.size() : 0), " events"}));
  return content;
}

void clearPersistedAppEventData() {
  logEntry("PZAppEvents Persist: Clearing");
  std::remove(PZAppEvents::persistenceFilePath().c_str());
}

// Merges the events file into the session's state; whether any event came.
// A file that does not decode is left where it is.
bool updateAppEventsStateWithPersistedData(const SessionPtr& session) {
  std::optional<PZAppEvents::PersistedEvents> content = retrievePersistedAppEventData();
  if (!content) return false;
  // Deleted once decoded, so that the same events cannot be merged a second time.
  clearPersistedAppEventData();
  // Noted before the records are moved out below, after which the array no longer tells.
  const bool merged = !content->records.empty();
  PZSessionAppEventsState& state = *session->appEventsState();
  state.addSkippedEvents(content->numSkipped);
  state.appendInFlightEvents(std::move(content->records));
  return merged;
}

// Adds the session's unsent events to the events file. With 3 events and 2 skipped already stored,
// and 5 events and 1 skipped in memory, the file ends up with 8 events and numSkipped 3, and the
// state is told to remove 5 and 1. The caller makes sure that no request is under way.
void persistAppEventsData(PZSessionAppEventsState& state) {
  const size_t count = state.moveAccumulatedToInFlight();
  logEntry(join({"PZAppEvents Persist: Writing ", std::to_string(count), " events"}));
  if (count == 0) return;
  plat::Value::Array inFlight = state.inFlightEvents();
  const uint64_t skipped = state.numSkippedEventsDueToFullBuffer();
  // Counts this session's own events, not those already in the file, because only these are to be
  // removed from the state afterwards.
  const size_t written = inFlight.size();
  // A file no session has merged yet (written when the app resigned
  // active, say) keeps its events: they go first, these after them.
  plat::Value::Array records;
  uint64_t storedSkipped = 0;
  if (std::optional<PZAppEvents::PersistedEvents> stored = retrievePersistedAppEventData()) {
    records = std::move(stored->records);
    storedSkipped = stored->numSkipped;
  }
  records.insert(records.end(), std::make_move_iterator(inFlight.begin()), std::make_move_iterator(inFlight.end()));
  const std::string content = plat::toJson(plat::Value(plat::Value::Dictionary{
      {"numSkipped", plat::Value(storedSkipped + skipped)}, {"events", plat::Value(std::move(records))}}));
  // UTF-8, so that any text survives; the events leave memory only once
  // the file holds them.
  std::string reason;
  // The atomic write replaces the old file as a whole, so a failure part way does not cost the
  // events stored earlier; mode 0600 limits the file to its owner.
  if (!plat::writeFileAtomically(PZAppEvents::persistenceFilePath(), content, plat::WriteDurability::Synced, 0600,
                                 &reason)) {
    logEntry(join({"PZAppEvents Persist: Writing failed: ", reason}));
    // Leaving here keeps the events in flight, where a later flush or persist finds them.
    return;
  }
  state.removeWrittenEvents(written, skipped);
}

// --- Flushing --------------------------------------------------------------

void flushOnMainQueue(int reason, const SessionPtr& session);

// Queues the flush and returns at once, so callers may hold the instance mutex. The block owns a
// reference to the session, which keeps it alive until the flush has run.
void flushSession(int reason, const SessionPtr& session) {
  plat::DispatchQueue::main().async([reason, session] { flushOnMainQueue(reason, session); });
}

std::string errorDescription(const plat::Error& error) {
  return join({"Error Domain=", error.domain(), " Code=", std::to_string(error.code()), " \"",
               error.localizedDescription(), "\""});
}

// Finishes a send. Success and status 400 both discard the batch, since the server has either
// taken it or refused it. Any other error, such as status 500 or one without a status (read as 0),
// counts as no connectivity and leaves the events in flight for the next flush.
void handleActivitiesPostCompletion(const std::optional<plat::Error>& error, const std::string& loggingEntry,
                                    const SessionPtr& session) {
  ensureOnMainThread();
  enum { Success, ServerError, NoConnectivity } outcome = Success;
  if (error) {
    outcome = error->userInfo()[PZErrorHTTPStatusCodeKey].integerValue(0) == 400 ? ServerError : NoConnectivity;
  }
  PZSessionAppEventsState& state = *session->appEventsState();
  bool allImplicit = false;
  if (outcome != NoConnectivity) {
    // Must be asked before the batch is cleared on the next line.
    allImplicit = state.allInFlightEventsImplicit();
    state.clearInFlightAndStats();
  }
  // Lowered only after the batch is settled, because a flush or persist that sees no request under
  // way takes whatever is in flight.
  state.setRequestInFlight(false);
  // A batch of nothing but implicit events is not logged as a developer error, though the
  // notification still goes out.
  if (outcome == ServerError) logAndNotify(errorDescription(*error), !allImplicit);
  std::string result = outcome == Success       ? std::string("Success")
                       : outcome == ServerError ? join({"Server Error - ", errorDescription(*error)})
                                                : std::string("No Connectivity");
  if (PZLogger::isBehaviorEnabled(PZLoggingBehaviorAppEvents)) {
    logEntry(loggingEntry + "\nFlush Result : " + result);
  }
}

// Does the actual send, in up to two passes: the first may stop to fetch the app settings, whose
// completion calls this again. The settings are needed beforehand because they decide on the
// attribution ID and on whether implicit events are sent.
void flushOnMainQueue(int reason, const SessionPtr& session) {
  ensureOnMainThread();
  const std::shared_ptr<Instance> instance = shared();
  PZSessionAppEventsState& state = *session->appEventsState();
  // A flush turned away here is not queued again; its events stay in the session's state until
  // another trigger comes.
  if (state.requestInFlight() || instance->appSupportsAttributionStatus == kFetching) return;
  if (instance->appSupportsAttributionStatus == kUnknown) {
    // Set before the fetch starts, so that further flushes do not start a second one and a
    // completion that runs at once is not overwritten.
    instance->appSupportsAttributionStatus = kFetching;
    PZUtility::fetchAppSettings(session->appID(), [instance, reason, session](const auto& settings, const auto& error) {
      // A failed fetch counts as not supported rather than unknown; otherwise the repeated flush
      // below would fetch again, and keep doing so for as long as fetches fail.
      instance->appSupportsAttributionStatus = settings && settings->supportsAttribution() && !error ? kSupported
                                                                                                       : kNotSupported;
      instance->appSupportsImplicitLogging = settings && settings->supportsImplicitSdkLogging();
      // From now on instanceLogEvent can refuse implicit events when they are logged, instead of
      // leaving them to be filtered out at encoding.
      instance->haveFetchedAppSettings = true;
      flushOnMainQueue(reason, session);
    });
    return;
  }
  const size_t count = state.moveAccumulatedToInFlight();
  if (count == 0) return;
  const std::optional<std::string> json = state.jsonEncodeInFlightEvents(instance->appSupportsImplicitLogging);
  const uint64_t skipped = state.numSkippedEventsDueToFullBuffer();
  if (!json) {
    logEntry("PZAppEvents: Flushing skipped - no events after removing implicitly logged ones.\n");
    return;
  }

  auto parameters = PZGraphObject::graphObject();
  parameters->setObject(plat::Value("CUSTOM_APP_EVENTS"), "event");
  if (skipped != 0) parameters->setObject(plat::Value(std::to_string(skipped)), "num_skipped_events");
  // The attribution ID depends on the app's settings, whereas the advertiser ID below is added
  // whenever there is one.
  if (instance->appSupportsAttributionStatus == kSupported) {
    if (auto attribution = PZUtility::attributionID()) parameters->setObject(plat::Value(*attribution), "attribution");
  }
  if (auto advertiser = PZUtility::advertiserID()) parameters->setObject(plat::Value(*advertiser), "advertiser_id");
  PZUtility::updateParametersWithEventUsageLimitsAndBundleInfo(*parameters);
  const plat::Value plain = parameters->toValue();

  std::string loggingEntry;
  // The events are parsed again only to print them readably, work that is skipped when this
  // logging is off.
  if (PZLogger::isBehaviorEnabled(PZLoggingBehaviorAppEvents)) {
    const std::string pretty = plat::toJson(plat::parseJson(*json), true);
    loggingEntry = join({"PZAppEvents: Flushed @ ", std::to_string(unixTimeNow()), ", ", std::to_string(count),
                         " events due to '", PZAppEvents::flushReasonToString(reason), "' - ", plat::toJson(plain),
                         "\nEvents: ", pretty});
  }

  PZRequest::Parameters requestParameters;
  for (const auto& [key, value] : plain.dictionaryValue()) requestParameters.emplace(key, value);
  // Passed as bytes rather than as a string value, unlike the parameters set above.
  requestParameters.emplace("custom_events_file", plat::Value(plat::Value::Data(json->begin(), json->end())));
  auto request = std::make_shared<PZRequest>(session, session->appID() + "/activities", std::move(requestParameters),
                                             "POST");
  request->setCanCloseSessionOnError(false);
  // Raised before the start: if the completion ran at once, raising the flag afterwards would
  // leave it set and block later flushes of this session.
  state.setRequestInFlight(true);
  request->startWithCompletionHandler(
      [loggingEntry, session](const auto&, const auto&, const std::optional<plat::Error>& error) {
        handleActivitiesPostCompletion(error, loggingEntry, session);
      });
}

// Looks at in-flight events as well as accumulated ones, because a batch kept after a failed send,
// or merged from the file, sits in flight with no new event to announce it.
void flushTimerFired(Instance& instance) {
  std::lock_guard lock(instance.mutex);
  if (instance.flushBehavior == PZAppEventsFlushBehaviorExplicitOnly || !instance.lastSessionLoggedTo) return;
  PZSessionAppEventsState& state = *instance.lastSessionLoggedTo->appEventsState();
  if (!state.inFlightEvents().empty() || state.getAccumulatedEventCount() > 0) {
    flushSession(PZAppEventsFlushReasonTimer, instance.lastSessionLoggedTo);
  }
}

// Does nothing until an event has been logged. The flush behaviour is not consulted, so an
// explicit flush works in the explicit-only mode too; callers that should respect the mode test it
// themselves.
void instanceFlush(int reason) {
  const std::shared_ptr<Instance> instance = shared();
  std::lock_guard lock(instance->mutex);
  if (instance->lastSessionLoggedTo) flushSession(reason, instance->lastSessionLoggedTo);
}

// --- Recording ---------------------------------------------------------------

SessionPtr unaffinitizedSessionFromToken(std::shared_ptr<PZSessionTokenCachingStrategy> cache,
                                         const std::string& appID) {
  SessionPtr session = PZSession::create(appID, std::nullopt, PZSessionDefaultAudienceNone, std::nullopt,
                                         std::move(cache));
  // The session is created on whichever thread first needs it but is used by flushes on the main
  // queue, so it must not stay tied to its creating thread.
  session->clearAffinitizedThread();
  return session;
}

// Decides by elimination: a session that is neither the cached app session nor a cached anonymous
// one is taken to be the user's. Pass it the result of sessionToSendRequestTo, which is what fills
// those caches.
bool doesSessionHaveUserToken(Instance& instance, const SessionPtr& session) {
  std::lock_guard lock(instance.mutex);
  const auto app = instance.appAuthSessions.find(session->appID());
  if (app != instance.appAuthSessions.end() && app->second == session) return false;
  for (const auto& [id, anonymous] : instance.anonymousSessions) {
    if (anonymous == session) return false;
  }
  return true;
}

// Validates first and drops the whole event if the name or any parameter fails. Null parameters
// are fine and mean none; any other value that is not a dictionary is an error.
void instanceLogEvent(const std::string& eventName, std::optional<double> valueToSum, const plat::Value& parameters,
                      bool isImplicit, const SessionPtr& session) {
  const std::shared_ptr<Instance> instance = shared();
  // Until the settings have arrived, implicit events are kept, and the encoding step of the flush
  // decides about them.
  if (isImplicit && instance->haveFetchedAppSettings && !instance->appSupportsImplicitLogging) return;

  bool valid = validateIdentifier(*instance, eventName);
  if (parameters.isDictionary()) {
    // Every problem is reported, not only the first.
    for (const auto& [key, value] : parameters.dictionaryValue()) {
      if (!validateIdentifier(*instance, key)) valid = false;
      if (!value.isString() && !value.isNumber()) {
        logAndNotify(join({kBadValue, describeValue(value), "' is not."}));
        valid = false;
      }
    }
  } else if (!parameters.isNull()) {
    logAndNotify(join({kBadValue, describeValue(parameters), "' is not."}));
    valid = false;
  }
  if (!valid) return;

  const SessionPtr target = PZAppEvents::sessionToSendRequestTo(session);
  plat::Value event = parameters.isDictionary() ? parameters : plat::Value(plat::Value::Dictionary{});
  event.set("_eventName", plat::Value(eventName));
  event.set("_logTime", plat::Value(unixTimeNow()));
  if (valueToSum) event.set("_valueToSum", plat::Value(*valueToSum));
  if (isImplicit) event.set("_implicitlyLogged", plat::Value("1"));

  std::lock_guard lock(instance->mutex);
  if (auto version = PZSettings::appVersion()) event.set("_appVersion", plat::Value(*version));
  if (!instance->lastSessionLoggedTo) {
    instance->lastSessionLoggedTo = target;
  } else if (instance->lastSessionLoggedTo != target) {
    // The timer, the explicit flush and the persisting all look at the last session only, so the
    // previous session's events must be sent on their way before it is replaced.
    flushSession(PZAppEventsFlushReasonSessionChange, instance->lastSessionLoggedTo);
    instance->lastSessionLoggedTo = target;
  }
  if (!isImplicit && PZLogger::isBehaviorEnabled(PZLoggingBehaviorAppEvents)) {
    logEntry(join({"PZAppEvents: Recording event @ ", std::to_string(unixTimeNow()), ": ", plat::toJson(event)}));
  }
  PZSessionAppEventsState& state = *target->appEventsState();
  state.addEvent(std::move(event), isImplicit);
  bool merged = false;
  if (instance->haveOutstandingPersistedData) {
    merged = updateAppEventsStateWithPersistedData(target);
    // Cleared whatever the merge gave, so that a missing or undecodable file is not read again for
    // each event.
    instance->haveOutstandingPersistedData = false;
  }
  if (instance->flushBehavior != PZAppEventsFlushBehaviorExplicitOnly) {
    // One flush is enough even when events were also merged, as both sit in the same session's
    // state; the threshold then supplies the reason given.
    if (state.getAccumulatedEventCount() > kEventCountThreshold) {
      flushSession(PZAppEventsFlushReasonEventCountThreshold, target);
    } else if (merged) {
      flushSession(PZAppEventsFlushReasonPersistedEvents, target);
    }
  }
}

// Used after events that should not wait for the timer, but held back in the explicit-only mode.
void eagerFlush() {
  if (shared()->flushBehavior != PZAppEventsFlushBehaviorExplicitOnly) {
    instanceFlush(PZAppEventsFlushReasonEagerlyFlushingEvent);
  }
}

}  // namespace

// The name is built on first use, which C++ makes thread-safe, and the returned reference stays
// valid after the call.
const std::string& PZAppEventsLoggingResultNotification() {
  static const std::string name = std::string(PZSDKDomain) + ":PZAppEventsLoggingResultNotification";
  return name;
}

const std::string& PZAppEventsReasonKey() {
  static const std::string key = std::string(PZSDKDomain) + ":AppEventsReasonKey";
  return key;
}

void PZAppEvents::logEvent(const std::string& eventName, plat::Value parameters) {
  logEvent(eventName, std::nullopt, std::move(parameters), nullptr);
}

void PZAppEvents::logEvent(const std::string& eventName, double valueToSum, plat::Value parameters) {
  logEvent(eventName, std::optional<double>(valueToSum), std::move(parameters), nullptr);
}

void PZAppEvents::logEvent(const std::string& eventName, std::optional<double> valueToSum, plat::Value parameters,
                           const SessionPtr& session) {
  instanceLogEvent(eventName, valueToSum, parameters, false, session);
}

// An installed recorder takes the event in place of the normal path: it is then neither validated
// nor queued here. The recorder is copied under the lock so that replacing it meanwhile does not
// disturb the call.
void PZAppEvents::logImplicitEvent(std::string eventName, std::optional<double> valueToSum, plat::Value parameters,
                                   const SessionPtr& session) {
  ImplicitEventRecorder recorder;
  {
    std::lock_guard lock(gRecorderMutex);
    recorder = gRecorder;
  }
  // Called outside the lock, so that a recorder may log again.
  if (recorder) {
    recorder(ImplicitEvent{std::move(eventName), valueToSum, std::move(parameters), session});
    return;
  }
  instanceLogEvent(eventName, valueToSum, parameters, true, session);
}

void PZAppEvents::setImplicitEventRecorder(ImplicitEventRecorder recorder) {
  std::lock_guard lock(gRecorderMutex);
  gRecorder = std::move(recorder);
}

// Logs the amount as the value to sum and the currency as a parameter, then asks for an early
// flush.
void PZAppEvents::logPurchase(double purchaseAmount, const std::string& currency, plat::Value parameters,
                              const SessionPtr& session) {
  // Anything but a dictionary is replaced by an empty one, so a wrongly typed argument is dropped
  // here and does not make the purchase fail validation.
  if (!parameters.isDictionary()) parameters = plat::Value(plat::Value::Dictionary{});
  parameters.set(PZAppEventParameterNameCurrency, plat::Value(currency));
  logEvent(PZAppEventNamePurchased, std::optional<double>(purchaseAmount), std::move(parameters), session);
  eagerFlush();
}

// The value is sent twice, as the value to sum and as a parameter. Without a pixel ID the problem
// is reported and nothing is logged.
void PZAppEvents::logConversionPixel(const std::optional<std::string>& pixelID, double value,
                                     const SessionPtr& session) {
  if (!pixelID) {
    logAndNotify("Conversion Pixel ID cannot be nil");
    return;
  }
  logEvent(PZAppEventNameLogConversionPixel, std::optional<double>(value),
           plat::Value(plat::Value::Dictionary{{PZAppEventParameterConversionPixelID, plat::Value(*pixelID)},
                                               {PZAppEventParameterConversionPixelValue, plat::Value(value)}}),
           session);
  eagerFlush();
}

void PZAppEvents::activateApp() {
  PZSettings::publishInstall(std::nullopt);
  logEvent(PZAppEventNameActivatedApp);
}

bool PZAppEvents::limitEventUsage() { return PZSettings::limitEventAndDataUsage(); }
void PZAppEvents::setLimitEventUsage(bool limitEventUsage) { PZSettings::setLimitEventAndDataUsage(limitEventUsage); }

PZAppEventsFlushBehavior PZAppEvents::flushBehavior() {
  return static_cast<PZAppEventsFlushBehavior>(shared()->flushBehavior.load());
}

// Takes effect at the next event or timer tick; changing it does not itself send what is waiting.
void PZAppEvents::setFlushBehavior(PZAppEventsFlushBehavior flushBehavior) { shared()->flushBehavior = flushBehavior; }

void PZAppEvents::flush() { instanceFlush(PZAppEventsFlushReasonExplicit); }

// Builds the request without starting it. Callers must expect null: when one of the privacy checks
// rules it out, or when there is neither a user token nor a device identifier to name the user by.
std::shared_ptr<PZRequest> PZAppEvents::customAudienceThirdPartyIDRequest(const SessionPtr& session) {
  if (PZUtility::advertisingTrackingStatus() == 1 || PZSettings::limitEventAndDataUsage() ||
      PZSettings::restrictedTreatment() == 1) {
    return nullptr;
  }
  const SessionPtr target = sessionToSendRequestTo(session);
  PZRequest::Parameters parameters;
  if (!doesSessionHaveUserToken(*shared(), target)) {
    // The advertiser ID is preferred, with the attribution ID as the fallback.
    std::optional<std::string> udid = PZUtility::advertiserID();
    if (!udid) udid = PZUtility::attributionID();
    if (!udid) return nullptr;
    parameters.emplace("udid", plat::Value(*udid));
  }
  auto request = std::make_shared<PZRequest>(target, target->appID() + "/custom_audience_third_party_id",
                                             std::move(parameters));
  request->setCanCloseSessionOnError(false);
  return request;
}

std::string PZAppEvents::flushReasonToString(int reason) {
  switch (reason) {
    case PZAppEventsFlushReasonExplicit: return "Explicit";
    case PZAppEventsFlushReasonTimer: return "Timer";
    case PZAppEventsFlushReasonSessionChange: return "SessionChange";
    case PZAppEventsFlushReasonPersistedEvents: return "PersistedEvents";
    case PZAppEventsFlushReasonEventCountThreshold: return "EventCountThreshold";
    case PZAppEventsFlushReasonEagerlyFlushingEvent: return "EagerlyFlushingEvent";
    default: return "Unknown";
  }
}

// Forgiving about single records, strict about the whole: oversized input or a top level that is
// no dictionary gives none, while a bad record is merely left out. From a good record, the number
// 5 and a record lacking "isImplicit", one record remains. A skipped count that is negative or not
// an integer is ignored.
std::optional<PZAppEvents::PersistedEvents> PZAppEvents::decodePersistedEvents(std::string_view bytes) {
  if (bytes.size() > kMaxPersistedFileBytes) return std::nullopt;
  std::string reason;
  const plat::Value content = plat::parseJson(bytes, &reason);
  if (!content.isDictionary()) return std::nullopt;
  PersistedEvents decoded;
  const plat::Value& skipped = content["numSkipped"];
  if (skipped.isInteger() && skipped.integerValue() > 0) decoded.numSkipped = static_cast<uint64_t>(skipped.integerValue());
  const plat::Value& events = content["events"];
  if (events.isArray()) {
    for (const plat::Value& record : events.arrayValue()) {
      if (!record.isDictionary() || !record["event"].isDictionary() || !record["isImplicit"].isNumber()) continue;
      // Rebuilt from the two known members, so other keys in the file are not carried into the
      // state.
      decoded.records.emplace_back(plat::Value::Dictionary{
          {"event", record["event"]}, {"isImplicit", plat::Value(record["isImplicit"].boolValue())}});
    }
  }
  return decoded;
}

// There is one file for the whole app, not one per session, so stored events join whichever
// session merges them. Dots in the domain become dashes: "a.b" would give
// "a-b-AppEventsPersistedEvents.json".
std::string PZAppEvents::persistenceFilePath() {
  std::string name = PZSDKDomain;
  for (char& c : name) {
    if (c == '.') c = '-';
  }
  return plat::documentsDirectory() + "/" + name + "-AppEventsPersistedEvents.json";
}

// Finds a session that can send, in this order: the given or active one if it has a token, a
// cached app session when a client token is set, and a cached anonymous session. With an empty app
// ID and no token, the given session comes back as it is.
SessionPtr PZAppEvents::sessionToSendRequestTo(const SessionPtr& session) {
  const SessionPtr given = session ? session : PZSession::activeSession();
  const std::optional<std::string> token = given->accessToken();
  if (token && !token->empty()) return given;
  const std::shared_ptr<Instance> instance = shared();
  const std::string& appID = given->appID();
  const std::optional<std::string> clientToken = PZSettings::clientToken();
  if (clientToken && !appID.empty()) {
    std::lock_guard lock(instance->mutex);
    // Indexing inserts a null entry for a new ID, filled below under the same lock. Reusing the
    // pointer matters: a fresh session for each event would look like a session change and cause a
    // flush every time.
    SessionPtr& app = instance->appAuthSessions[appID];
    if (!app) {
      auto cache = std::make_shared<PZSessionManualTokenCachingStrategy>();
      // The app token joins the two parts with a bar: app ID "123" and client token "abc" give
      // "123|abc".
      cache->setAccessToken(appID + "|" + *clientToken);
      cache->setExpirationDate(PZUtility::currentDate() + std::chrono::seconds(kAppSessionLifetimeSeconds));
      app = unaffinitizedSessionFromToken(std::move(cache), appID);
    }
    return app;
  }
  if (appID.empty()) return given;
  std::lock_guard lock(instance->mutex);
  SessionPtr& anonymous = instance->anonymousSessions[appID];
  if (!anonymous) anonymous = unaffinitizedSessionFromToken(PZSessionTokenCachingStrategy::nullCacheInstance(), appID);
  return anonymous;
}

// The leading :: reaches the file's own function; without it the name would find this member,
// which takes a single argument.
bool PZAppEvents::validateIdentifier(const std::string& identifier) { return ::validateIdentifier(*shared(), identifier); }

// Runs both on resigning active and on terminating. While a request is under way nothing is
// written, as its events could then be both sent and stored.
void PZAppEvents::applicationMovingFromActiveState() {
  ensureOnMainThread();
  const std::shared_ptr<Instance> instance = shared();
  SessionPtr last;
  {
    // The lock covers only the copy of the pointer, so threads logging events do not wait for the
    // synced file write.
    std::lock_guard lock(instance->mutex);
    last = instance->lastSessionLoggedTo;
  }
  if (!last || last->appEventsState()->requestInFlight()) return;
  persistAppEventsData(*last->appEventsState());
}

// Takes back what was stored on leaving the active state. With no session to merge into yet, it
// only sets the flag, and the next logged event does the merge.
void PZAppEvents::applicationDidBecomeActive() {
  ensureOnMainThread();
  const std::shared_ptr<Instance> instance = shared();
  std::lock_guard lock(instance->mutex);
  if (!instance->lastSessionLoggedTo) {
    instance->haveOutstandingPersistedData = true;
    return;
  }
  if (updateAppEventsStateWithPersistedData(instance->lastSessionLoggedTo) &&
      instance->flushBehavior != PZAppEventsFlushBehaviorExplicitOnly) {
    flushSession(PZAppEventsFlushReasonPersistedEvents, instance->lastSessionLoggedTo);
  }
}

void PZAppEvents::resetForTesting() {
  std::shared_ptr<Instance> old;
  {
    std::lock_guard lock(gInstanceMutex);
    // Moving the pointer out leaves it null, so the next shared() builds a new instance. The old
    // one is taken down outside the lock, where a call back into shared() cannot deadlock.
    old = std::move(gInstance);
  }
  dropInstance(old);
}

void PZAppEvents::flushTimerFiredForTesting() { flushTimerFired(*shared()); }
void PZAppEvents::attributionIDRecheckTimerFiredForTesting() { shared()->appSupportsAttributionStatus = kUnknown; }
bool PZAppEvents::haveFetchedAppSettingsForTesting() { return shared()->haveFetchedAppSettings; }
