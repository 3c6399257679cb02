/*
 * Keeps the client's settings and session, turns the application's calls into records and decides
 * when they are uploaded. Becoming active starts a session, whose launch mark runs on the creation
 * queue; resigning active or terminating writes a terminate record with the page views and
 * position gathered since the last one. Launch, terminate and event records end in
 * preparePerformJob, which asks shouldCommitJob and hands the upload to the internal object.
 * Nothing is committed before the first launch mark has set the launched flag. The state is shared
 * under the internal object's mutex, which is released before delegates, the crash installer or
 * the queues are called or waited for.
 */
#include "analytics/orivo/OrivoAgent.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "analytics/internal/orivo/ORANLog.h"
#include "analytics/orivo/ORANCrashCatcher.h"
#include "analytics/orivo/ORANEkv.h"
#include "analytics/orivo/ORANEvent.h"
#include "analytics/orivo/ORANLaunch.h"
#include "analytics/orivo/ORANTerminate.h"
#include "analytics/orivo/ORANUtil.h"
#include "analytics/orivo/OrivoAgentInternal.h"
#include "foundation/ApplicationNotifications.h"
#include "foundation/NotificationCenter.h"
#include "foundation/OperationQueue.h"
#include "foundation/SystemLog.h"
#include "foundation/Timer.h"
#include "foundation/UserDefaults.h"
#include "net/SynchronousRequest.h"
#include "sys/HostTime.h"

namespace {

// The client's process-wide state; guarded by the internal object's mutex.
struct AgentState {
  std::string appKey;
  std::string channelId;
  std::string appVersion;
  // Empty between a terminate mark and the next use; whoever needs it first then makes a new one.
  std::optional<std::string> sessionID;
  std::optional<std::string> wrapperType;
  std::optional<std::string> wrapperVersion;
  OrivoAgentDelegate* delegate = nullptr;
  int64_t policy = 1;  // the raw report policy
  // Derived from policy by jobPolicyFor and written together with it; the commit decision reads
  // only this one.
  int jobPolicy = 1;
  double sendInterval = 10.0;
  bool crashEnabled = true;
  // Once set, a terminate mark still saves its records but no longer tries to send them.
  bool appCrashed = false;
  bool launched = false;
  // Set by the first session and not cleared when one ends, so it tells ensureFirstLaunch whether
  // a session has ever begun.
  bool sessionStarted = false;
  bool observersInstalled = false;
  // Calendar time at which each open page began. The transparent comparison lets endLogPageView
  // look up a string_view without building a string.
  std::map<std::string, double, std::less<>> pageViewStarts;
  // Finished views as name and whole seconds, held until the next terminate mark moves them into
  // its record.
  std::vector<std::pair<std::string, int64_t>> pageViews;
  // Zero means that no position is waiting; the terminate mark puts it back to zero once the
  // position is in a record.
  double latitude = 0;
  double longitude = 0;
  int64_t gpsTime = 0;
  std::function<void()> crashCatcherInstaller = [] { ORANCrashCatcher::install(); };
};

AgentState& state() {
  static AgentState* s = new AgentState;  // lives until the process ends
  return *s;
}

// The mutex belongs to the internal object, so the first lock also creates that object. It is
// recursive: a function that holds it may call another one here that locks it again.
std::recursive_mutex& agentMutex() { return OrivoAgent::sharedInternal().mutex(); }

// True for empty text as well, since nothing other than a space or tab is found in it.
bool blank(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}

// Keeps a one-shot timer alive on the calling thread's run loop.
void after(double seconds, std::function<void()> work) {
  plat::Timer::schedule(seconds, false, [work = std::move(work)](plat::Timer&) { work(); });
}

}  // namespace

OrivoAgent::OrivoAgent() = default;

OrivoAgent& OrivoAgent::sharedInstance() {
  static OrivoAgent* agent = new OrivoAgent;  // lives until the process ends
  return *agent;
}

OrivoAgentInternal& OrivoAgent::sharedInternal() {
  static OrivoAgentInternal* internal = new OrivoAgentInternal;  // its queues serve until the process ends
  return *internal;
}

void OrivoAgent::startWithAppkey(std::string_view appkey, int64_t reportPolicy, std::optional<std::string> channelId) {
  ORANFacade::install(&sharedInstance());
  ORANLog("analytics agent version %s and app version %s", getAgentVersion().c_str(),
          ORANUtil::appVersionString().c_str());
  {
    std::lock_guard lock(agentMutex());
    if (!appkey.empty()) {
      // The key goes in before the session identifier is made, because sessionId hashes the key.
      // Starting with an empty key leaves both as they were.
      state().appKey = std::string(appkey);
      state().sessionID = ORANUtil::sessionId();
    }
    if (channelId && !channelId->empty()) state().channelId = *channelId;
  }
  // A policy stored in the user defaults outranks the argument. Text is read as decimal, so "6"
  // gives 6 and text without leading digits gives 0, which jobPolicyFor turns into job policy 1; a
  // stored value of another type is ignored.
  const plat::Value stored = plat::UserDefaults::standardUserDefaults().objectForKey(kOrivoReportPolicyKey);
  if (stored.isNumber() || stored.isString()) {
    reportPolicy = stored.isString() ? std::strtoll(stored.stringValue().c_str(), nullptr, 10) : stored.integerValue();
  }
  setReportPolicy(reportPolicy);
  // The first job's header needs the sticky identifier; made here, a first
  // start stores it with the rest of the start-up's settings in one write.
  (void)ORANUtil::stickyUDIDString();
  addObserverForSession();
  // A fallback for a start made after the application became active, when the notification that
  // would begin the session has already passed.
  after(1.0, [] { ensureFirstLaunch(); });
}

int OrivoAgent::jobPolicyFor(int64_t reportPolicy, std::string_view osVersion) {
  switch (reportPolicy) {
    case 4:
      return 3;
    case 6:
      return 6;
    case 7:
      // Only the leading number of the version counts: "10.3.1" reads as 10.3 and gives policy 2,
      // "3.2" gives 1, and so does text that is no number, which reads as 0.
      return std::strtod(std::string(osVersion).c_str(), nullptr) >= 4.0 ? 2 : 1;
    default:
      return 1;
  }
}

void OrivoAgent::setReportPolicy(int64_t reportPolicy) {
  // The system version is looked up before the lock is taken; the two policies then change under
  // one lock, so no reader that holds it sees a mismatched pair.
  const int jobPolicy = jobPolicyFor(reportPolicy, ORANUtil::osVersionString());
  std::lock_guard lock(agentMutex());
  state().policy = reportPolicy;
  state().jobPolicy = jobPolicy;
}

void OrivoAgent::setDelegate(OrivoAgentDelegate* delegate, int64_t reportPolicy) {
  {
    std::lock_guard lock(agentMutex());
    state().delegate = delegate;
  }
  setReportPolicy(reportPolicy);
  addObserverForSession();
}

// The flag is also what addObserverForSession reads, so false set before the start keeps the
// installer from being scheduled there.
void OrivoAgent::setCrashReportEnabled(bool enabled) {
  {
    std::lock_guard lock(agentMutex());
    state().crashEnabled = enabled;
  }
  if (enabled) after(0.01, [] { installUncaughtExceptionHandler(); });
}

void OrivoAgent::setLogEnabled(bool enabled) { ORANSetLogEnabled(enabled); }

bool OrivoAgent::orivoLogEnabled() { return ORANLogEnabled(); }

void OrivoAgent::setLogSendInterval(double seconds) {
  std::lock_guard lock(agentMutex());
  // Out-of-range values become 10 rather than the nearest limit: 5 gives 10, 90000 gives 10 too,
  // while 86400 is kept.
  state().sendInterval = (seconds < 10 || seconds > 86400) ? 10 : seconds;
}

double OrivoAgent::logSendInterval() {
  std::lock_guard lock(agentMutex());
  return state().sendInterval;
}

void OrivoAgent::setAppVersion(std::string_view version) {
  if (version.empty()) return;
  {
    std::lock_guard lock(agentMutex());
    state().appVersion = std::string(version);
  }
  // The utilities read the version through the facade, started or not.
  ORANFacade::install(&sharedInstance());
}

std::string OrivoAgent::appVersionOverride() {
  std::lock_guard lock(agentMutex());
  return state().appVersion;
}

void OrivoAgent::setWrapperType(std::string_view type) {
  if (type.empty()) return;
  std::lock_guard lock(agentMutex());
  state().wrapperType = std::string(type);
}

void OrivoAgent::setWrapperVersion(std::string_view version) {
  if (version.empty()) return;
  std::lock_guard lock(agentMutex());
  state().wrapperVersion = std::string(version);
}

std::optional<std::string> OrivoAgent::wrapperType() {
  std::lock_guard lock(agentMutex());
  return state().wrapperType;
}

std::optional<std::string> OrivoAgent::wrapperVersion() {
  std::lock_guard lock(agentMutex());
  return state().wrapperVersion;
}

int OrivoAgent::orivoJobPolicy() {
  std::lock_guard lock(agentMutex());
  return state().jobPolicy;
}

// Makes the identifier on demand, so a record written between two sessions opens the next
// identifier, which startSession then keeps.
std::string OrivoAgent::sessionIDString() {
  std::lock_guard lock(agentMutex());
  if (!state().sessionID) state().sessionID = ORANUtil::sessionId();
  return *state().sessionID;
}

bool OrivoAgent::hasOrivoJobRunning() { return sharedInternal().jobRunning(); }

void OrivoAgent::setOrivoJobRunning(bool running) { sharedInternal().setJobRunning(running); }

void OrivoAgent::setAppCrashed() {
  std::lock_guard lock(agentMutex());
  state().appCrashed = true;
}

bool OrivoAgent::appLaunched() {
  std::lock_guard lock(agentMutex());
  return state().launched;
}

void OrivoAgent::setCrashCatcherInstaller(std::function<void()> installer) {
  std::lock_guard lock(agentMutex());
  state().crashCatcherInstaller = std::move(installer);
}

// The installer is copied out and run without the mutex, so it may call back into the client or
// take its time.
void OrivoAgent::installUncaughtExceptionHandler() {
  std::function<void()> installer;
  {
    std::lock_guard lock(agentMutex());
    installer = state().crashCatcherInstaller;
  }
  if (installer) installer();
}

// The key given at the start wins over the delegate's. The delegate is application code and is
// asked after the mutex is released; it must outlive its registration, since only the pointer is
// kept.
std::string OrivoAgent::appKeyString() {
  OrivoAgentDelegate* delegate = nullptr;
  {
    std::lock_guard lock(agentMutex());
    if (!state().appKey.empty()) return state().appKey;
    delegate = state().delegate;
  }
  if (delegate != nullptr) {
    if (std::optional<std::string> key = delegate->appKey()) return *key;
  }
  return {};
}

std::string OrivoAgent::channelIdString() {
  OrivoAgentDelegate* delegate = nullptr;
  {
    std::lock_guard lock(agentMutex());
    if (!state().channelId.empty()) return state().channelId;
    delegate = state().delegate;
  }
  if (delegate != nullptr) {
    // Unlike the key, an empty channel from the delegate counts as no answer and falls through to
    // the default name.
    if (std::optional<std::string> channel = delegate->channelId(); channel && !channel->empty()) return *channel;
  }
  return "App Store";
}

// Sessions.

void OrivoAgent::addObserverForSession() {
  bool crashEnabled = false;
  {
    std::lock_guard lock(agentMutex());
    if (state().observersInstalled) return;
    // Test and set happen under one lock, so startWithAppkey and setDelegate may both come here,
    // in either order, and the observers are registered once.
    state().observersInstalled = true;
    crashEnabled = state().crashEnabled;
  }
  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  const void* observer = &sharedInstance();
  center.addObserver(observer, [](const plat::Notification&) { startSession(); },
                     plat::UIApplicationDidBecomeActiveNotification);
  center.addObserver(observer, [](const plat::Notification&) { stopSession(); },
                     plat::UIApplicationWillResignActiveNotification);
  center.addObserver(observer, [](const plat::Notification&) { stopSessionAndWait(); },
                     plat::UIApplicationWillTerminateNotification);
  setCrashReportEnabled(crashEnabled);
}

void OrivoAgent::startSession() {
  {
    std::lock_guard lock(agentMutex());
    if (!state().sessionID) state().sessionID = ORANUtil::sessionId();
    state().sessionStarted = true;
  }
  launchJob();
}

void OrivoAgent::ensureFirstLaunch() {
  bool started = false;
  {
    std::lock_guard lock(agentMutex());
    started = state().sessionStarted;
  }
  if (!started) startSession();
}

void OrivoAgent::launchJob() {
  // The mark waits for saves and reads the job file, so it runs on the creation queue and the
  // notification's thread goes on at once.
  sharedInternal().creatQueue().addOperationWithBlock([] { markAppLaunchedTime(); });
}

// The steps build on each other: pending saves end before the job file is read, and the launch
// time and session are recorded before the launch record is added. The launch time set here is
// what markTerminatedTime later subtracts to get the session's length.
void OrivoAgent::markAppLaunchedTime() {
  OrivoAgentInternal& internal = sharedInternal();
  if (orivoJobPolicy() == 2) internal.clearInstanceData();
  internal.waitForSaves();
  ORANCrashCatcher::recordCrashNote();
  OrivoAgentInternal::loadJobFromFileAndInstance();
  // Read once and used for all that follows, so the launch record, the crash period and the last
  // session agree even if a terminate mark resets the identifier meanwhile.
  const std::string session = sessionIDString();
  const double now = plat::calendarTimeSeconds();
  internal.setLastLaunchTime(now);
  internal.setLastSessionId(session);
  ORANCrashCatcher::setPeriod(now, session);
  ORANLaunch launch;
  launch.setSession_id(session);
  internal.addLaunch(launch.attributes());
  {
    std::lock_guard lock(agentMutex());
    // This must come before the commit decision below, which refuses everything while the flag is
    // false.
    state().launched = true;
  }
  preparePerformJob(kJobLaunch);
}

void OrivoAgent::stopSession() {
  markTerminatedTime();
}

void OrivoAgent::stopSessionAndWait() {
  markTerminatedTime();
  finishQueuedWork();
}

namespace {

std::atomic<double> gExitWait{OrivoAgent::kDefaultExitWait};
// Set by abandonQueuedWork: the client's requests stay given up.
std::atomic<bool> gAbandoned{false};

}  // namespace

void OrivoAgent::finishQueuedWork() {
  OrivoAgentInternal& internal = sharedInternal();
  const double seconds = exitWait();
  // One deadline serves both queues: if the creation queue takes 2 of 3 seconds, the send queue
  // has 1 left. If the first wait runs out, the second is not begun.
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
  // A launch mark queues its upload: the creation queue first.
  const bool idle = internal.creatQueue().waitUntilAllOperationsAreFinished(until) &&
                    internal.sendQueue().waitUntilAllOperationsAreFinished(until);
  // Requests already cancelled by abandonQueuedWork lead here even when both queues are idle.
  if (!idle || internal.requests().isCancelled()) {
    // A collector that answers slowly or not at all keeps the process no
    // longer: what still loads is given up, and the queues, whose later
    // requests now fail at once, empty quickly.
    internal.requests().cancelAll();
    // These waits have no deadline; they rely on the cancelled requests returning promptly. The
    // order is again creation first, since its marks can still queue uploads.
    internal.creatQueue().waitUntilAllOperationsAreFinished();
    internal.sendQueue().waitUntilAllOperationsAreFinished();
    // This wait's giving up ends with it; an interrupt's holds until the
    // process ends (it may come meanwhile: looked at after reopening).
    internal.requests().reopen();
    if (gAbandoned.load(std::memory_order_acquire)) internal.requests().cancelAll();
  }
  // Records made after the terminate mark's save (a launch mark that waited
  // behind a fetch, an upload that failed) join the job file: nothing the
  // client holds in memory is lost with the process.
  OrivoAgentInternal::saveJobAndClean(false);
  internal.waitForSaves();
}

// NaN is tested first because clamp's comparisons would let it through unchanged. A negative wait
// becomes 0, and 5000 becomes 3600.
void OrivoAgent::setExitWait(double seconds) {
  // Not a number of seconds: the default; at most an hour.
  gExitWait.store(std::isnan(seconds) ? kDefaultExitWait : std::clamp(seconds, 0.0, 3600.0),
                  std::memory_order_relaxed);
}

double OrivoAgent::exitWait() { return gExitWait.load(std::memory_order_relaxed); }

void OrivoAgent::abandonQueuedWork() {
  // The flag is set before the cancelling. If finishQueuedWork reopens the requests in between, it
  // either sees the flag and cancels again or is followed by the cancelAll below.
  gAbandoned.store(true, std::memory_order_release);
  sharedInternal().requests().cancelAll();
}

// Closes the session: gathers page views, duration and position under the mutex, adds the record,
// then saves and perhaps sends according to the job policy. The identifier is dropped last, so
// that everything written here still belongs to the ending session.
void OrivoAgent::markTerminatedTime() {
  OrivoAgentInternal& internal = sharedInternal();
  const double now = plat::calendarTimeSeconds();
  ORANTerminate terminate;
  std::string session;
  bool crashed = false;
  {
    std::lock_guard lock(agentMutex());
    AgentState& s = state();
    if (!s.pageViews.empty()) {
      std::vector<ORANTerminate::PageView> views;
      for (auto& [name, seconds] : s.pageViews) views.emplace_back(name, static_cast<double>(seconds));
      terminate.setPageViews(std::move(views));
      s.pageViews.clear();
    }
    // Whole seconds since the launch mark: a launch at 1000.2 and an end at 1090.9 give 90. Above
    // two hours the record says 60 instead, which also covers a launch time still at 0, where the
    // difference would be the whole calendar time.
    double duration = std::trunc(now - internal.lastLaunchTime());
    if (duration > 7200) duration = 60;
    terminate.setDuration(duration);
    if (!s.sessionID) s.sessionID = ORANUtil::sessionId();
    session = *s.sessionID;
    terminate.setSession_id(session);
    if (s.latitude != 0 && s.longitude != 0) {
      terminate.setLatitude(s.latitude);
      terminate.setLongitude(s.longitude);
      terminate.setGps_time(s.gpsTime);
      // A position is reported once; later terminate records carry none until setLatitude is
      // called again.
      s.latitude = s.longitude = 0;
      s.gpsTime = 0;
    }
    crashed = s.appCrashed;
  }
  internal.addTerminate(terminate.attributes());
  discardUpdateLink();
  if (orivoJobPolicy() != 2) {
    // Of the policies that reach this branch, only 6 can pass the commit decision for a terminate;
    // 1 and 3 turn it down, and the records are just saved.
    if (!crashed) preparePerformJob(kJobTerminate);
    OrivoAgentInternal::saveJobAndClean(true);
  } else {
    // Send-on-exit saves first, so the records are on their way to the job file before the upload
    // is tried, and then holds the calling thread for a second to give that upload time.
    OrivoAgentInternal::saveJobAndClean(false);
    if (!crashed) preparePerformJob(kJobTerminate);
    plat::Clock::sleepFor(1.0);
  }
  std::lock_guard lock(agentMutex());
  state().sessionID.reset();
}

// Decides whether the records go out now. It needs a network and a finished launch mark; after
// that policy 6 looks only at the time, and the others at the kind of record.
bool OrivoAgent::shouldCommitJob(int jobType) {
  if (ORANUtil::accessString().empty()) return false;
  int jobPolicy = 1;
  double sendInterval = 10;
  {
    std::lock_guard lock(agentMutex());
    if (!state().launched) return false;
    jobPolicy = state().jobPolicy;
  }
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  // An interval stored in the user defaults replaces the one in the state, so logSendInterval
  // reports it from then on.
  if (!defaults.objectForKey(kOrivoReportIntervalKey).isNull()) {
    std::lock_guard lock(agentMutex());
    state().sendInterval = static_cast<double>(defaults.integerForKey(kOrivoReportIntervalKey));
  }
  {
    std::lock_guard lock(agentMutex());
    sendInterval = state().sendInterval;
  }
  if (jobPolicy == 6) {
    const plat::Value last = defaults.objectForKey(kOrivoLastPostIntervalKey);
    if (last.isNull()) return true;
    // Strictly more than the interval must have passed: with 10 seconds and a last upload at 1000,
    // a record at 1010 waits and one at 1010.5 goes.
    return plat::calendarTimeSeconds() - last.realValue() > sendInterval;
  }
  switch (jobType) {
    case kJobLaunch:
      if (jobPolicy == 1) return true;
      // Daily sending compares local dates, so a launch just after midnight sends even if the last
      // upload was minutes ago.
      if (jobPolicy == 3) return defaults.stringForKey(kOrivoLastPostDateKey) != ORANUtil::dateString();
      return false;
    case kJobTerminate:
      return jobPolicy == 2;
    default:
      // Events do not trigger an upload under policies 1, 2 and 3; their records wait for a launch
      // or an exit that may send.
      return false;
  }
}

void OrivoAgent::preparePerformJob(int jobType) {
  // While one job is running no other is begun; the records added meanwhile stay with the internal
  // object for a later decision.
  if (hasOrivoJobRunning() || !shouldCommitJob(jobType)) return;
  sharedInternal().beginPerformJob();
}

// Events.

bool OrivoAgent::validEventID(std::string_view id) {
  // The limit counts bytes, not characters: 128 pass and 129 do not. An id of spaces and tabs
  // alone is refused with the same message.
  if (id.size() <= kMaxEventIdBytes && !blank(id)) return true;
  ORANSystemLog("(Warning) Orivo event_id (%s) max bytes length > %zu", plat::logExcerpt(id).c_str(), kMaxEventIdBytes);
  return false;
}

void OrivoAgent::eventJob(std::string_view id, std::string label, int64_t acc, int64_t du) {
  if (!validEventID(id)) return;
  ORANEvent event;
  event.setEvent_id(std::string(id));
  event.setLabel(std::move(label));
  event.setAcc(acc);
  event.setDu(du);
  sharedInternal().addEvent(event.attributes());
  if (!hasOrivoJobRunning()) preparePerformJob(kJobEvent);
}

namespace {

// The begin and end of a timed event must give the same id and label to meet. Id "buy" with label
// "x" makes "buyx", the form without a label argument makes "buybuy", and nullopt makes
// "buy(null)".
std::string timedKey(std::string_view id, const std::optional<std::string>& label) {
  return std::string(id) + (label ? *label : std::string("(null)"));
}

}  // namespace

void OrivoAgent::beginEvent(std::string_view id, const std::optional<std::string>& label) {
  if (!validEventID(id)) return;
  auto event = std::make_shared<ORANEvent>();
  event->setEvent_id(std::string(id));
  event->setLabel(label && !label->empty() ? *label : std::string(id));
  event->setAcc(0);
  // The session is fixed at the beginning, so an event that ends in a later session still carries
  // the one it began in.
  event->setSession_id(sessionIDString());
  std::lock_guard lock(agentMutex());
  auto& list = sharedInternal().eventBeginTimes()[timedKey(id, label)];
  // The newest goes to the front, where endEvent takes it: of two begins under one key, the first
  // end closes the later one.
  list.insert(list.begin(), std::move(event));
}

void OrivoAgent::endEvent(std::string_view id, const std::optional<std::string>& label) {
  if (!validEventID(id)) return;
  std::shared_ptr<ORANEvent> event;
  {
    std::lock_guard lock(agentMutex());
    auto& table = sharedInternal().eventBeginTimes();
    auto found = table.find(timedKey(id, label));
    if (found == table.end() || found->second.empty()) return;
    event = found->second.front();
    // Out of the list the event belongs to this call alone, so its duration is worked out below
    // without the mutex.
    found->second.erase(found->second.begin());
  }
  event->updateDu();
  // A duration of six hours (21600000 ms) or more is dropped with its event; 21599999 ms is still
  // recorded.
  if (event->du() >= kMaxTimedEventMilliseconds) return;
  sharedInternal().addEvent(event->attributes());
  if (!hasOrivoJobRunning()) preparePerformJob(kJobEvent);
}

void OrivoAgent::eventAttributes(std::string_view id, const plat::Value& attributes, int64_t durationMillis) {
  if (!validEventID(id) || !attributes.isDictionary() || attributes.size() == 0) return;
  ORANEkv record(std::string(id), std::nullopt, attributes);
  // A duration below 1 is left out of the record; a larger one is passed through ORANInt32Value to
  // fit the 32-bit field.
  if (durationMillis >= 1) record.setDu(static_cast<int32_t>(ORANInt32Value(durationMillis).integerValue()));
  sharedInternal().addEkvRecord(sessionIDString(), record.attributes());
  if (!hasOrivoJobRunning()) preparePerformJob(kJobEvent);
}

void OrivoAgent::beginEvent(std::string_view id, std::string_view primaryKey, const plat::Value& attributes) {
  if (!validEventID(id) || primaryKey.empty() || !attributes.isDictionary() || attributes.size() == 0) return;
  auto record = std::make_shared<ORANEkv>(std::string(id), std::string(primaryKey), attributes);
  std::lock_guard lock(agentMutex());
  auto& list = sharedInternal().ekvBeginTimes()[std::string(id) + std::string(primaryKey)];
  list.insert(list.begin(), std::move(record));
}

// The counterpart of the attribute form of beginEvent, matched by id and primary key, newest
// first. The record is filed under the session current at the end, not the one it began in.
void OrivoAgent::endEvent(std::string_view id, std::string_view primaryKey) {
  if (!validEventID(id) || primaryKey.empty()) return;
  std::shared_ptr<ORANEkv> record;
  {
    std::lock_guard lock(agentMutex());
    auto& table = sharedInternal().ekvBeginTimes();
    auto found = table.find(std::string(id) + std::string(primaryKey));
    if (found == table.end() || found->second.empty()) return;
    record = found->second.front();
    found->second.erase(found->second.begin());
  }
  record->updateDu();
  if (record->du() < kMaxTimedEventMilliseconds) {
    sharedInternal().addEkvRecord(sessionIDString(), record->attributes());
  }
  // Reached for an overlong event too: its record is dropped, but records already waiting still
  // get their commit decision.
  if (!hasOrivoJobRunning()) preparePerformJob(kJobEvent);
}

// Page views and location.

void OrivoAgent::beginLogPageView(std::string_view page) {
  if (page.empty()) return;
  std::lock_guard lock(agentMutex());
  // Beginning a page that is already open restarts its clock.
  state().pageViewStarts.insert_or_assign(std::string(page), plat::calendarTimeSeconds());
}

void OrivoAgent::endLogPageView(std::string_view page) {
  int64_t seconds = 0;
  {
    std::lock_guard lock(agentMutex());
    auto found = state().pageViewStarts.find(page);
    if (found == state().pageViewStarts.end()) return;
    // Both times are cut to whole seconds before subtracting: 100.9 to 102.1 counts as 2, and
    // 100.1 to 100.9 as 0, which logPageView then leaves out.
    seconds = static_cast<int64_t>(plat::calendarTimeSeconds()) - static_cast<int64_t>(found->second);
    state().pageViewStarts.erase(found);
  }
  logPageView(page, seconds);
}

void OrivoAgent::logPageView(std::string_view page, int64_t seconds) {
  // The name is printed with its length because a string_view need not end in a zero byte.
  ORANLog("(logPageView) %.*s %lld seconds", static_cast<int>(page.size()), page.data(),
          static_cast<long long>(seconds));
  if (seconds < 1) return;
  std::lock_guard lock(agentMutex());
  state().pageViews.emplace_back(std::string(page), seconds);
}

plat::Value OrivoAgent::orivoPageViews() {
  std::lock_guard lock(agentMutex());
  plat::Value::Array views;
  // A copy, one [name, seconds] pair per view; the views stay in the state for the next terminate
  // record.
  for (const auto& [name, seconds] : state().pageViews) views.push_back(plat::Value::Array{name, seconds});
  return views;
}

void OrivoAgent::setLatitude(double latitude, double longitude) {
  if (latitude == 0 || longitude == 0) {
    ORANLog("Latitude or longitude may be wrong.");
    return;
  }
  std::lock_guard lock(agentMutex());
  state().latitude = latitude;
  state().longitude = longitude;
  // Milliseconds since 1970, taken when the position is set rather than when it is sent.
  state().gpsTime = static_cast<int64_t>(plat::calendarTimeSeconds() * 1000.0);
}

void OrivoAgent::resetForTesting() {
  OrivoAgentInternal& internal = sharedInternal();
  // The queues are emptied before the mutex is taken: a launch mark still running needs that mutex
  // and could not finish if this thread held it while waiting.
  internal.creatQueue().waitUntilAllOperationsAreFinished();
  internal.sendQueue().waitUntilAllOperationsAreFinished();
  internal.waitForSaves();
  {
    std::lock_guard lock(agentMutex());
    const bool observers = state().observersInstalled;
    std::function<void()> installer = std::move(state().crashCatcherInstaller);
    // A fresh state would forget that the observers are registered, and the next start would add
    // them again; it would also bring back the default installer. Both are therefore carried over.
    state() = AgentState{};
    state().observersInstalled = observers;
    state().crashCatcherInstaller = std::move(installer);
    internal.clearInstanceAndJobData();
    internal.ekvBeginTimes().clear();
    internal.setJobRunning(false);
    internal.setLastLaunchTime(0);
    internal.setLastSessionId({});
  }
  // The file lock is never waited for under the mutex.
  internal.forgetJobFileForTesting();
  // The flag falls before the requests reopen, so a later finishQueuedWork does not cancel them
  // again.
  gAbandoned.store(false, std::memory_order_release);
  internal.requests().reopen();
  setExitWait(kDefaultExitWait);
  OrivoAgentInternal::setRequestDeadline(OrivoAgentInternal::kRequestDeadlineSeconds);
  resetUpdateCheckForTesting();
  ORANSetLogEnabled(false);
}
