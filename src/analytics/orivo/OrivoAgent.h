#pragma once
// The second analytics client's face: class functions that start the
// client, mark the application's active periods (a launch record as one
// begins, a terminate record as it ends), turn events, timed events and
// page views into records, and decide after each record whether the
// records go out now (the commit decision). The records' road is
// OrivoAgentInternal's.
//
// Threads: the class functions are called on the main thread, where the
// lifecycle notifications arrive too; launch marks run on the internal
// object's creation queue. The state here is guarded by the internal
// object's one mutex.
//
// Job policies: 1 send at launch, 2 send on exit, 3 daily (the first launch
// of a calendar day), 6 when more than the send interval has passed since
// the last accepted upload.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "analytics/orivo/ORANFacade.h"
#include "foundation/Value.h"

class OrivoAgentInternal;
namespace plat {
class Error;
}

// User-defaults keys and names of the client.
inline constexpr const char* kOrivoReportPolicyKey = "report_policy";
inline constexpr const char* kOrivoReportIntervalKey = "orivo_report_interval";
inline constexpr const char* kOrivoLastPostDateKey = "lastPostDate";
inline constexpr const char* kOrivoLastPostIntervalKey = "lastPostInterval";
inline constexpr const char* kOrivoAppVersionKey = "ORAppVersion";
inline constexpr const char* kOrivoCrashCatchNotification = "OrivoAgentCrashCatch";
inline constexpr const char* kOrivoLastConfigTimeKey = "last_config_time";
inline constexpr const char* kOrivoOnlineConfigDidFinishedNotification = "OnlineConfigDidFinishedNotification";

// What the application may answer in place of the start's arguments.
class OrivoAgentDelegate {
 public:
  virtual ~OrivoAgentDelegate() = default;
  virtual std::optional<std::string> appKey() { return std::nullopt; }
  virtual std::optional<std::string> channelId() { return std::nullopt; }
};

// What the application may do with an update check's reply itself, in place
// of the client's alert.
class OrivoAgentUpdateDelegate {
 public:
  virtual ~OrivoAgentUpdateDelegate() = default;
  // True when appUpdate takes every reply; it is then called on the
  // creation queue.
  virtual bool respondsToAppUpdate() const { return false; }
  virtual void appUpdate(const plat::Value& reply) { (void)reply; }
};

class OrivoAgent : public ORANFacade {
 public:
  // Job types of the commit decision.
  enum JobType { kJobLaunch = 0, kJobTerminate = 1, kJobEvent = 2 };
  static constexpr size_t kMaxEventIdBytes = 128;
  static constexpr int64_t kMaxTimedEventMilliseconds = 21600000;

  static OrivoAgent& sharedInstance();
  static OrivoAgentInternal& sharedInternal();

  // Start and configuration.
  static void startWithAppkey(std::string_view appkey, int64_t reportPolicy, std::optional<std::string> channelId);
  static void startWithAppkey(std::string_view appkey) { startWithAppkey(appkey, 1, std::nullopt); }
  static void setReportPolicy(int64_t reportPolicy);
  // The job policy of a report policy (on the given system version).
  static int jobPolicyFor(int64_t reportPolicy, std::string_view osVersion);
  static void setDelegate(OrivoAgentDelegate* delegate, int64_t reportPolicy = 1);
  static void setCrashReportEnabled(bool enabled);
  static void setLogEnabled(bool enabled);
  static bool orivoLogEnabled();
  static void setLogSendInterval(double seconds);
  static double logSendInterval();
  static void setAppVersion(std::string_view version);
  static std::string appVersionOverride();
  static std::string getAgentVersion() { return "2.2.1.StickyUDID"; }
  static void setWrapperType(std::string_view type);
  static void setWrapperVersion(std::string_view version);
  static std::optional<std::string> wrapperType();
  static std::optional<std::string> wrapperVersion();
  static int orivoJobPolicy();
  static int reportPolicy() { return orivoJobPolicy(); }
  static std::string sessionIDString();
  static bool hasOrivoJobRunning();
  static void setOrivoJobRunning(bool running);
  static void setAppCrashed();
  static bool appLaunched();

  // The crash catcher's installation, run 0.01 s after the observers are
  // registered; nothing until the crash catcher sets one.
  static void setCrashCatcherInstaller(std::function<void()> installer);
  static void installUncaughtExceptionHandler();

  // Sessions.
  static void startSession();
  static void stopSession();
  // The will-terminate move: the terminate mark, then the wait for its
  // job file and for the client's queues (finishQueuedWork), since nothing
  // runs after the process ends.
  static void stopSessionAndWait();
  // Waits until the client's threads are idle: the launch marks and fetches
  // of the creation queue, then the uploads of the send queue, then the
  // saves. The process ends only after this: the crypto and transfer
  // libraries a request uses are cleaned up as it ends, under a thread
  // still sending. The queues get the exit wait in all (exitWait(),
  // whatever their number of requests); what still loads then is given up
  // (later requests may go again). Last, whatever records memory still
  // holds join the job file, for the next run.
  static void finishQueuedWork();
  // Seconds finishQueuedWork waits for requests in progress (3 by default;
  // 0 or less abandons them at once).
  static constexpr double kDefaultExitWait = 3;
  static void setExitWait(double seconds);
  static double exitWait();
  // From any thread: the client's requests in progress end now as
  // cancelled, and later ones fail before anything is sent until the
  // process ends, so that its queues empty at once; their records wait for
  // the next run. An interrupted program does this, since it will not wait
  // for the network.
  static void abandonQueuedWork();
  static void ensureFirstLaunch();
  static void addObserverForSession();
  static void launchJob();
  static void markAppLaunchedTime();
  static void markTerminatedTime();
  static bool shouldCommitJob(int jobType);
  static void preparePerformJob(int jobType);

  // Events.
  static void event(std::string_view id) { eventJob(id, std::string(id), 1, 0); }
  static void event(std::string_view id, std::string_view label) { eventJob(id, std::string(label), 1, 0); }
  static void event(std::string_view id, int64_t acc) { eventJob(id, "", acc, 0); }
  static void event(std::string_view id, std::string_view label, int64_t acc) {
    eventJob(id, std::string(label), acc, 0);
  }
  static void eventDurations(std::string_view id, int64_t millis) { eventJob(id, std::string(id), 1, millis); }
  static void eventDurations(std::string_view id, std::string_view label, int64_t millis) {
    eventJob(id, std::string(label), 1, millis);
  }
  static void beginEvent(std::string_view id) { beginEvent(id, std::optional<std::string>(std::string(id))); }
  static void endEvent(std::string_view id) { endEvent(id, std::optional<std::string>(std::string(id))); }
  // A nullopt label keys the timed event as the id followed by "(null)".
  static void beginEvent(std::string_view id, const std::optional<std::string>& label);
  static void endEvent(std::string_view id, const std::optional<std::string>& label);
  static void eventAttributes(std::string_view id, const plat::Value& attributes, int64_t durationMillis = 0);
  static void beginEvent(std::string_view id, std::string_view primaryKey, const plat::Value& attributes);
  static void endEvent(std::string_view id, std::string_view primaryKey);
  static void eventJob(std::string_view id, std::string label, int64_t acc, int64_t du);
  static bool validEventID(std::string_view id);

  // Online configuration: the report policy, send interval and parameters
  // the service pushes. A fetch runs on the creation queue (or the calling
  // thread, Sync) and posts the finished notification on the main thread
  // afterwards, whatever its outcome.
  static void updateOnlineConfig();
  static void updateOnlineConfigSync();
  // One request to one endpoint; true when it answered (also with a reply
  // that is not JSON).
  static bool getOnlineConfigParams(const std::string& url);
  static plat::Value setConfigData();
  // Posts "content=" and the encoded JSON as a form, uncompressed, and waits
  // for the reply's body (nullopt with the error when none came, or when it
  // passed kLargestConfigReply).
  static std::optional<std::string> postContentForm(const std::string& url, const std::string& json,
                                                    plat::Error* error);
  // A configuration or update reply is a small dictionary (a few hundred
  // bytes of parameters); this leaves it ample room.
  static constexpr uint64_t kLargestConfigReply = 64 * 1024;
  // Stores what a reply body says; false when it is not a JSON dictionary.
  // Values of the wrong type are not stored.
  static bool applyOnlineConfigReply(std::string_view body);
  static void postOnlineConfigDidFinishedNotification();
  // The stored parameter as text (numbers in decimal), or nothing.
  static std::optional<std::string> getConfigParams(std::string_view key);
  static plat::Value getConfigParams();

  // Update check: asks the service whether a newer version exists. The
  // reply (a dictionary, its "current_version" set to this version) goes to
  // the update delegate's appUpdate (creation queue), else to the update
  // selector (main thread), else, when "update" is "YES", to an alert
  // (main thread) whose OK button opens the reply's "path", an http or
  // https link only.
  using AppUpdateSelector = std::function<void(const plat::Value& reply)>;
  static void checkUpdate();
  static void checkUpdate(std::string_view title, std::string_view cancelButtonTitle,
                          std::string_view otherButtonTitle);
  // The delegate (not owned; null for none) and the selector are kept for
  // later checks too.
  static void checkUpdateWithDelegate(OrivoAgentUpdateDelegate* delegate, AppUpdateSelector selector);
  static void setAppUpdateSeletor(AppUpdateSelector selector);
  static AppUpdateSelector appUpdateSeletor();
  static void checkAppUpdateResult();
  // One request to one endpoint; true when it answered with a body.
  static bool checkAppUpdate(const std::string& url);
  static plat::Value setAppUpdateData();
  static void appUpdateWithAlert(const plat::Value& reply);
  // The alert's answer: button 1 (OK) opens the stored update link.
  static void alertViewClickedButtonAtIndex(int buttonIndex);
  // The alert's titles: the main bundle's string table, else the defaults.
  struct UpdateTitles {
    std::string title, cancel, ok;
  };
  static UpdateTitles updateTitles();
  // The link the OK button opens; a terminate mark forgets it.
  static std::optional<std::string> updateLink();
  static void discardUpdateLink();

  // Page views and location.
  static void beginLogPageView(std::string_view page);
  static void endLogPageView(std::string_view page);
  static void logPageView(std::string_view page, int64_t seconds);
  static plat::Value orivoPageViews();
  static void setLatitude(double latitude, double longitude);

  // The shared instance's answers.
  std::string appKeyString();
  std::string channelIdString();

  // ORANFacade.
  std::string sessionID() override { return sessionIDString(); }
  std::string appKey() override { return appKeyString(); }
  std::string appVersion() override { return appVersionOverride(); }

  // Back to a client that was never started (tests only): the state, the
  // records and the job file of this process; observers stay.
  static void resetForTesting();

 private:
  OrivoAgent();
  static void resetUpdateCheckForTesting();
};
