/*
 * Gathers the events, errors and device facts of one session, keeps them in a file of this process
 * and turns them into report blocks. At the start, files left by ended processes are read back
 * into a stored list before the new session is made; later, stored and running sessions go into
 * one report for ZephraUploads. Processes share the stored list, so its changes run through
 * changeSavedSessions under a file lock, with a kept list for sessions that could not get it. The
 * times and the API key have mutex-guarded getters; the other session fields have no lock here.
 */
#include "analytics/zephra/ZephraSession.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "sys/ProcessInstance.h"
#include "analytics/internal/zephra/ZephraClock.h"
#include "analytics/internal/zephra/ZephraDeviceMetrics.h"
#include "analytics/zephra/ZephraCrashReporting.h"
#include "analytics/zephra/ZephraException.h"
#include "analytics/zephra/ZephraGlobalVariableStorage.h"
#include "analytics/zephra/ZephraImpl.h"
#include "analytics/zephra/ZephraKeychainWrapper.h"
#include "analytics/zephra/ZephraProtocolData.h"
#include "analytics/zephra/ZephraUploads.h"
#include "analytics/zephra/ZephraUtil.h"
#include "foundation/Format.h"
#include "foundation/PendingChanges.h"
#include "sys/FileLock.h"

namespace {

// Keychain entries that initialTimestamp uses together: a stored timestamp is passed over when the
// stored API key differs from the session's.
constexpr const char* kTimestampKey = "ZephraSessionTimestampKey";
constexpr const char* kApiKeyKey = "ZephraAPIKey";

// Guards gMaxSessions, which setMaxSessions may change while another thread trims a list.
std::mutex gMaxSessionsLock;
// Declared ahead because sessionWithApiKey calls it, while the body stands further down in another
// unnamed namespace.
void removeLeftLocks();

// Whether the process that named a running session's file
// (".zephraCurrent…_<version>.<process instance>.archive") still runs;
// false for the per-home name earlier versions used.
bool processOfSessionFileRunning(const std::string& path) {
  // Expects a path ending in ".archive". From ".zephraCurrent7_1.12-34.archive" the ending is cut
  // and the text after the last dot, "12-34", is the process instance. In the per-home name the
  // last dot is the one that opens the file name; a text without '-' is not looked up as a
  // process.
  const std::string stem = path.substr(0, path.size() - std::string_view(".archive").size());
  const size_t dot = stem.rfind('.');
  const std::string instance = dot == std::string::npos ? std::string() : stem.substr(dot + 1);
  return instance.find('-') != std::string::npos && plat::processInstanceRunning(instance);
}
int gMaxSessions = ZephraSession::kDefaultMaxSessions;

std::string describeDate(std::optional<ZephraSession::Date> date) {
  return date ? plat::dateDescription(*date) : std::string("(null)");
}

// The salt as the platform prints data: "<", lower-case hexadecimal in
// blank-separated groups of four bytes, ">".
std::string saltDescription() {
  // Built at the first call and reused. The text is hashed together with property keys and values,
  // so a change of its format would make the remembered hashes miss and report tracked properties
  // as changed. Five bytes 01 02 03 04 ff give "<01020304 ff>".
  static const std::string text = [] {
    const auto salt = ZephraUtil::getFixedSalt();
    std::string out = "<";
    for (size_t i = 0; i < salt.size(); ++i) {
      if (i > 0 && i % 4 == 0) out += ' ';
      out += plat::format("%02x", salt[i]);
    }
    return out + ">";
  }();
  return text;
}

// The year of a moment in the local time zone.
int localYear(ZephraSession::Date date) {
  const time_t seconds = std::chrono::system_clock::to_time_t(date);
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return 1970;
  return local.tm_year + 1900;
}

// 1 January of a year, at midnight in the local time zone.
std::optional<ZephraSession::Date> startOfLocalYear(int year) {
  // The zeroed struct already means January, 00:00:00. The day counts from 1, so leaving it 0
  // would name the last day of December before; the year counts from 1900, so 1994 is stored as
  // 94. A negative tm_isdst lets mktime work out daylight saving for that date.
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mday = 1;
  local.tm_isdst = -1;
  const time_t seconds = mktime(&local);
  if (seconds == static_cast<time_t>(-1) && year != 1969) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

// Part of the file names, so that sessions of different API keys stay in different files. The key
// is the one of ZephraImpl, not a session's apiKey_, and the hash must come out the same in later
// runs or their files would not be found again.
std::string keyHash() {
  return std::to_string(ZephraGlobalVariableStorage::stableHash(ZephraImpl::instanceApiKey().value_or("")));
}

// A missing date becomes a null value, which the isDate test in fromArchive turns back into no
// date.
plat::Value optionalDate(const std::optional<ZephraSession::Date>& date) {
  return date ? plat::Value(*date) : plat::Value();
}

}  // namespace

// --- Creation.

ZephraSession::ZephraSession() = default;

// Has a side effect on disk: resetSessionData ends by saving, so building a session this way
// overwrites this process's running-session file. The start time is set before that call for the
// same reason, or the file would lack it.
ZephraSession::ZephraSession(std::string apiKey, std::string appVersion, Date startDate)
    : apiKey_(std::move(apiKey)), appVersion_(std::move(appVersion)) {
  startTime_ = startDate;
  eventLoggingEnabled_ = true;
  sessionReportsOnCloseEnabled_ = true;
  sessionReportsOnPauseEnabled_ = false;
  crashReportingEnabled_ = false;
  resetSessionData();
  ZephraUtil::log(2, "ZephraSession: Initialized session from scratch with startTime[" + describeDate(startDate) + "]");
}

std::string ZephraSession::getAgentVersion() { return std::to_string(kAgentVersion); }

std::string ZephraSession::getAgentVersionWithBuild() {
  return plat::format("Zephra_iOS_%d_%d.%d.%d%s%s", kAgentVersion, 5, 0, 0, "", "");
}

// Takes up the sessions of ended processes first, then starts a new one. Each file found is read,
// removed, decoded and added to the stored list; files of processes that still run are left alone.
std::shared_ptr<ZephraSession> ZephraSession::sessionWithApiKey(const std::string& apiKey, Date startTime) {
  auto& settings = ZephraGlobalVariableStorage::sharedInstance();
  const std::string own = currentSessionFilePath();
  for (const std::string& path : currentSessionFilePaths()) {
    // Another process's session is taken up only when its lock can be had:
    // its process is gone. Its file goes in the same hold. Where no lock can
    // be had at all (a file system without flock), the file's process is
    // looked for instead.
    std::optional<plat::FileLock> ended;
    // No lock is tried for this process's own path: holdRunningSessionLock may have it already,
    // and a second attempt could be refused by our own hold.
    if (path != own) {
      bool heldElsewhere = false;
      ended = plat::FileLock::within(path + ".lock", std::chrono::milliseconds(0), nullptr, &heldElsewhere);
      if (!ended && (heldElsewhere || processOfSessionFileRunning(path))) continue;
    }
    std::error_code ec;
    // Read first, then removed whatever the outcome, so a file that cannot be decoded is not met
    // again at each start. The lock file goes after the session file, while the lock is still
    // held.
    const std::optional<plat::Value> stored = ZephraUtil::safeUnarchiveObjectWithFile(path);
    std::filesystem::remove(path, ec);
    if (ended) std::filesystem::remove(path + ".lock", ec);
    if (!stored) continue;
    if (auto former = fromArchive(*stored)) {
      // The process ended while this session ran.
      const auto reporter = settings.zephraCrashReporter();
      if (settings.crashReportingEnabled() && reporter && reporter->hasPendingCrashReport()) {
        plat::Error error;
        // Marked before the report is loaded: a session whose crash report cannot be read still
        // counts as crashed.
        former->setCrashed(true);
        if (auto report = reporter->loadPendingCrashReportData(&error)) {
          former->setCrashReportData(std::move(report));
        } else {
          ZephraUtil::log(2, "ZephraSession: Could not load crash report data: " + error.localizedDescription());
        }
        // Purged after success and failure alike, so that the next file in this loop is not given
        // the same crash report.
        reporter->purgePendingCrashReport();
      }
      addToSavedSessions(*former);
      ZephraUtil::log(2, "ZephraSession: Add crashed former session");
    }
  }
  // Runs after the loop, when the session files taken up above are gone and their locks may be
  // left over.
  removeLeftLocks();
  // Must come after the loop: the constructor writes to this process's own path, and the loop
  // would take that file for a former session.
  auto session = std::make_shared<ZephraSession>(apiKey, settings.appVersion(), startTime);
  ZephraUtil::log(2, "ZephraSession: Created active session with API[" + apiKey + "]");
  return session;
}

void ZephraSession::setupCurrentSessionWithKey(const std::optional<std::string>& apiKey) {
  ZephraImpl::setupInstanceForApiKey(apiKey);
}

std::shared_ptr<ZephraImpl> ZephraSession::currentSession() { return ZephraImpl::existingInstance(); }

void ZephraSession::cleanup() { ZephraImpl::cleanup(); }

// Clears what was collected and starts over. The order counts at the end: the parameters are
// emptied before the start figures go in, and the save comes last so that the file holds both. A
// gender of -1 means not given, and a missing end time makes sessionLength answer -1.
void ZephraSession::resetSessionData() {
  endTime_.reset();
  totalPauseIntervalMillis_ = 0;
  sessionParams_.clear();
  eventCounts_.clear();
  pendingEventLog_.clear();
  eventLog_.clear();
  errors_.clear();
  purchaseItems_.clear();
  eventLogComplete_ = true;
  latitude_ = longitude_ = 0;
  accuracy_ = 0;
  setCrashed(false);
  gender_ = -1;
  age_.reset();
  pageViewCount_ = 0;
  locale_ = ZephraDeviceMetrics::localeIdentifier();
  timeZone_ = ZephraDeviceMetrics::timeZoneName();
  getSessionParametersAtPhase(0);
  saveToDisk();
}

std::shared_ptr<ZephraSession> ZephraSession::sessionWithNewEventsWithApiKey(const std::string& apiKey,
                                                                           Date startTime) {
  // This session's file should be gone by now, as it is after archiveSession. sessionWithApiKey
  // also reads this process's own path and would store the old session as a former one.
  auto session = sessionWithApiKey(apiKey, startTime);
  for (const auto& event : pendingEventLog_) {
    // Moves the events that are still pending here to the new session. Its start is pulled back to
    // the earliest of them, so no event precedes its session: with a start at 12:00:05 and an
    // event at 12:00:03, the session starts at 12:00:03.
    event->updateID();
    session->putEventIntoLog(event);
    if (session->startTime() && *session->startTime() > event->started()) session->setStartTime(event->started());
  }
  pendingEventLog_.clear();
  return session;
}

// --- Stored sessions and files.

namespace {

// How long a change of the stored sessions waits for another program's
// hold of their lock.
constexpr std::chrono::milliseconds kStoredSessionsLockWait{1000};

// Sessions this run could not store because another program kept the
// lock: appended at the next change that has it (this run's end, or the
// next run's), and kept meanwhile in a file of this process's own beside
// the stored sessions. The client's serial queue, or the run's end once
// the queue is done.
std::mutex gKeptMutex;
std::vector<ZephraSession::Data> gKeptSessions;  // guarded by gKeptMutex
bool gKeptWriterAdded = false;                   // guarded by gKeptMutex

plat::PendingChanges& keptSessionsFile() {
  return plat::PendingChanges::of(ZephraSession::sessionsFilePath(), "Zephra");
}

// The same shape as the stored list, an array of data blocks, which is what changeSavedSessions
// expects when it merges such a file.
plat::Value keptValue(const std::vector<ZephraSession::Data>& sessions) {
  plat::Value::Array array;
  for (const auto& block : sessions) array.emplace_back(block);
  return plat::Value(std::move(array));
}

// The store lock of the stored sessions, held for one read and one write;
// `heldElsewhere` when another program kept it past the wait.
std::optional<plat::FileLock> storedSessionsLock(bool& heldElsewhere, std::string& reason) {
  plat::PendingChanges& kept = keptSessionsFile();
  std::optional<plat::FileLock> lock =
      ZephraUtil::storeLock(ZephraSession::sessionsFilePath() + ".lock", kept.waitFor(kStoredSessionsLockWait), &reason,
                            &heldElsewhere);
  kept.setHeldElsewhere(heldElsewhere);
  if (heldElsewhere) ZephraUtil::log(2, "ZephraSession: the stored sessions are left as they are: " + reason);
  // There are three outcomes: a lock; no lock with heldElsewhere set, where the caller must leave
  // the file alone; and no lock with heldElsewhere unset, where locking did not work at all and
  // the caller writes without it.
  return lock;
}

// The lock this process holds on its running session's file for its life.
std::mutex gRunningLockMutex;
std::optional<plat::FileLock> gRunningLock;  // guarded by gRunningLockMutex

// Called at each save, so it returns at once when this path is already locked. The path changes
// with the API key, and the new lock then replaces the old one. A failed attempt leaves
// gRunningLock empty, and the next save tries again.
void holdRunningSessionLock(const std::string& path) {
  std::lock_guard guard(gRunningLockMutex);
  if (gRunningLock && gRunningLock->path() == path + ".lock") return;
  gRunningLock = plat::FileLock::within(path + ".lock", std::chrono::milliseconds(0));
}

}  // namespace

namespace {

// The running-session locks of processes that ended with their session (no
// file left beside the lock) go once nobody holds them.
void removeLeftLocks() {
  // The prefix carries no key hash or version, so locks left under other API keys and agent
  // versions are cleared as well.
  const std::string prefix = ".zephraCurrent";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(ZephraUtil::filePathDirectory(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string path = it->path().string();
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0 || !name.ends_with(".archive.lock")) continue;
    // Drops the five characters of ".lock", which leaves the path of the session file the lock
    // belongs to.
    const std::string session = path.substr(0, path.size() - 5);
    std::error_code missing;
    // Uses an error code of its own: a failure stored in `ec` would end the directory loop.
    if (std::filesystem::exists(session, missing)) continue;
    // A process that runs may be about to write its first session.
    if (processOfSessionFileRunning(session)) continue;
    // One that cannot be locked at all (no flock) is no one's either.
    bool heldElsewhere = false;
    const auto left = plat::FileLock::within(path, std::chrono::milliseconds(0), nullptr, &heldElsewhere);
    // A lock that was obtained is still held here, since `left` lives to the end of this pass of
    // the loop.
    if (left || !heldElsewhere) std::filesystem::remove(path, missing);
  }
}

}  // namespace

// Reads the stored list, merges kept sessions into it, hands it to `change` and writes it if
// `change` answers true or a merge is still unwritten. Returns false, without calling `change`,
// when another program keeps the lock. `change` runs with gKeptMutex held, so it must not call
// this method or addToSavedSessions: the mutex is not recursive and the thread would block itself.
bool ZephraSession::changeSavedSessions(const std::function<bool(std::vector<Data>&)>& change) {
  bool heldElsewhere = false;
  std::string reason;
  const std::optional<plat::FileLock> lock = storedSessionsLock(heldElsewhere, reason);
  if (heldElsewhere) return false;
  plat::PendingChanges& kept = keptSessionsFile();
  // Sessions of runs that ended before they could store theirs, then this
  // run's kept ones, join the list first, in this hold; their files go
  // after the write (taken under names of this run's first: a kill between
  // the two never stores them twice).
  const std::vector<plat::PendingChanges::Left> left = kept.claim();
  std::vector<Data> sessions = savedSessions();
  // Taken after the file lock and held to the end, so no session can be added to gKeptSessions
  // between the merge and the clearing below.
  std::lock_guard guard(gKeptMutex);
  bool merged = !gKeptSessions.empty();
  // A file whose merging run ended may be stored already: only the
  // sessions nothing before it holds go in, looked up by their bytes (the
  // views are of the files' values, which `left` keeps, and of the list as
  // read, kept aside), so that the merge costs what the files hold.
  const bool lookUp = std::any_of(left.begin(), left.end(), [](const plat::PendingChanges::Left& file) {
    return file.mayBeMerged && file.changes.size() > 0;
  });
  const std::vector<Data> read = lookUp ? sessions : std::vector<Data>();
  std::unordered_set<std::string_view> held;
  const auto bytesOf = [](const Data& data) {
    return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
  };
  if (lookUp) {
    held.reserve(read.size());
    for (const Data& session : read) held.insert(bytesOf(session));
  }
  std::vector<std::string_view> added;
  // With A stored and a file holding A, B, B that may be merged already, A is skipped and both B
  // go in, because `held` learns of them only after the file. A second such file holding B then
  // adds nothing, and the list is A, B, B.
  for (const plat::PendingChanges::Left& file : left) {
    added.clear();
    for (const plat::Value& block : file.changes.arrayValue()) {
      if (!block.isData()) continue;
      // Only files that may be merged already are checked. In other files an equal block is a
      // session of its own and goes in.
      if (file.mayBeMerged && held.count(bytesOf(block.dataValue())) != 0) continue;
      sessions.push_back(block.dataValue());
      if (lookUp) added.push_back(bytesOf(block.dataValue()));
    }
    // After the whole file: two equal sessions of one file both go in.
    held.insert(added.begin(), added.end());
    merged = true;
  }
  // This run's kept sessions go in last, as the newest: trimming removes from the front.
  sessions.insert(sessions.end(), gKeptSessions.begin(), gKeptSessions.end());
  // The merge may have pushed the list over the cap. Without a merge the list is passed on just as
  // it was read.
  if (merged) sessions = removeOldSessionsIfNecessary(std::move(sessions));
  if (!left.empty()) {
    // Stored, and their files gone, before the change may move them into
    // a report: a file whose merging run ended is then found in the list.
    setSavedSessions(sessions);
    plat::PendingChanges::remove(left);
    // These were part of the list just written, so memory and their file can let go of them.
    if (!gKeptSessions.empty()) {
      gKeptSessions.clear();
      kept.discard();
    }
    // The merge is on disk now, so from here the answer of `change` alone decides about a second
    // write.
    merged = false;
  }
  if (lock) lock->changePoint();
  // The order of the operands matters: `change` must run even when a merge already calls for the
  // write. An exception from `change` skips this write and leaves the file as it stood before the
  // call.
  if (change(sessions) || merged) setSavedSessions(sessions);
  if (!lock) plat::sayWrittenWithoutLock("Zephra: " + reason);
  // Reached with kept sessions only if they were written or handled by `change` just now. Clearing
  // them earlier could lose them if the process ended before the write.
  if (!gKeptSessions.empty()) {
    gKeptSessions.clear();
    kept.discard();
  }
  return true;
}

// Run at the end of the process to store what is still kept. The lambda changes nothing and
// answers false; the merge inside changeSavedSessions causes the write. The result is false while
// another program still has the lock.
bool ZephraSession::writeKeptSessions(std::chrono::milliseconds) {
  {
    // The guard ends with this block, because changeSavedSessions locks the same mutex.
    std::lock_guard guard(gKeptMutex);
    if (gKeptSessions.empty()) return true;
  }
  return changeSavedSessions([](std::vector<Data>&) { return false; });
}

// A file that is missing or cannot be decoded reads as an empty list, and entries that are not
// data are skipped. A caller that means to write the list back needs the store lock around both
// steps.
std::vector<ZephraSession::Data> ZephraSession::savedSessions() {
  std::vector<Data> sessions;
  if (auto stored = ZephraUtil::safeUnarchiveObjectWithFile(sessionsFilePath())) {
    for (const auto& block : stored->arrayValue()) {
      if (block.isData()) sessions.push_back(block.dataValue());
    }
  }
  return sessions;
}

// Replaces the whole file, so the list must come from a read under the same lock; otherwise
// sessions stored by another process in between would be lost. The backup attribute follows the
// write because it needs a file to be set on.
void ZephraSession::setSavedSessions(const std::vector<Data>& sessions) {
  plat::Value::Array array;
  array.reserve(sessions.size());
  for (const auto& block : sessions) array.emplace_back(block);
  const std::string path = sessionsFilePath();
  ZephraUtil::archiveRootObjectToFile(plat::Value(std::move(array)), path);
  ZephraUtil::addSkipBackupAttributeToItemAtURL(path);
}

void ZephraSession::addToSavedSessions(ZephraSession& session) {
  ZephraUtil::log(2, "ZephraSession: Add session with startTime[" + describeDate(session.startTime()) +
                         "] to saved sessions");
  // Built before the lock is asked for, which keeps the hold short and gives both paths below the
  // same bytes.
  const Data data = session.data();
  const bool stored = changeSavedSessions([&](std::vector<Data>& sessions) {
    sessions.push_back(data);
    sessions = removeOldSessionsIfNecessary(std::move(sessions));
    return true;
  });
  if (stored) return;
  // Another program keeps the lock: the session waits beside the list.
  std::lock_guard guard(gKeptMutex);
  gKeptSessions.push_back(data);
  // When keep answers false no writer is added, but the session stays in gKeptSessions and joins
  // the list at the next change in this run.
  if (!keptSessionsFile().keep(keptValue(gKeptSessions), "a finished session")) return;
  // One registration per process is enough: the writer stores whatever is kept by then.
  if (!gKeptWriterAdded) {
    // The end of the run tries once more, within its bound for all stores.
    plat::addPendingWriter(&ZephraSession::writeKeptSessions);
    gKeptWriterAdded = true;
  }
}

// New sessions are appended, so the front holds those stored first and they are the ones to go:
// five sessions with a cap of 3 lose the first two. A negative maximum counts as 0 and empties the
// list. The cap is read once, so a change from another thread cannot upset the arithmetic.
std::vector<ZephraSession::Data> ZephraSession::removeOldSessionsIfNecessary(std::vector<Data> sessions) {
  const size_t cap = static_cast<size_t>(std::max(0, maxSessions()));
  if (sessions.size() > cap) {
    const size_t excess = sessions.size() - cap;
    ZephraUtil::log(2, "ZephraSession: Max sessions allowed[" + std::to_string(cap) + "] exceeded");
    ZephraUtil::log(2, "ZephraSession: Removing [" + std::to_string(excess) + "] sessions from saved sessions");
    sessions.erase(sessions.begin(), sessions.begin() + static_cast<std::ptrdiff_t>(excess));
  }
  return sessions;
}

// Does not touch the stored list; the new limit applies at the next trim.
void ZephraSession::setMaxSessions(int maxSessions) {
  std::lock_guard lock(gMaxSessionsLock);
  gMaxSessions = maxSessions;
}

int ZephraSession::maxSessions() {
  std::lock_guard lock(gMaxSessionsLock);
  return gMaxSessions;
}

// Carries no process instance, so processes with the same directory, API key and agent version
// share this file. That is why its changes need a lock.
std::string ZephraSession::sessionsFilePath() {
  return ZephraUtil::filePathDirectory() + "/.zephraStored" + keyHash() + "_" + getAgentVersion() + ".archive";
}

// The process instance in the name keeps two processes in one directory from overwriting each
// other's running session.
std::string ZephraSession::currentSessionFilePath() {
  return ZephraUtil::filePathDirectory() + "/.zephraCurrent" + keyHash() + "_" + getAgentVersion() + "." +
         plat::processInstanceName() + ".archive";
}

// The name without a process instance. Here it is only looked for when former sessions are taken
// up; saveToDisk writes to the per-process name.
std::string ZephraSession::sharedCurrentSessionFilePath() {
  return ZephraUtil::filePathDirectory() + "/.zephraCurrent" + keyHash() + "_" + getAgentVersion() + ".archive";
}

std::vector<std::string> ZephraSession::currentSessionFilePaths() {
  const std::string stem = ".zephraCurrent" + keyHash() + "_" + getAgentVersion() + ".";
  std::vector<std::string> paths;
  std::error_code ec;
  // Goes in first, which lets the sort below step over it. When it is absent the sort starts at
  // the beginning, since an offset of 1 on an empty list would pass its end.
  if (std::filesystem::exists(sharedCurrentSessionFilePath(), ec)) paths.push_back(sharedCurrentSessionFilePath());
  // A directory that cannot be read ends the loop without an exception, and the paths found so far
  // are returned.
  for (std::filesystem::directory_iterator it(ZephraUtil::filePathDirectory(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The 8 is the length of ".archive", so at least one character of process instance must stand
    // between stem and ending. This turns away the shared name, whose dot would match both:
    // ".zephraCurrent7_1.archive" has 25 characters against a stem of 18 plus 8. Lock files fail
    // the test of the ending.
    if (name.size() > stem.size() + 8 && name.rfind(stem, 0) == 0 && name.ends_with(".archive")) {
      paths.push_back(it->path().string());
    }
  }
  // The earlier name first, then this version's in a stable order.
  std::sort(paths.begin() + (paths.empty() || paths.front() != sharedCurrentSessionFilePath() ? 0 : 1), paths.end());
  return paths;
}

std::string ZephraSession::oldInitialTimestampFilePathUptilAgentVersion109() {
  return ZephraUtil::oldFilePathDirectoryUptilAgentVersion109() + "/.initialTimestamp" + keyHash() + ".archive";
}

// More than a getter: the first call after an upgrade moves the old file. The path may name no
// file, when there was none or the old one held no date, so the caller has to check.
std::string ZephraSession::initialTimestampFilePath() {
  const std::string path = ZephraUtil::filePathDirectory() + "/.initialTimestamp" + keyHash() + ".archive";
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return path;
  // Older versions kept the file in another directory: move it over.
  const std::string old = oldInitialTimestampFilePathUptilAgentVersion109();
  if (std::filesystem::exists(old, ec)) {
    const auto stored = ZephraUtil::safeUnarchiveObjectWithFile(old);
    std::filesystem::remove(old, ec);
    if (stored && stored->isDate()) {
      ZephraUtil::log(2, "ZephraSession: Moving initial timestamp[" + describeDate(stored->dateValue()) +
                             "] from saved source");
      ZephraUtil::archiveRootObjectToFile(*stored, path);
      ZephraUtil::addSkipBackupAttributeToItemAtURL(path);
    }
  }
  return path;
}

// Removes this process's file only. A file that is already gone is no error, and the lock beside
// it stays held.
void ZephraSession::removeCurrentSessionFile() {
  std::error_code ec;
  std::filesystem::remove(currentSessionFilePath(), ec);
}

// Cuts to three decimals toward zero, without rounding: 52.51678 becomes 52516.78, then 52516,
// then 52.516, and -0.0019 becomes -0.001.
double ZephraSession::reduceLocationPrecision(double value) {
  // The thousandfold as a 32-bit integer: out of range or NaN would be
  // undefined, so it is clamped (NaN reads as 0).
  const double scaled = value * 1000.0;
  // Has to come before the clamp, whose comparisons are false for NaN and would let it through to
  // the integer conversion.
  if (std::isnan(scaled)) return 0;
  const double clamped = std::clamp(scaled, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX));
  return static_cast<double>(static_cast<int32_t>(clamped)) / 1000.0;
}

// --- Archive.

plat::Value ZephraSession::archive() {
  // The entry names below are the file format: fromArchive reads the same ones, so a name changed
  // in one place only loses that field. Absent optional values are mostly left out and read back
  // as absent. The report switches and the resume time are not stored.
  serializationVersion_ = kSerializationVersion;
  plat::Value a(plat::Value::Dictionary{});
  a.set("serializationVersion", plat::Value(kSerializationVersion));
  a.set("startTime", optionalDate(startTime()));
  if (endTime_) a.set("endTime", plat::Value(*endTime_));
  // Read once into a local, since another thread may clear the pause time between a test and a
  // second read.
  if (auto paused = pauseTime()) a.set("pauseTime", plat::Value(*paused));
  a.set("pauseIntervalMillis", plat::Value(totalPauseIntervalMillis_));
  plat::Value::Dictionary params;
  for (const auto& [key, value] : sessionParams_) params.emplace(key, plat::Value(value));
  a.set("sessionParams", plat::Value(std::move(params)));
  plat::Value::Dictionary counts;
  for (const auto& [name, count] : eventCounts_) counts.emplace(name, plat::Value(count));
  a.set("eventCounts", plat::Value(std::move(counts)));
  plat::Value::Array pending, log, errors;
  for (const auto& event : pendingEventLog_) pending.push_back(event->archive());
  for (const auto& event : eventLog_) log.push_back(event->archive());
  for (const auto& error : errors_) errors.push_back(error.archive());
  a.set("pendingEventLog", plat::Value(std::move(pending)));
  a.set("eventLog", plat::Value(std::move(log)));
  a.set("eventLogComplete", plat::Value(eventLogComplete_));
  a.set("errors", plat::Value(std::move(errors)));
  a.set("totalErrorCount", plat::Value(totalErrorCount_));
  a.set("purchaseItems", plat::Value(purchaseItems_));
  a.set("latitude", plat::Value(latitude_));
  a.set("longitude", plat::Value(longitude_));
  a.set("accuracy", plat::Value(accuracy_));
  a.set("crashed", plat::Value(crashed()));
  if (crashReportData_) a.set("crashReportData", plat::Value(*crashReportData_));
  a.set("apiKey", plat::Value(apiKey()));
  a.set("appVersion", plat::Value(appVersion_));
  a.set("userID", plat::Value(userID()));
  a.set("pageViewCount", plat::Value(pageViewCount_));
  a.set("locale", plat::Value(locale_));
  a.set("timeZone", plat::Value(timeZone_));
  // Despite the entry's name this is a date: age_ holds the first day of the birth year, see
  // setAgeInYears.
  if (age_) a.set("age", plat::Value(*age_));
  a.set("gender", plat::Value(gender_));
  return a;
}

// Rebuilds a session from the value archive() made. A value that is no dictionary, or of a version
// not read here, gives null; an entry of the wrong type inside a list or map is skipped and the
// rest is kept.
std::shared_ptr<ZephraSession> ZephraSession::fromArchive(const plat::Value& a) {
  if (!a.isDictionary()) return nullptr;
  const int64_t version = a["serializationVersion"].integerValue();
  // Version 0 is read like the present one, and data() later reports it under the present number.
  if (version != 0 && version != kSerializationVersion) {
    ZephraUtil::log(2, "ZephraSession: archive version " + std::to_string(version) + " is not read");
    return nullptr;
  }
  // Made with the default constructor on purpose: the one that takes a key would save to disk and
  // overwrite this process's running session.
  auto s = std::make_shared<ZephraSession>();
  auto date = [&](const char* key) -> std::optional<Date> {
    if (!a[key].isDate()) return std::nullopt;
    return a[key].dateValue();
  };
  auto int32 = [&](const char* key) { return ZephraUtil::int32FromNSInteger(a[key].integerValue()); };
  s->serializationVersion_ = static_cast<int32_t>(version);
  // A decoded session has its switches off until the settings set them.
  s->eventLoggingEnabled_ = false;
  s->sessionReportsOnCloseEnabled_ = false;
  s->sessionReportsOnPauseEnabled_ = false;
  s->crashReportingEnabled_ = false;
  s->startTime_ = date("startTime");
  s->endTime_ = date("endTime");
  s->pauseTime_ = date("pauseTime");
  s->totalPauseIntervalMillis_ = a["pauseIntervalMillis"].integerValue();
  for (const auto& [key, value] : a["sessionParams"].dictionaryValue()) {
    if (value.isString()) s->sessionParams_.emplace(key, value.stringValue());
  }
  for (const auto& [name, count] : a["eventCounts"].dictionaryValue()) {
    if (count.isNumber()) s->eventCounts_.emplace(name, ZephraUtil::int32FromNSInteger(count.integerValue()));
  }
  for (const auto& record : a["pendingEventLog"].arrayValue()) {
    if (auto event = ZephraEvent::fromArchive(record)) s->pendingEventLog_.push_back(std::move(event));
  }
  for (const auto& record : a["eventLog"].arrayValue()) {
    if (auto event = ZephraEvent::fromArchive(record)) s->eventLog_.push_back(std::move(event));
  }
  s->eventLogComplete_ = a["eventLogComplete"].boolValue();
  for (const auto& record : a["errors"].arrayValue()) {
    if (record.isDictionary()) s->errors_.push_back(ZephraError::fromArchive(record));
  }
  s->totalErrorCount_ = int32("totalErrorCount");
  s->purchaseItems_ = a["purchaseItems"].arrayValue();
  s->latitude_ = a["latitude"].realValue();
  s->longitude_ = a["longitude"].realValue();
  s->accuracy_ = static_cast<float>(a["accuracy"].realValue());
  s->setCrashed(a["crashed"].boolValue());
  if (a["crashReportData"].isData()) s->crashReportData_ = a["crashReportData"].dataValue();
  s->apiKey_ = a["apiKey"].stringValue();
  s->appVersion_ = a["appVersion"].stringValue();
  if (a["userID"].isString()) s->userID_ = a["userID"].stringValue();
  s->pageViewCount_ = int32("pageViewCount");
  s->locale_ = a["locale"].stringValue();
  s->timeZone_ = a["timeZone"].stringValue();
  s->age_ = date("age");
  s->gender_ = int32("gender");
  return s;
}

// --- Lifecycle.

void ZephraSession::pauseSession() {
  const Date now = ZephraClock::now();
  // Set before the slower steps below, so that recordEvent puts events from here on into the
  // pending log.
  setPauseTime(now);
  ZephraUtil::log(2, "ZephraSession: Pause session with pauseTime[" + describeDate(now) + "]");
  finishSession();
  if (sessionReportsOnPauseEnabled_) {
    sendSessionsToServerIncludingCurrentSession(true);
    // The running session went into the report, so its file must not stay behind: the next start
    // would take it for a former session.
    removeCurrentSessionFile();
  } else {
    // The file keeps the paused state, so that a process which ends during the pause leaves a
    // session with end time and end figures.
    saveToDisk();
  }
  ZephraGlobalVariableStorage::sharedInstance().savePersistentGlobalsToDisk();
}

// The end time comes first because endTimedEvents stamps it on open events. Called at a pause and
// again at the end, it moves the end time on and overwrites the earlier end figures.
void ZephraSession::finishSession() {
  endTime_ = ZephraClock::now();
  ZephraUtil::log(2, "ZephraSession: Finish session with endTime[" + describeDate(endTime_) + "]");
  endTimedEvents();
  getSessionParametersAtPhase(1);
}

// Records when the app came back from a pause, before it is settled whether this session goes on.
// The moment divides the pending events: mergeValidPendingEventLog takes those that started before
// it. A session that is not paused gets no resume time.
void ZephraSession::markSessionAsResuming() {
  setResumeTime(isPaused() ? std::optional<Date>(ZephraClock::now()) : std::nullopt);
}

void ZephraSession::resumeSession() {
  if (!isPaused()) return;
  const Date now = ZephraClock::now();
  // Has to run before the pause time is cleared in the next step. Several pauses add up in the
  // total.
  totalPauseIntervalMillis_ += ZephraProtocolData::timeIntervalFrom(pauseTime(), now);
  setPauseTime(std::nullopt);
  setResumeTime(std::nullopt);
  // The session goes on, so all events that came in during the pause belong to it, whatever their
  // start.
  mergePendingEventLog();
  saveToDisk();
  ZephraUtil::log(2, "ZephraSession: Resume session with resumeTime[" + describeDate(now) + "]");
}

void ZephraSession::archiveSession() {
  // Comes first because data() writes eventLog_ but not the pending events, and because it needs
  // the resume time that is cleared below. Events left pending can move on through
  // sessionWithNewEventsWithApiKey.
  mergeValidPendingEventLog();
  if (sessionReportsOnPauseEnabled_ && eventLog_.empty()) {
    changeSavedSessions([](std::vector<Data>& sessions) {
      sessions.clear();
      return true;
    });
  } else {
    addToSavedSessions(*this);
  }
  setResumeTime(std::nullopt);
  removeCurrentSessionFile();
}

void ZephraSession::endSession() {
  // Runs before any block is built, since data() takes the end time, the session length and the
  // end figures from the fields set here.
  finishSession();
  if (sessionReportsOnCloseEnabled_) sendSessionsToServerIncludingCurrentSession(true);
  addToSavedSessions(*this);
  removeCurrentSessionFile();
  ZephraGlobalVariableStorage::sharedInstance().savePersistentGlobalsToDisk();
}

void ZephraSession::saveToDisk() {
  const std::string path = currentSessionFilePath();
  // Locked before the file is written: another process that found the file unlocked would take
  // this session for one whose process had ended.
  holdRunningSessionLock(path);
  ZephraUtil::archiveRootObjectToFile(archive(), path);
  ZephraUtil::addSkipBackupAttributeToItemAtURL(path);
}

void ZephraSession::sendSessionsToServerIncludingCurrentSession(bool include) {
  auto& settings = ZephraGlobalVariableStorage::sharedInstance();
  // For a user who opted out, the stored sessions are dropped unsent. While optOutSessionPending
  // is set, reports still pass, until one is accepted and the flag is cleared below.
  if (ZephraUtil::hasUserOptedOut() && !settings.optOutSessionPending()) {
    ZephraUtil::log(2, "ZephraSession: User is opted out, not sending session report");
    changeSavedSessions([](std::vector<Data>& sessions) {
      sessions.clear();
      return true;
    });
    return;
  }
  try {
    ZephraUtil::log(2, std::string("ZephraSession: Sending sessions to server, include current ") +
                           (include ? "YES" : "NO"));
    if (const auto saved = settings.savedResponseUrl()) {
      // A stored reply stands in for the server; nothing is built or sent.
      ZephraUtil::log(2, "ZephraSession: reading the saved reply at " + *saved);
      return;
    }
    // The stored sessions go into the report (stored as a block) and leave
    // their file in one hold of its lock, so another program never reports
    // them too and none is lost between the two.
    changeSavedSessions([&](std::vector<Data>& stored) {
      // A copy, because the list may be written even if this lambda answers false, namely when
      // kept sessions were merged; the running session must not land in it then. If another
      // program keeps the lock, the lambda does not run and this call sends nothing.
      std::vector<Data> blocks = stored;
      if (include) blocks.push_back(data());
      const Data report = dataForSessions(blocks);
      // A report that could not be stored leaves the stored sessions for the
      // next one.
      if (!ZephraUploads::instance()->sendSessionsData(report)) return false;
      // Cleared only once the report was accepted, so a failed attempt leaves the pending opt-out
      // report due.
      settings.setOptOutSessionPending(false);
      ZephraUtil::log(2, "ZephraSession: Scheduled send " + std::to_string(blocks.size()) + " session(s).");
      // An emptied list with the answer true makes changeSavedSessions write an empty file within
      // the same hold.
      stored.clear();
      return true;
    });
  } catch (const std::exception& exception) {
    ZephraUtil::handleException(exception);
  }
}

// --- Facts and reports.

void ZephraSession::getSessionParametersAtPhase(int phase) {
  // Phase 0 is the start, any other value the end. Names with the suffix keep both figures side by
  // side, such as "cpu.load.start" and "cpu.load.end"; names without it hold the latest reading.
  const char* suffix = phase == 0 ? ".start" : ".end";
  const auto memory = ZephraDeviceMetrics::memory();
  if (!memory) ZephraUtil::log(2, "Failed to fetch vm statistics");
  // When the memory figures cannot be read, default ones are reported and the entries are still
  // present.
  const ZephraMemoryFigures figures = memory.value_or(ZephraMemoryFigures{});
  // Assigns instead of inserting, so that a session finished at a pause and again at its end
  // carries the later end figures.
  auto put = [&](const std::string& key, std::string value) { sessionParams_[key] = std::move(value); };
  put("memory.total", plat::format("%llu", static_cast<unsigned long long>(figures.total())));
  put(std::string("memory.used.wired") + suffix, plat::format("%llu", static_cast<unsigned long long>(figures.wired)));
  put(std::string("memory.used.active") + suffix, plat::format("%llu", static_cast<unsigned long long>(figures.active)));
  put(std::string("memory.used.inactive") + suffix,
      plat::format("%llu", static_cast<unsigned long long>(figures.inactive)));
  put(std::string("cpu.load") + suffix, plat::format("%f", ZephraDeviceMetrics::cpuLoad()));
  put("boot.time", plat::format("%ld", static_cast<long>(ZephraUtil::lastBootTime())));
  const uint64_t disk = ZephraUtil::getDiskSize();
  const uint64_t free = ZephraUtil::getFreeDiskspace();
  put("disk.size.total", plat::format("%llu", static_cast<unsigned long long>(disk)));
  // The values are unsigned, and min keeps the difference from wrapping: a total of 100 with 30
  // free gives 70, while a total of 0 with 30 free gives 0 and not a huge number.
  put("disk.size.used", plat::format("%llu", static_cast<unsigned long long>(disk - std::min(disk, free))));
  put(std::string("battery.remaining") + suffix, plat::format("%f", static_cast<double>(ZephraUtil::getBatteryLevel())));
  put(std::string("battery.charging") + suffix, plat::format("%d", ZephraUtil::getBatteryState() == 2 ? 1 : 0));
}

// Answers 0 for a property that is not tracked, 1 for one that is new or changed, and 2 for one
// that equals the remembered value. Answering 1 also remembers the value, so the same call
// repeated gives 2.
uint8_t ZephraSession::updateIfTrackedAndChangedPropertyValue(const std::string& value, const std::string& key) {
  static const char* const kTracked[] = {"device.locale",  "default.timezone", "device.os.version", "device.model.1",
                                         "boot.time",      "scr.height",       "scr.width"};
  if (std::find_if(std::begin(kTracked), std::end(kTracked), [&](const char* k) { return key == k; }) ==
      std::end(kTracked)) {
    return 0;
  }
  // Only salted hashes of name and value are remembered, not the plain texts. This local hides the
  // keyHash function above.
  const std::string keyHash = ZephraUtil::md5String(key + saltDescription());
  const std::string valueHash = ZephraUtil::md5String(value + saltDescription());
  auto& map = ZephraGlobalVariableStorage::sharedInstance().persistentGlobalsMap();
  auto found = map.find(keyHash);
  if (found != map.end() && found->second == valueHash) return 2;
  // Changes the map in memory; pauseSession and endSession ask for the persistent globals to be
  // written.
  map[keyHash] = valueHash;
  return 1;
}

// Looks for the date in the keychain, then in the legacy file, and last takes the start time of
// this session. If the keychain names another API key, both stored sources are passed over and a
// new date is set for the new key.
ZephraSession::Date ZephraSession::initialTimestamp() {
  const std::string key = apiKey();
  bool keyChanged = false;
  auto keychain = ZephraKeychainWrapper::create(kZephraKeychainIdentifier);
  std::optional<plat::Value> stored;
  if (keychain) {
    stored = keychain->objectForKey(kTimestampKey);
    const auto storedKey = keychain->stringForKey(kApiKeyKey);
    // No stored key is not treated as a change of key, so a timestamp already in the keychain
    // stays valid.
    if (!storedKey) {
      keychain->setString(key, kApiKeyKey);
    } else if (*storedKey != key) {
      keychain->setString(key, kApiKeyKey);
      keyChanged = true;
    }
  }
  if (!keyChanged && stored && stored->isDate()) {
    ZephraUtil::log(2,
                    "ZephraSession: Initial timestamp[" + describeDate(stored->dateValue()) + "] from secure source");
    return stored->dateValue();
  }
  if (!keyChanged) {
    const std::string path = initialTimestampFilePath();
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      const auto legacy = ZephraUtil::safeUnarchiveObjectWithFile(path);
      if (legacy && legacy->isDate()) {
        ZephraUtil::log(2, "ZephraSession: Initial timestamp[" + describeDate(legacy->dateValue()) +
                               "] from legacy source");
        // Copied to the keychain, where the next call finds it without the file.
        if (keychain) keychain->setObject(*legacy, kTimestampKey);
        return legacy->dateValue();
      }
    }
  }
  // Without a keychain the date is returned but not stored, and the next call works it out again.
  const Date initial = startTime().value_or(ZephraClock::now());
  if (keychain) keychain->setObject(plat::Value(initial), kTimestampKey);
  ZephraUtil::log(2, "ZephraSession: Initial timestamp[" + describeDate(initial) + "] created and saved");
  return initial;
}

bool ZephraSession::sentReportSuccessful() const { return ZephraUploads::instance()->everSentReportSuccessfully(); }

// Freezes the session into the bytes that are stored and sent; later changes to the session do not
// reach a block already made. Pending events are not part of it, so callers merge them first where
// they belong to this session.
ZephraSession::Data ZephraSession::data() {
  ZephraSessionBlock block;
  block.serializationVersion = serializationVersion_ == 0 ? kSerializationVersion : serializationVersion_;
  block.appVersion = appVersion_;
  block.startTime = startTime().value_or(Date{});
  block.sessionLength = sessionLength();
  block.totalPauseIntervalMillis = totalPauseIntervalMillis_;
  block.sessionParams = sessionParams_;
  block.locale = locale_;
  block.timeZone = timeZone_;
  // The status at the moment the block is built. For a session taken up from an ended process this
  // is the status of the present run.
  block.networkStatus = ZephraUploads::instance()->networkStatus();
  block.userID = userID();
  block.latitude = latitude_;
  block.longitude = longitude_;
  block.accuracy = accuracy_;
  block.pageViewCount = pageViewCount_;
  block.gender = gender_;
  block.birthDate = age_;
  block.eventCounts = eventCounts_;
  block.eventLog = eventLog_;
  block.eventLogComplete = eventLogComplete_;
  block.totalErrorCount = totalErrorCount_;
  block.errors = errors_;
  block.crashReportData = crashReportData_;
  return ZephraReportWriter::sessionBlockData(block, *this);
}

// The header describes the device and the session that sends, even if all blocks come from earlier
// sessions; each block was given its own app version in data().
ZephraSession::Data ZephraSession::dataForSessions(const std::vector<Data>& sessionBlocks) {
  auto& settings = ZephraGlobalVariableStorage::sharedInstance();
  ZephraReportHeader header;
  header.isIPad = ZephraUtil::isIPad();
  header.reportTime = ZephraClock::now();
  header.apiKey = apiKey();
  header.appVersion = appVersion_;
  header.clientIdentifier = ZephraUtil::getZephraId();
  header.vendorIdentifier = ZephraUtil::getIdentifierForVendor();
  header.hardwareIdentifier = ZephraUtil::getMACUID();
  header.sentReportSuccessful = sentReportSuccessful();
  header.adTrackingEnabled = ZephraUtil::isAdTrackingEnabled();
  // May write to the keychain and move the legacy file, so building a report is not free of side
  // effects.
  header.initialTimestamp = initialTimestamp();
  header.sessionStart = startTime().value_or(Date{});
  header.deviceProperties = ZephraReportWriter::deviceProperties();
  header.launchOptions = settings.launchOptions();
  header.originSets = settings.originSets();
  header.cookies = settings.persistentCookiesMap();
  return ZephraReportWriter::reportData(header, sessionBlocks, *this);
}

int64_t ZephraSession::timeIntervalSinceSessionStart(Date date) const {
  return ZephraProtocolData::timeIntervalFrom(startTime(), date);
}

// Answers -1 while there is no end time. Pauses are not subtracted; the report block carries their
// total in a field of its own.
int64_t ZephraSession::sessionLength() const {
  if (!endTime_) return -1;
  return ZephraProtocolData::timeIntervalFrom(startTime(), endTime_);
}

// --- Attributes.

void ZephraSession::setLatitude(double latitude, double longitude, float horizontalAccuracy, float verticalAccuracy) {
  // Cut before it is stored, so the session file, the log and the report all get the coarser
  // position.
  latitude_ = reduceLocationPrecision(latitude);
  longitude_ = reduceLocationPrecision(longitude);
  // The mean of both values without their signs: 10 and -5 give 7.5.
  const double mean = (std::fabs(static_cast<double>(horizontalAccuracy)) +
                       std::fabs(static_cast<double>(verticalAccuracy))) / 2.0;
  accuracy_ = static_cast<float>(reduceLocationPrecision(mean));
  ZephraUtil::log(2, plat::format("ZephraSession: New location set with lat[%f] long[%f] accuracy[%f]", latitude_,
                                  longitude_, static_cast<double>(accuracy_)));
  saveToDisk();
}

// Not saved here: like gender and age, it reaches the session file with the next saveToDisk.
void ZephraSession::setUserID(const std::optional<std::string>& userID) {
  ZephraUtil::log(2, "ZephraSession: Set userID[" + userID.value_or("(null)") + "]");
  userID_ = userID;
}

// Only the exact lower-case letters count: "m" gives 1, "f" gives 0, and anything else, such as
// "M" or no value, gives -1.
void ZephraSession::setGenderAsString(const std::optional<std::string>& gender) {
  gender_ = gender == "m" ? 1 : gender == "f" ? 0 : -1;
  ZephraUtil::log(2, "ZephraSession: given gender [" + gender.value_or("(null)") + "], _gender = [" +
                         std::to_string(gender_) + "]");
}

// Ages outside 1 to 150 are ignored and leave the former value. An age is kept as 1 January of the
// birth year: 30 years given in 2024 becomes 1 January 1994.
void ZephraSession::setAgeInYears(int years) {
  if (years < 1 || years > 150) return;
  const auto birth = startOfLocalYear(localYear(ZephraClock::now()) - years);
  if (!birth) return;
  age_ = birth;
  ZephraUtil::log(2, "ZephraSession: set age to [" + describeDate(age_) + "]");
}

void ZephraSession::setEventLoggingEnabled(bool enabled) {
  eventLoggingEnabled_ = enabled;
  ZephraUtil::log(2, "ZephraSession: Event logging enabled[" + std::to_string(int{enabled}) + "]");
}

// Read by endSession, which sends a report only while this is on.
void ZephraSession::setSessionReportsOnCloseEnabled(bool enabled) {
  sessionReportsOnCloseEnabled_ = enabled;
  ZephraUtil::log(2, "ZephraSession: Session reports on close enabled[" + std::to_string(int{enabled}) + "]");
}

// Read by pauseSession to choose between sending and saving, and by archiveSession.
void ZephraSession::setSessionReportsOnPauseEnabled(bool enabled) {
  sessionReportsOnPauseEnabled_ = enabled;
  ZephraUtil::log(2, "ZephraSession: Session reports on pause enabled[" + std::to_string(int{enabled}) + "]");
}

// Decides whether recordError keeps a live report. The pending crash report of a former run
// depends on the global settings instead.
void ZephraSession::setCrashReportingEnabled(bool enabled) {
  crashReportingEnabled_ = enabled;
  ZephraUtil::log(2, "ZephraSession: Crash reporting enabled[" + std::to_string(int{enabled}) + "]");
}

void ZephraSession::recordPurchaseItem(const plat::Value& item) {
  if (item.isNull()) return;
  purchaseItems_.push_back(item);
  saveToDisk();
}

// Counts a view only if more than the spacing has passed since the last counted one; a view
// exactly at the spacing is not counted. The date moves only with a counted view, so a stream of
// quick calls still adds one per spacing. It lives in the global settings and thus carries over to
// the next session.
void ZephraSession::maybeIncrementPageView() {
  auto& settings = ZephraGlobalVariableStorage::sharedInstance();
  const Date now = ZephraClock::now();
  const auto last = settings.lastPageViewDate();
  const auto spacing = std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(kPageViewSpacingSeconds));
  if (last && now - *last <= spacing) return;
  ++pageViewCount_;
  settings.setLastPageViewDate(now);
}

// --- Fields read from other threads.

std::optional<ZephraSession::Date> ZephraSession::startTime() const {
  // This and the following accessors copy the value under the lock, so a reader never sees a
  // half-written date. Two calls in a row may still give different values.
  std::lock_guard lock(timesMutex_);
  return startTime_;
}

void ZephraSession::setStartTime(std::optional<Date> time) {
  std::lock_guard lock(timesMutex_);
  startTime_ = time;
}

std::string ZephraSession::apiKey() const {
  std::lock_guard lock(timesMutex_);
  return apiKey_;
}

std::optional<ZephraSession::Date> ZephraSession::resumeTime() const {
  std::lock_guard lock(timesMutex_);
  return resumeTime_;
}

void ZephraSession::setResumeTime(std::optional<Date> time) {
  std::lock_guard lock(timesMutex_);
  resumeTime_ = time;
}

std::optional<ZephraSession::Date> ZephraSession::pauseTime() const {
  std::lock_guard lock(timesMutex_);
  return pauseTime_;
}

void ZephraSession::setPauseTime(std::optional<Date> time) {
  std::lock_guard lock(timesMutex_);
  pauseTime_ = time;
}

// --- Events and errors.

void ZephraSession::recordEvent(const std::string& name, const plat::Value::Dictionary& parameters, bool timed) {
  ZephraUtil::log(2, "ZephraSession: Attempting to record Event eventName[" + name + "]");
  // A refused event is not counted either; the cleared eventLogComplete_ tells the reader of the
  // report that something is missing.
  if (name.empty()) {
    eventLogComplete_ = false;
    ZephraUtil::log(1, "ZephraSession: Not logging Event eventName[" + name + "] due to invalid eventName");
    return;
  }
  // The log text names the limit as a fixed 10, so it has to change together with kMaxParameters.
  if (parameters.size() > ZephraEvent::kMaxParameters) {
    eventLogComplete_ = false;
    ZephraUtil::log(1, "ZephraSession: Not logging Event eventName[" + name +
                           "] because event has more than 10 parameters (max allowed parameters).");
    return;
  }
  auto event = std::make_shared<ZephraEvent>(name, timed, parameters);
  // Whether an event during a pause belongs to this session is only known later: resumeSession
  // takes them all, archiveSession just those from before the resume time.
  if (isPaused()) {
    pendingEventLog_.push_back(std::move(event));
    ZephraUtil::log(2, "ZephraSession: Event log for eventName[" + name + "] put to pending");
  } else {
    putEventIntoLog(event);
  }
}

// Has two separate limits. At the limit of names, a new name is dropped while known names still
// count up; at the limit of logged events, the count goes on but the event itself is not stored.
// Both cases clear eventLogComplete_.
void ZephraSession::putEventIntoLog(const std::shared_ptr<ZephraEvent>& event) {
  const std::string& name = event->name();
  auto count = eventCounts_.find(name);
  if (count == eventCounts_.end()) {
    if (eventCounts_.size() >= kMaxEventNames) {
      eventLogComplete_ = false;
      return;
    }
    count = eventCounts_.emplace(name, 0).first;
  }
  ++count->second;
  ZephraUtil::log(2, "ZephraSession: Event count for eventName[" + name + "] updated to count[" +
                         std::to_string(count->second) + "]");
  if (eventLog_.size() < kMaxLoggedEvents && ZephraGlobalVariableStorage::sharedInstance().eventLoggingEnabled()) {
    eventLog_.push_back(event);
    ZephraUtil::log(2, "ZephraSession: Recording event eventName[" + name + "] complete");
  } else {
    eventLogComplete_ = false;
  }
}

void ZephraSession::mergePendingEventLog() {
  auto pending = std::move(pendingEventLog_);
  // A vector that was moved from has no guaranteed content, so it is emptied explicitly.
  pendingEventLog_.clear();
  for (const auto& event : pending) putEventIntoLog(event);
}

// Does nothing without a resume time, so markSessionAsResuming has to come first.
void ZephraSession::mergeValidPendingEventLog() {
  const auto resumed = resumeTime();
  if (!resumed) return;
  std::vector<std::shared_ptr<ZephraEvent>> remaining;
  for (auto& event : pendingEventLog_) {
    // An event that started exactly at the resume time stays pending. Those that stay keep their
    // order.
    if (event->started() < *resumed) {
      putEventIntoLog(event);
    } else {
      remaining.push_back(event);
    }
  }
  pendingEventLog_ = std::move(remaining);
}

// Ends one event per call, the first open one of that name, with logged events searched before
// pending ones. Of two open events "play", the second waits for another call. An event that was
// only counted, because the log was full, is not found.
void ZephraSession::endTimedEvent(const std::string& name, const plat::Value::Dictionary& parameters) {
  const Date now = ZephraClock::now();
  for (const auto* log : {&eventLog_, &pendingEventLog_}) {
    for (const auto& event : *log) {
      if (event->isUnterminated() && event->name() == name) {
        event->setEnded(now);
        event->updateParameters(parameters);
        ZephraUtil::log(2, "ZephraSession: event named[" + name + "] ended at " + plat::dateDescription(now));
        return;
      }
    }
  }
}

// Expects endTime_ to be set, as finishSession does just before the call.
void ZephraSession::endTimedEvents() {
  ZephraUtil::log(2, "ZephraSession: ending all unterminated timed events...");
  for (const auto* log : {&eventLog_, &pendingEventLog_}) {
    for (const auto& event : *log) {
      // Events closed automatically at an earlier pause are closed again: one ended at 10:00 by a
      // pause gets 10:20 if the resumed session finishes then. Events the app ended itself keep
      // their time.
      if (event->isUnterminated() || event->automaticallyEnded()) {
        event->setEnded(endTime_);
        event->setAutomaticallyEnded(true);
        ZephraUtil::log(2, "ZephraSession: forcefully terminated event named[" + event->name() + "]");
      }
    }
  }
  ZephraUtil::log(2, "ZephraSession: ...finished ending un-ended timed events.");
}

void ZephraSession::recordError(const std::string& errorID, const std::string& message,
                                const std::exception* exception, const std::optional<Data>& liveReport) {
  std::string text = "nil";
  if (exception != nullptr) {
    // Gives the exception's own name only for ZephraException; others are listed under the general
    // name. A null pointer is recorded as "nil".
    const auto* named = dynamic_cast<const ZephraException*>(exception);
    text = (named != nullptr ? named->name() : std::string("std::exception")) + ": " + exception->what();
  }
  ZephraUtil::log(2, "ZephraSession: Recording error id[" + errorID + "] with message[" + message + "] and exception[" +
                         text + "]");
  recordError(errorID, message, text, ZephraError::kTypeException, liveReport);
}

void ZephraSession::recordError(const std::string& errorID, const std::string& message, const plat::Error* error,
                                const std::optional<Data>& liveReport) {
  const std::string text =
      error != nullptr ? error->localizedDescription() + ": " + error->localizedFailureReason() : std::string("nil");
  ZephraUtil::log(2, "ZephraSession: Recording error id[" + errorID + "] with message[" + message + "] and error[" +
                         text + "]");
  recordError(errorID, message, text, ZephraError::kTypeError, liveReport);
}

void ZephraSession::recordError(const std::string& errorID, const std::string& message,
                                const std::string& exceptionString, int32_t errorType,
                                const std::optional<Data>& liveReport) {
  // Counted even when the list is full, so the report shows how many errors there were beyond
  // those described.
  ++totalErrorCount_;
  if (errors_.size() >= kMaxErrors) {
    ZephraUtil::log(2, "ZephraSession: Error id[" + errorID + "] not recorded");
  } else {
    // A live report is kept only while crash reporting is on.
    Data report = liveReport && crashReportingEnabled_ ? *liveReport : Data();
    errors_.push_back(ZephraError::errorWithString(errorID, message, exceptionString, errorType, std::move(report)));
    ZephraUtil::log(2, "ZephraSession: Error id[" + std::to_string(errors_.back().errorID()) + "] updated");
  }
  // Saved at once, also when only the count changed, so an error shortly before the process ends
  // is still found at the next start.
  saveToDisk();
}
