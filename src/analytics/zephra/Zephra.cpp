/*
 * Routes the application's calls and lifecycle notices to two places: the settings store, which
 * outlasts single sessions, and the current session, when there is one. startSession stores the
 * key, registers the observers and creates the first session. createAndSendSession carries the
 * stored attributes into every new session, so values set before the start or during an earlier
 * session still apply. pauseSession leaves a time in the store, from which
 * applicationDidBecomeActive chooses between resuming and a new session. Events and errors go to
 * the current session alone and are dropped when there is none.
 */
#include "analytics/zephra/Zephra.h"

#include <mutex>

#include "analytics/internal/zephra/ZephraClock.h"
#include "analytics/zephra/ZephraCrashReporting.h"
#include "analytics/zephra/ZephraFileCache.h"
#include "analytics/zephra/ZephraGlobalVariableStorage.h"
#include "analytics/zephra/ZephraImpl.h"
#include "analytics/zephra/ZephraPageViewDelegate.h"
#include "analytics/zephra/ZephraProtocolData.h"
#include "analytics/zephra/ZephraSession.h"
#include "analytics/zephra/ZephraUploads.h"
#include "analytics/zephra/ZephraUtil.h"
#include "foundation/ApplicationNotifications.h"
#include "foundation/Format.h"
#include "foundation/NotificationCenter.h"
#include "ui/UIApplication.h"

namespace {

std::mutex gStartLock;  // the once-check of startSession
std::once_flag gObserversOnce;

// Looked up afresh at each use, so that no reference to the store is held across the cleanup in
// shutdown().
ZephraGlobalVariableStorage& settings() { return ZephraGlobalVariableStorage::sharedInstance(); }

// The observers stay for the life of the process, so a restart after a
// shutdown does not add a second set.
void observeLifecycle() {
  std::call_once(gObserversOnce, [] {
    auto& center = plat::NotificationCenter::defaultCenter();
    // Its address serves as the observer's identity in all four registrations. It is static so
    // that the address stays valid after this block has returned.
    static const int observer = 0;
    center.addObserver(&observer, [](const plat::Notification&) { Zephra::endSession(); },
                       plat::UIApplicationWillTerminateNotification);
    // Resigning and becoming active form a pair: the first leaves the pause time that the second
    // measures from.
    center.addObserver(&observer, [](const plat::Notification&) { Zephra::applicationWillResignActive(); },
                       plat::UIApplicationWillResignActiveNotification);
    center.addObserver(&observer, [](const plat::Notification&) { Zephra::applicationWillEnterForeground(); },
                       plat::UIApplicationWillEnterForegroundNotification);
    center.addObserver(&observer, [](const plat::Notification&) { Zephra::applicationDidBecomeActive(); },
                       plat::UIApplicationDidBecomeActiveNotification);
  });
}

// Null or any other value that is not a dictionary counts as no parameters, so a wrong type here
// does not stop an event or an origin, unlike a wrong name.
plat::Value::Dictionary dictionaryOf(const plat::Value& parameters) {
  return parameters.isDictionary() ? parameters.dictionaryValue() : plat::Value::Dictionary{};
}

// The live report a logged error carries while crash reporting is on.
plat::Value::Data liveReport() {
  // An empty result stands for crash reporting being off, for no reporter being held and for a
  // report that failed. In each case logError still records its error, just without a report.
  if (!settings().crashReportingEnabled()) return {};
  const auto reporter = settings().zephraCrashReporter();
  plat::Error error;
  std::optional<plat::Value::Data> report = reporter ? reporter->generateLiveReport(&error) : std::nullopt;
  if (!report) {
    ZephraUtil::log(2, "ZephraSession: Failed to generate crash report: " + error.localizedDescription());
    return {};
  }
  return *report;
}

// Tests the type only: an empty string passes. Callers must return on false, before they read
// stringValue().
bool checkEventName(const plat::Value& name) {
  if (name.isString()) return true;
  ZephraUtil::log(2, "Zephra: Event not logged -- eventName must be of NSString type.");
  return false;
}

// The id is tested first, so when both arguments are wrong only the id's message is logged.
bool checkError(const plat::Value& errorID, const plat::Value& message) {
  if (!errorID.isString()) {
    ZephraUtil::log(2, "Zephra: Error not logged -- errorId must be of NSString type.");
    return false;
  }
  if (!message.isString()) {
    ZephraUtil::log(2, "Zephra: Error not logged -- message must be of NSString type.");
    return false;
  }
  return true;
}

// A launch-option value as the texts the report carries.
std::vector<std::string> textsOf(const plat::Value& value) {
  // Gives the text of a single value. Arrays and dictionaries fall to the default and have none,
  // so nesting is not followed.
  auto one = [](const plat::Value& v) -> std::optional<std::string> {
    switch (v.type()) {
      case plat::Value::Type::String: return v.stringValue();
      case plat::Value::Type::Bool:
      case plat::Value::Type::Integer:
      case plat::Value::Type::Real: return zephraValueDescription(v);
      case plat::Value::Type::Date:
        // Dates become whole milliseconds since the epoch: 1.5 seconds after it gives "1500".
        return plat::format("%lld", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               v.dateValue().time_since_epoch())
                                                               .count()));
      default: return std::nullopt;
    }
  };
  std::vector<std::string> texts;
  if (value.isArray()) {
    // Elements without a text are left out, so positions can shift: an array of "a", a dictionary
    // and 3 gives two texts, "a" and the one for 3.
    for (const auto& element : value.arrayValue()) {
      if (auto text = one(element)) texts.push_back(std::move(*text));
    }
  } else if (auto text = one(value)) {
    texts.push_back(std::move(*text));
  }
  return texts;
}

}  // namespace

// --- Start-up.

void Zephra::startSession(std::string_view apiKey) {
  {
    // The flag is tested and set under one lock, so of two simultaneous callers only one gets
    // past. It is set before the start-up work, which then runs outside the lock; a second caller
    // is refused even while the first is still starting.
    std::lock_guard lock(gStartLock);
    if (settings().startSessionCalled()) {
      ZephraUtil::log(1, "Zephra: startSession has been called already. It should only be called once. Returning.");
      return;
    }
    ZephraUtil::log(2, "Zephra: startSession called for the first time");
    settings().setStartSessionCalled(true);
  }
  ZephraUtil::log(2, "Zephra: Start session called with apiKey[" + std::string(apiKey) + "]");
  ZephraUtil::log(1, "Zephra: Starting session on Agent Version [" + getZephraAgentVersion() + "] ");
  if (settings().crashReportingEnabled()) {
    ZephraUtil::log(2, "Zephra: crash reporting enabled");
    // A reporter already in the store is kept and not enabled a second time. liveReport() later
    // takes its reporter from the same place.
    if (!settings().zephraCrashReporter()) {
      auto reporter = ZephraCrashReporting::create();
      // Made in advance so that the failure message has an error to describe even when create()
      // returned no reporter and enableCrashReporter was not called.
      plat::Error error(std::string("RPCrashReporterErrorDomain"), 0, plat::Value::Dictionary{});
      if (reporter) settings().setZephraCrashReporter(reporter);
      if (!reporter || !reporter->enableCrashReporter(&error)) {
        ZephraUtil::log(2, "Zephra: Failed to initialize crash reporter: " + error.localizedDescription());
      }
    }
  }
  ZephraUtil::guarded([&] {
    // The key goes in first, because the file cache below and createAndSendSession both read it
    // back from the store.
    settings().setApiKey(apiKey);
    observeLifecycle();
    auto uploads = ZephraUploads::instance();
    uploads->initNetworkReachability();
    uploads->startHeartBeater(1.0);
    ZephraFileCache::createInstance(settings().apiKey().value_or(""), ZephraSession::getAgentVersion());
    // Comes after the observers, the uploads and the file cache have been set up. It has a guard
    // of its own, so an exception in it does not keep the lines below from running.
    createAndSendSession();
    ZephraUtil::cleanupStoredIdentifierForVendor();
    ZephraUtil::log(2, "Zephra: Finish starting session with apiKey[" + settings().apiKey().value_or("") + "]");
  });
}

void Zephra::startSessionWithOptions(std::string_view apiKey, const plat::Value& options) {
  // Stored before the start, so that the options are in place when the first session is created.
  // They are stored even when startSession then refuses a repeated call.
  setLaunchOptions(options);
  startSession(apiKey);
}

void Zephra::setLaunchOptions(const plat::Value& options) {
  if (options.isNull()) return;
  // Taken before anything is stored; the last line compares against it to see whether a known key
  // was found. The count in the log line is therefore the old one too.
  const size_t before = settings().launchOptions().size();
  ZephraUtil::log(2, "ZephraSession: Setting launchOptions [" + std::string(plat::Value::typeName(options.type())) +
                         "], count " + std::to_string(before) + " ");
  if (options.isDictionary()) {
    // Stores just the first text of a value, so an array of "a" and "b" leaves "a". A missing key
    // or a value without any text leaves the store as it was.
    auto copy = [&](const char* key, const char* storedAs, bool logged) {
      const plat::Value* value = options.find(key);
      if (value == nullptr) return;
      auto texts = textsOf(*value);
      if (logged && !texts.empty()) {
        ZephraUtil::log(2, std::string("ZephraSession: Getting launchOptions from ") + key + "[" + texts.front() + "] ");
      }
      if (!texts.empty()) settings().setLaunchOption(storedAs, {texts.front()});
    };
    copy("UIApplicationLaunchOptionsURLKey", "UIApplicationLaunchOptionsURLKey", true);
    copy("UIApplicationLaunchOptionsSourceApplicationKey", "UIApplicationLaunchOptionsSourceApplicationKey", true);
    // This option and the location below are stored under a name ending in Flag, not under the key
    // they are looked up by, and their text is not logged.
    copy("UIApplicationLaunchOptionsRemoteNotificationKey", "UIApplicationLaunchOptionsRemoteNotificationKeyFlag",
         false);
    copy("UIApplicationLaunchOptionsLocationKey", "UIApplicationLaunchOptionsLocationKeyFlag", false);
    // Keeps the whole list of texts, where copy would cut it down to the first.
    if (const plat::Value* downloads = options.find("UIApplicationLaunchOptionsNewsstandDownloadsKey")) {
      auto texts = textsOf(*downloads);
      if (!texts.empty()) settings().setLaunchOption("UIApplicationLaunchOptionsNewsstandDownloadsKey", texts);
    }
    // The annotation is a property list of its own: its entries are stored under their own keys,
    // not under the annotation's.
    if (const plat::Value* annotation = options.find("UIApplicationLaunchOptionsAnnotationKey")) {
      parsePropertyList(*annotation);
    }
  }
  // Fallback for options in which no known key added an entry. If the count went from 0 to 1,
  // nothing more is done; if it stayed at 0, the entries of the dictionary, or of the dictionaries
  // in an array, are stored under their own keys.
  if (settings().launchOptions().size() == before) parsePropertyList(options);
}

// Goes one level deep: in an array only the elements that are dictionaries count, and a single
// string or number is ignored.
void Zephra::parsePropertyList(const plat::Value& list) {
  if (list.isArray()) {
    for (const auto& element : list.arrayValue()) {
      if (element.isDictionary()) parseDictionary(element);
    }
  } else if (list.isDictionary()) {
    parseDictionary(list);
  }
}

// Does not test the type itself; parsePropertyList calls it with dictionaries only. Entries whose
// value has no text are skipped.
void Zephra::parseDictionary(const plat::Value& dictionary) {
  for (const auto& [key, value] : dictionary.dictionaryValue()) {
    auto texts = textsOf(value);
    if (!texts.empty()) settings().setLaunchOption(key, std::move(texts));
  }
}

std::string Zephra::getZephraAgentVersion() { return ZephraSession::getAgentVersionWithBuild(); }

void Zephra::setLogLevel(int level) { ZephraUtil::setLogLevel(level); }
// Turning the debug log off goes back to level 1, not 0, and replaces any level given to
// setLogLevel before.
void Zephra::setDebugLogEnabled(bool enabled) { ZephraUtil::setLogLevel(enabled ? 2 : 1); }
// The longest pause, in seconds, after which applicationDidBecomeActive still resumes the old
// session.
int32_t Zephra::sessionContinueSeconds() { return settings().pauseSecondsBeforeStartingNewSession(); }
void Zephra::setSessionContinueSeconds(int32_t seconds) { settings().setPauseSecondsBeforeStartingNewSession(seconds); }
void Zephra::setMaxSessionsSaved(int maxSessions) { ZephraSession::setMaxSessions(maxSessions); }

void Zephra::setAppVersion(std::string_view version) {
  ZephraUtil::guarded([&] {
    // The test is for a current session, not for the flag startSession sets. Once a session exists
    // the version is refused and the stored one stays.
    if (ZephraSession::currentSession()) {
      ZephraUtil::log(1, "Zephra: Please call setAppVersion before startSession.");
      return;
    }
    ZephraUtil::log(2, "Zephra: setAppVersion[" + std::string(version) + "]");
    settings().setAppVersion(std::string(version));
  });
}

void Zephra::setLatitude(double latitude, double longitude, float horizontalAccuracy, float verticalAccuracy) {
  ZephraUtil::guarded([&] {
    // Stored with the time of the call whether or not a session exists; a current session is also
    // told directly.
    settings().setLocation(ZephraLocation{latitude, longitude, 0, horizontalAccuracy, verticalAccuracy,
                                          ZephraClock::now()});
    if (auto current = ZephraSession::currentSession()) {
      current->setLatitude(latitude, longitude, horizontalAccuracy, verticalAccuracy);
    }
  });
}

// --- Lifecycle.

void Zephra::endSession() {
  ZephraUtil::guarded([] {
    if (auto current = ZephraSession::currentSession()) current->endSession();
  });
}

// The time is stored even without a session, and before the session is told, because
// applicationDidBecomeActive measures the pause from it.
void Zephra::pauseSession() {
  ZephraUtil::guarded([] {
    settings().setPauseTime(ZephraClock::now());
    if (auto current = ZephraSession::currentSession()) current->pauseSession();
  });
}

// For callers that keep sessions running in the background and want to pause by hand: it does
// nothing while the application is active or inactive in the foreground.
void Zephra::pauseBackgroundSession() {
  if (plat::UIApplication::sharedApplication().applicationState() == plat::UIApplication::State::Background) {
    pauseSession();
  }
}

// With background sessions enabled, losing focus does not pause; that is left to pauseSession and
// pauseBackgroundSession. The switch is read at each notice, so a change applies from the next
// one.
void Zephra::applicationWillResignActive() {
  if (!settings().backgroundSessionEnabled()) pauseSession();
}

// The platform sends this before applicationDidBecomeActive, and only on a return from the
// background. After a short interruption in the foreground the session is therefore resumed
// without this mark.
void Zephra::applicationWillEnterForeground() {
  ZephraUtil::guarded([] {
    if (auto current = ZephraSession::currentSession()) current->markSessionAsResuming();
  });
}

void Zephra::applicationDidBecomeActive() {
  ZephraUtil::guarded([] {
    const int64_t paused = ZephraProtocolData::timeIntervalFrom(settings().pauseTime(), ZephraClock::now());
    // In 64 bits: a long continue time must not wrap round.
    const int64_t allowed = int64_t{settings().pauseSecondsBeforeStartingNewSession()} * 1000;
    // Both sides are in milliseconds and the limit itself still counts. With a continue time of 10
    // seconds, a pause of 10000 ms resumes the session and one of 10001 ms starts a new one.
    if (allowed >= paused) {
      if (auto current = ZephraSession::currentSession()) current->resumeSession();
    } else {
      createAndSendSession();
    }
  });
}

// The order matters. The session must exist first, because the setters pass their values to the
// current session, and sending comes last, so that the session already has them. Each setter also
// writes the value it was given back to the store, which leaves the store unchanged. A new
// attribute that should survive a change of session needs a line here.
void Zephra::createAndSendSession() {
  ZephraUtil::guarded([] {
    ZephraSession::setupCurrentSessionWithKey(settings().apiKey());
    setSessionReportsOnCloseEnabled(settings().sessionReportsOnCloseEnabled());
    setSessionReportsOnPauseEnabled(settings().sessionReportsOnPauseEnabled());
    setBackgroundSessionEnabled(settings().backgroundSessionEnabled());
    setEventLoggingEnabled(settings().eventLoggingEnabled());
    setCrashReportingEnabled(settings().crashReportingEnabled());
    setAge(settings().age());
    // User id and gender are passed on only when they have been set, whereas the age always is.
    // The local is a copy, so setUserID does not receive a reference into the store it is about to
    // write.
    if (auto userID = settings().userID()) setUserID(userID);
    if (auto gender = settings().gender()) setGender(plat::Value(*gender));
    if (auto current = ZephraSession::currentSession()) current->sendSessionsToServerForCreateSession();
  });
}

// --- Origins, events, errors, page views.

void Zephra::addOrigin(const plat::Value& name, const plat::Value& version) {
  addOriginWithParameters(name, version, plat::Value());
}

// Origins go to the settings store and need no session, so they can be added before startSession.
// The name is checked before the version, and the first failure ends the call.
void Zephra::addOriginWithParameters(const plat::Value& name, const plat::Value& version,
                                     const plat::Value& parameters) {
  if (!name.isString()) {
    ZephraUtil::log(2, "Zephra: Origin not added -- originName must be of NSString type.");
    return;
  }
  if (!version.isString()) {
    ZephraUtil::log(2, "Zephra: Origin not added -- originVersion must be of NSString type.");
    return;
  }
  ZephraUtil::guarded([&] { settings().recordOrigin(name.stringValue(), version.stringValue(), dictionaryOf(parameters)); });
}

void Zephra::logEvent(const plat::Value& name) { logEventWithParametersTimed(name, plat::Value(), false); }

void Zephra::logEvent(const plat::Value& name, const plat::Value& parameters) {
  logEventWithParametersTimed(name, parameters, false);
}

void Zephra::logEventTimed(const plat::Value& name, bool timed) { logEventWithParametersTimed(name, plat::Value(), timed); }

// All the event calls end here. A refused name is logged, but an event that comes while there is
// no session is dropped without a message.
void Zephra::logEventWithParametersTimed(const plat::Value& name, const plat::Value& parameters, bool timed) {
  if (!checkEventName(name)) return;
  ZephraUtil::guarded([&] {
    if (auto current = ZephraSession::currentSession()) {
      current->recordEvent(name.stringValue(), dictionaryOf(parameters), timed);
    }
  });
}

// The event to end is identified by its name alone, so it must be the name that was given when the
// timed event was logged.
void Zephra::endTimedEvent(const plat::Value& name, const plat::Value& parameters) {
  if (!checkEventName(name)) return;
  ZephraUtil::guarded([&] {
    if (auto current = ZephraSession::currentSession()) {
      current->endTimedEvent(name.stringValue(), dictionaryOf(parameters));
    }
  });
}

// The overloads differ only in the pointer type, so a bare nullptr is ambiguous; a caller without
// an exception or error must pass a typed null pointer.
void Zephra::logError(const plat::Value& errorID, const plat::Value& message, const std::exception* exception) {
  if (!checkError(errorID, message)) return;
  ZephraUtil::guarded([&] {
    // Taken before the session is looked up, so the report is generated even if there turns out to
    // be no session to receive it.
    const auto report = liveReport();
    if (auto current = ZephraSession::currentSession()) {
      current->recordError(errorID.stringValue(), message.stringValue(), exception, report);
    }
  });
}

void Zephra::logError(const plat::Value& errorID, const plat::Value& message, const plat::Error* error) {
  if (!checkError(errorID, message)) return;
  ZephraUtil::guarded([&] {
    const auto report = liveReport();
    if (auto current = ZephraSession::currentSession()) {
      current->recordError(errorID.stringValue(), message.stringValue(), error, report);
    }
  });
}

void Zephra::logAllPageViews(plat::UIViewController& controller) {
  ZephraUtil::guarded([&] { ZephraPageViewDelegateOld::createDelegateOnTarget(controller); });
}

void Zephra::logAllPageViewsForTarget(plat::UIViewController& controller) {
  ZephraUtil::guarded([&] { ZephraPageViewDelegate::createDelegateOnTarget(controller); });
}

// Undoes logAllPageViewsForTarget, not logAllPageViews, which uses a different proxy class. It has
// no guard here, so an exception from it would reach the caller.
void Zephra::stopLogPageViewsForTarget(plat::UIViewController* controller) {
  ZephraPageViewDelegate::destroyDelegateOnTarget(controller);
}

void Zephra::logPageView() {
  ZephraUtil::guarded([] {
    if (auto current = ZephraSession::currentSession()) current->maybeIncrementPageView();
  });
}

// --- Attributes and switches.

void Zephra::setUserID(const std::optional<std::string>& userID) {
  // An empty optional is handed on like a value, to the session and to the store; only the log
  // line puts "(null)" in its place.
  ZephraUtil::guarded([&] {
    if (auto current = ZephraSession::currentSession()) current->setUserID(userID);
    ZephraUtil::log(2, "Zephra: setUserID[" + userID.value_or("(null)") + "]");
    settings().setUserID(userID);
  });
}

void Zephra::setEventLoggingEnabled(bool enabled) {
  ZephraUtil::guarded([&] {
    // Stored as well as passed on, so that the switch holds for later sessions and can be set
    // before the first one.
    settings().setEventLoggingEnabled(enabled);
    if (auto current = ZephraSession::currentSession()) current->setEventLoggingEnabled(enabled);
  });
}

// Has no guard of its own: an exception reaches the caller or, during createAndSendSession, that
// method's guard, which then skips the remaining steps. startSession reads the stored switch when
// it decides whether to set up a reporter, so that needs the switch on before the start.
void Zephra::setCrashReportingEnabled(bool enabled) {
  if (auto current = ZephraSession::currentSession()) current->setCrashReportingEnabled(enabled);
  settings().setCrashReportingEnabled(enabled);
}

void Zephra::setSessionReportsOnCloseEnabled(bool enabled) {
  ZephraUtil::guarded([&] {
    settings().setSessionReportsOnCloseEnabled(enabled);
    if (auto current = ZephraSession::currentSession()) current->setSessionReportsOnCloseEnabled(enabled);
  });
}

void Zephra::setSessionReportsOnPauseEnabled(bool enabled) {
  ZephraUtil::guarded([&] {
    settings().setSessionReportsOnPauseEnabled(enabled);
    if (auto current = ZephraSession::currentSession()) current->setSessionReportsOnPauseEnabled(enabled);
  });
}

void Zephra::setBackgroundSessionEnabled(bool enabled) {
  ZephraUtil::guarded([&] {
    ZephraUtil::log(2, "Zephra: Background session enabled[" + std::to_string(int{enabled}) + "]");
    // The session is not told: the facade itself acts on this switch, in
    // applicationWillResignActive.
    settings().setBackgroundSessionEnabled(enabled);
  });
}

// Null is refused like any other value that is not a string, so a stored gender can be replaced
// but not cleared through this call.
void Zephra::setGender(const plat::Value& gender) {
  if (!gender.isString()) {
    ZephraUtil::log(2, "Zephra: setGender failed -- gender must be of NSString type.");
    return;
  }
  ZephraUtil::guarded([&] {
    if (auto current = ZephraSession::currentSession()) current->setGenderAsString(gender.stringValue());
    ZephraUtil::log(2, "Zephra: setGender[" + gender.stringValue() + "]");
    settings().setGender(gender.stringValue());
  });
}

void Zephra::setAge(int32_t age) {
  ZephraUtil::guarded([&] {
    settings().setAge(age);
    if (auto current = ZephraSession::currentSession()) current->setAgeInYears(age);
  });
}

void Zephra::setShowErrorInLogEnabled(bool enabled) { ZephraUtil::setShowErrorInLogEnabled(enabled); }

// The session goes before the settings store, because work on the client's queue, such as the data
// sender's handling of a reply, still uses that store.
void Zephra::shutdown() {
  ZephraSession::cleanup();
  ZephraFileCache::cleanup();
  ZephraGlobalVariableStorage::cleanup();
  ZephraUploads::instance()->cleanup();
}

// --- Opt-out.

void Zephra::setZephraOptOut(bool optOut) {
  // Read before the new value is set, since only the change from opted in to opted out goes on to
  // the last report. Opting out twice, or opting in, ends at the return below.
  const bool wasOptedOut = ZephraUtil::hasUserOptedOut();
  ZephraUtil::setZephraOptOut(optOut);
  if (wasOptedOut || !optOut) return;
  // Marked before the session is told to end, so that the mark is already there when that work
  // runs. The end is asynchronous, so unlike endSession() the caller does not wait for it.
  settings().setOptOutSessionPending(true);
  if (auto current = ZephraSession::currentSession()) current->endSessionAsync();
}

bool Zephra::hasUserOptedOut() { return ZephraUtil::hasUserOptedOut(); }
