#pragma once
// The first analytics client's facade: class functions only. It checks the
// caller's arguments, keeps the caller's settings in the client's settings
// store, starts the client once per process, follows the application's
// lifecycle (pause on resign, resume or a new session on return, end on
// termination) and forwards session work to ZephraImpl's queue.
//
// Arguments whose type is checked (event names, error ids and messages,
// origins, gender) come as plat::Value, so that a null or a number reaches
// its refusal message. Operations marked "guarded" hand any exception to the
// client's exception logging and return normally.
//
// Threads: the facade runs on the caller's thread (the main thread in this
// program). endSession() waits for the client's queue.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Error.h"
#include "foundation/Value.h"

namespace plat {
class UIViewController;
}

class Zephra {
 public:
  // Start-up (guarded): once per process; later calls are refused.
  static void startSession(std::string_view apiKey);
  static void startSessionWithOptions(std::string_view apiKey, const plat::Value& options);
  static void setLaunchOptions(const plat::Value& options);
  static void parsePropertyList(const plat::Value& list);
  static void parseDictionary(const plat::Value& dictionary);
  static std::string getZephraAgentVersion();

  static void setLogLevel(int level);
  static void setDebugLogEnabled(bool enabled);
  static int32_t sessionContinueSeconds();
  static void setSessionContinueSeconds(int32_t seconds);
  static void setMaxSessionsSaved(int maxSessions);
  // Only before startSession.
  static void setAppVersion(std::string_view version);
  static void setLatitude(double latitude, double longitude, float horizontalAccuracy, float verticalAccuracy);

  // Lifecycle.
  static void endSession();
  static void pauseSession();
  static void pauseBackgroundSession();
  static void applicationWillResignActive();
  static void applicationWillEnterForeground();
  // Resumes the session when the pause lasted at most the continue time,
  // else starts a new one.
  static void applicationDidBecomeActive();
  static void createAndSendSession();

  // Origins, events, errors, page views.
  static void addOrigin(const plat::Value& name, const plat::Value& version);
  static void addOriginWithParameters(const plat::Value& name, const plat::Value& version,
                                      const plat::Value& parameters);
  static void logEvent(const plat::Value& name);
  static void logEvent(const plat::Value& name, const plat::Value& parameters);
  static void logEventTimed(const plat::Value& name, bool timed);
  static void logEventWithParametersTimed(const plat::Value& name, const plat::Value& parameters, bool timed);
  static void endTimedEvent(const plat::Value& name, const plat::Value& parameters);
  static void logError(const plat::Value& errorID, const plat::Value& message, const std::exception* exception);
  static void logError(const plat::Value& errorID, const plat::Value& message, const plat::Error* error);
  // Counts every page a navigation controller shows, or every tab a
  // ZephraTabBarController selects, as a page view from now on (guarded);
  // another controller is left alone. Each call adds a proxy in front of the
  // controller's delegate for the life of the process.
  static void logAllPageViews(plat::UIViewController& controller);
  // The same through a proxy that stays in front of delegates set later
  // and is taken off again by stopLogPageViewsForTarget, which gives the
  // controller its delegate back.
  static void logAllPageViewsForTarget(plat::UIViewController& controller);
  static void stopLogPageViewsForTarget(plat::UIViewController* controller);
  static void logPageView();

  // Attributes and switches.
  static void setUserID(const std::optional<std::string>& userID);
  static void setEventLoggingEnabled(bool enabled);
  static void setCrashReportingEnabled(bool enabled);
  static void setSessionReportsOnCloseEnabled(bool enabled);
  static void setSessionReportsOnPauseEnabled(bool enabled);
  static void setBackgroundSessionEnabled(bool enabled);
  static void setGender(const plat::Value& gender);
  static void setAge(int32_t age);
  static void setShowErrorInLogEnabled(bool enabled);

  // Tears the client down: drains the queue, clears the session holder,
  // the file cache and the settings store. The lifecycle observers stay.
  static void shutdown();

  // Opting out sends one last report; afterwards none leaves the client.
  static void setZephraOptOut(bool optOut);
  static bool hasUserOptedOut();
};
