#include "analytics/orivo/OrivoAgentInternal.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "analytics/internal/orivo/ORANLog.h"
#include "analytics/orivo/ORANEkv.h"
#include "analytics/orivo/ORANEvent.h"
#include "analytics/orivo/ORANUtil.h"
#include "analytics/orivo/ORANWorker.h"
#include "analytics/orivo/OrivoAgent.h"
#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/OperationQueue.h"
#include "foundation/PendingChanges.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "net/SynchronousRequest.h"
#include "sys/FileLock.h"
#include "sys/HostTime.h"

namespace fs = std::filesystem;

namespace {

std::atomic<OrivoAgentInternal*> gCurrent{nullptr};

// The collectors' hosts. Never destroyed: the upload thread may still read
// them while the process ends.
struct Hosts {
  std::mutex mutex;
  std::string primary = "http://log.orivo.invalid";       // guarded by mutex
  std::string alternative = "http://alog.orivo.invalid";  // guarded by mutex
};
Hosts& hosts() {
  static Hosts* const shared = new Hosts;
  return *shared;
}

// The requests' deadline in seconds.
std::atomic<double> gRequestDeadline{OrivoAgentInternal::kRequestDeadlineSeconds};

std::unique_ptr<plat::OperationQueue> serialQueue(const char* name) {
  auto queue = std::make_unique<plat::OperationQueue>(name);
  queue->setMaxConcurrentOperationCount(1);
  return queue;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

void removeSent(ORANRecordList& list, const ORANRecordList& sent) {
  if (sent.empty()) return;
  std::unordered_set<uint64_t> serials;
  for (const ORANRecord& record : sent) serials.insert(record.serial);
  std::erase_if(list, [&](const ORANRecord& record) { return serials.count(record.serial) != 0; });
}

void append(ORANRecordList& to, const ORANRecordList& from) { to.insert(to.end(), from.begin(), from.end()); }

// Appends at most `limit` records of `from`.
void appendAtMost(ORANRecordList& to, const ORANRecordList& from, size_t limit) {
  to.insert(to.end(), from.begin(), from.begin() + static_cast<std::ptrdiff_t>(std::min(limit, from.size())));
}

// Takes out of `stored` one record equal by value to each record of `sent`
// that `fromFile` says came from (or went to) the file.
template <class FromFile>
void removeOneEqualEach(ORANRecordList& stored, const ORANRecordList& sent, FromFile fromFile) {
  for (const ORANRecord& record : sent) {
    if (!fromFile(record)) continue;
    const auto found = std::find_if(stored.begin(), stored.end(),
                                    [&](const ORANRecord& held) { return held.attributes == record.attributes; });
    if (found != stored.end()) stored.erase(found);
  }
}

// The same for each of the five lists.
template <class Step>
void eachList(ORANJobData& to, const ORANJobData& from, Step step) {
  step(to.launches, from.launches);
  step(to.terminates, from.terminates);
  step(to.events, from.events);
  step(to.errors, from.errors);
  step(to.ekv, from.ekv);
}

size_t countOf(const ORANJobData& data) {
  return data.launches.size() + data.terminates.size() + data.events.size() + data.errors.size() + data.ekv.size();
}

void putIfSet(plat::Value& header, const char* key, const std::string& value) {
  if (!value.empty()) header.set(key, value);
}

}  // namespace

OrivoAgentInternal::OrivoAgentInternal()
    : requests_(std::make_unique<plat::SynchronousRequestGroup>()),
      saveQueue_(serialQueue("orivo.save")),
      sendQueue_(serialQueue("orivo.send")),
      creatQueue_(serialQueue("orivo.create")) {
  gCurrent.store(this, std::memory_order_release);
}

OrivoAgentInternal::~OrivoAgentInternal() {
  creatQueue_->waitUntilAllOperationsAreFinished();
  sendQueue_->waitUntilAllOperationsAreFinished();
  saveQueue_->waitUntilAllOperationsAreFinished();
  OrivoAgentInternal* self = this;
  gCurrent.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

OrivoAgentInternal* OrivoAgentInternal::current() { return gCurrent.load(std::memory_order_acquire); }

void OrivoAgentInternal::setLogHosts(std::string primary, std::string alternative) {
  Hosts& h = hosts();
  std::lock_guard lock(h.mutex);
  h.primary = std::move(primary);
  h.alternative = std::move(alternative);
}

std::vector<std::string> OrivoAgentInternal::serviceURLs(const std::string& path) {
  Hosts& h = hosts();
  std::lock_guard lock(h.mutex);
  // One collector named for both is one host: a job it refused goes again
  // with a later job, not at once to the same place.
  if (h.alternative == h.primary) return {h.primary + path};
  return {h.primary + path, h.alternative + path};
}

void OrivoAgentInternal::setRequestDeadline(double seconds) {
  // Not a positive number of seconds: the default; at most an hour.
  gRequestDeadline.store(seconds > 0 ? std::min(seconds, 3600.0) : kRequestDeadlineSeconds, std::memory_order_relaxed);
}

double OrivoAgentInternal::requestDeadline() { return gRequestDeadline.load(std::memory_order_relaxed); }

std::optional<std::string> OrivoAgentInternal::send(plat::URLRequest request, plat::Error* error, uint64_t ceiling) {
  const double deadline = requestDeadline();
  request.setTimeoutInterval(std::min(kRequestStallSeconds, deadline));
  request.setDeadlineInterval(deadline);
  return plat::sendSynchronousRequest(request, nullptr, error, ceiling, requests_.get());
}

void OrivoAgentInternal::addLaunch(plat::Value record) {
  std::lock_guard lock(mutex_);
  data_.launches.push_back({nextSerial(), std::move(record)});
}

void OrivoAgentInternal::addTerminate(plat::Value record) {
  std::lock_guard lock(mutex_);
  data_.terminates.push_back({nextSerial(), std::move(record)});
}

void OrivoAgentInternal::addEvent(plat::Value record) {
  std::lock_guard lock(mutex_);
  data_.events.push_back({nextSerial(), std::move(record)});
}

void OrivoAgentInternal::addError(plat::Value record) {
  std::lock_guard lock(mutex_);
  data_.errors.push_back({nextSerial(), std::move(record)});
}

void OrivoAgentInternal::addEkvRecord(const std::string& sessionId, plat::Value record) {
  std::lock_guard lock(mutex_);
  ekvSession_[sessionId].push_back(std::move(record));
}

bool OrivoAgentInternal::hasCurrentEkv() const {
  std::lock_guard lock(mutex_);
  return !ekvSession_.empty();
}

double OrivoAgentInternal::lastLaunchTime() const {
  std::lock_guard lock(mutex_);
  return lastLaunchTime_;
}

void OrivoAgentInternal::setLastLaunchTime(double seconds) {
  std::lock_guard lock(mutex_);
  lastLaunchTime_ = seconds;
}

std::string OrivoAgentInternal::lastSessionId() const {
  std::lock_guard lock(mutex_);
  return lastSessionId_;
}

void OrivoAgentInternal::setLastSessionId(std::string id) {
  std::lock_guard lock(mutex_);
  lastSessionId_ = std::move(id);
}

ORANJobData OrivoAgentInternal::instanceData() const {
  std::lock_guard lock(mutex_);
  ORANJobData copy = data_;
  if (!ekvSession_.empty()) {
    plat::Value map = plat::Value::Dictionary{};
    for (const auto& [session, records] : ekvSession_) map.set(session, records);
    copy.ekv.push_back({0, std::move(map)});
  }
  return copy;
}

bool OrivoAgentInternal::jobRunning() const {
  std::lock_guard lock(mutex_);
  return jobRunning_;
}

void OrivoAgentInternal::setJobRunning(bool running) {
  std::lock_guard lock(mutex_);
  jobRunning_ = running;
}

void OrivoAgentInternal::flushEkvSession() {
  if (ekvSession_.empty()) return;
  plat::Value map = plat::Value::Dictionary{};
  for (auto& [session, records] : ekvSession_) map.set(session, std::move(records));
  data_.ekv.push_back({nextSerial(), std::move(map)});
  ekvSession_.clear();
}

void OrivoAgentInternal::beginPerformJob() {
  {
    std::lock_guard lock(mutex_);
    if (jobRunning_) return;
    jobRunning_ = true;
  }
  // The job is filled where it is sent: reading the job file is no work for
  // the thread that recorded something.
  sendQueue_->addOperationWithBlock([this] { fillAndCommitJob(); });
}

void OrivoAgentInternal::fillAndCommitJob() {
  ORANJob job;
  {
    std::lock_guard file(fileMutex_);
    // One upload of the file's records at a time per home: a run that finds
    // another's under way sends only its own.
    std::optional<plat::FileLock> upload = plat::FileLock::within(uploadLockPath(), std::chrono::milliseconds(0));
    ORANJobData stored;
    if (upload && !changeJobFile([&](ORANJobData& held) {
          stored = std::move(held);
          return false;
        })) {
      upload.reset();
    }
    std::lock_guard lock(mutex_);
    fillJobDataFromInstance();
    ORANJobData& data = job_.data();
    ORANJobData own = std::move(data);
    data.clear();
    eachList(data, stored,
             [](ORANRecordList& to, const ORANRecordList& from) { appendAtMost(to, from, kMaxRecordsPerList); });
    eachList(data, own, append);
    if (!job_.hasTask()) {
      jobRunning_ = false;
      return;
    }
    if (upload) uploadLock_ = std::make_unique<plat::FileLock>(std::move(*upload));
    job = job_;
  }
  commitJob(job);
}

void OrivoAgentInternal::fillJobDataFromInstance() {
  std::lock_guard lock(mutex_);
  // The key-value records of the open sessions go as one map.
  flushEkvSession();
  job_.data() = data_;
}

plat::Value OrivoAgentInternal::header() {
  OrivoAgent& agent = OrivoAgent::sharedInstance();
  plat::Value header = plat::Value::Dictionary{};
  header.set("appkey", agent.appKeyString());
  header.set("channel", agent.channelIdString());
  header.set("sdk_type", ORANUtil::sdkTypeString());
  header.set("os", ORANUtil::osString());
  header.set("os_version", ORANUtil::osVersionString());
  header.set("sdk_version", ORANUtil::sdkVersionString());
  header.set("app_version", ORANUtil::appVersionString());
  header.set("sv", ORANUtil::appShortVersionString());
  header.set("device_model", ORANUtil::deviceModelString());
  // Without a hardware address the header still goes, with an empty one.
  header.set("mc", ORANUtil::deviceMacAddressString().value_or(""));
  header.set("device_id", ORANUtil::stickyUDIDString());
  header.set("resolution", ORANUtil::resolutionString());
  header.set("access", ORANUtil::accessString());
  header.set("carrier", ORANUtil::carrierString());
  header.set("country", ORANUtil::countryString());
  header.set("timezone", ORANUtil::timezoneString());
  header.set("language", ORANUtil::languageString());
  header.set("package_name", ORANUtil::appPackageNameString());
  header.set("display_name", ORANUtil::appDisplayNameString());
  if (std::optional<std::string> type = OrivoAgent::wrapperType()) header.set("wrapper_type", *type);
  if (std::optional<std::string> version = OrivoAgent::wrapperVersion()) header.set("wrapper_version", *version);
  putIfSet(header, "idfa", ORANUtil::deviceIDAdverString());
  putIfSet(header, "idfv", ORANUtil::deviceIDVendorString());
  return header;
}

void OrivoAgentInternal::commitJob(const ORANJob& made) {
  ORANJob job = made;
  const std::optional<std::string> json = job.toJsonWithHeader(header());
  if (!json) {
    // Nothing that could be sent: the records stay for a later job.
    finishJob();
    return;
  }
  ORANLog("(Request  Applog) content=%s", json->c_str());
  auto worker = std::make_shared<ORANWorker>(*this, "content=" + ORANUtil::urlEncode(*json), job.data());
  sendQueue_->addOperation(worker);
}

void OrivoAgentInternal::markJobDone(const ORANJobData& sent) {
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  defaults.setString(ORANUtil::dateString(), kOrivoLastPostDateKey);
  defaults.setDouble(plat::calendarTimeSeconds(), kOrivoLastPostIntervalKey);
  defaults.synchronize();
  std::lock_guard file(fileMutex_);
  {
    std::lock_guard lock(mutex_);
    eachList(data_, sent, removeSent);
  }
  // Whatever the policy, the job file as it is now loses one record for
  // each that this upload carried from it, or that a save moved there while
  // it was under way; what it holds besides stays.
  const auto fromFile = [this](const ORANRecord& record) {
    return record.serial == 0 || movedToFile_.count(record.serial) != 0;
  };
  changeJobFile([&](ORANJobData& stored) {
    const size_t before = countOf(stored);
    eachList(stored, sent,
             [&](ORANRecordList& to, const ORANRecordList& from) { removeOneEqualEach(to, from, fromFile); });
    return countOf(stored) != before;
  });
  for (const ORANRecordList* list : {&sent.launches, &sent.terminates, &sent.events, &sent.errors, &sent.ekv}) {
    for (const ORANRecord& record : *list) movedToFile_.erase(record.serial);
  }
  // Records the collector took leave the file kept beside the job file too.
  std::lock_guard lock(mutex_);
  if (keptData_) keepInstanceDataLocked();
}

void OrivoAgentInternal::finishJob() {
  std::lock_guard lock(mutex_);
  job_.data().clear();
  jobRunning_ = false;
  uploadLock_.reset();
}

void OrivoAgentInternal::clearJobData() {
  std::lock_guard lock(mutex_);
  job_.data().clear();
}

void OrivoAgentInternal::clearInstanceData() {
  std::lock_guard lock(mutex_);
  data_.clear();
  ekvSession_.clear();
  eventBeginTimes_.clear();
}

void OrivoAgentInternal::clearInstanceAndJobData() {
  std::lock_guard lock(mutex_);
  clearJobData();
  clearInstanceData();
}

void OrivoAgentInternal::removeInstanceDataInJobData() {
  std::lock_guard lock(mutex_);
  eachList(data_, job_.data(), removeSent);
}

plat::Value OrivoAgentInternal::toDictionary(bool withHeader) const {
  const ORANJobData data = instanceData();
  if (data.empty()) return {};
  plat::Value dict = plat::Value::Dictionary{{"body", data.body()}};
  if (withHeader) dict.set("header", header());
  return dict;
}

std::string OrivoAgentInternal::jobFilePath() {
  const std::string identifier =
      plat::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleIdentifier").stringValue();
  return plat::cachesDirectory() + "/." + identifier + "_orivo.plist";
}

std::string OrivoAgentInternal::jobFileLockPath() { return jobFilePath() + ".lock"; }

std::string OrivoAgentInternal::uploadLockPath() { return jobFilePath() + ".upload.lock"; }

void OrivoAgentInternal::setJobFileHookForTesting(std::function<void(JobFileStep)> hook) {
  std::lock_guard lock(hookMutex_);
  jobFileHook_ = std::move(hook);
}

void OrivoAgentInternal::runJobFileHook(JobFileStep step) {
  std::function<void(JobFileStep)> hook;
  {
    std::lock_guard lock(hookMutex_);
    hook = jobFileHook_;
  }
  if (hook) hook(step);
}

bool OrivoAgentInternal::writeJobFile(const ORANJobData& data) {
  runJobFileHook(JobFileStep::Write);
  const std::string path = jobFilePath();
  if (data.empty()) {
    std::error_code error;
    fs::remove(path, error);
    return true;
  }
  std::string reason;
  const bool written = plat::writePropertyList(path, plat::Value::Dictionary{{"body", data.body()}}, &reason);
  if (!written && reason != jobFileFailure_) {
    ORANSystemLog("Orivo: the job file could not be written: %s", reason.c_str());
  }
  jobFileFailure_ = written ? std::string() : reason;
  return written;
}

namespace {

void appendRecords(ORANRecordList& list, const plat::Value& array) {
  // Only dictionaries are records; anything else in the file is dropped.
  for (const plat::Value& record : array.arrayValue()) {
    if (record.isDictionary()) list.push_back({0, record});
  }
}

// The records of a job file's body (or a pending file's), serial number 0.
ORANJobData recordsOf(const plat::Value& body) {
  ORANJobData records;
  appendRecords(records.launches, body["launch"]);
  appendRecords(records.terminates, body["terminate"]);
  appendRecords(records.events, body["event"]);
  appendRecords(records.errors, body["error"]);
  appendRecords(records.ekv, body["ekv"]);
  return records;
}

}  // namespace

ORANJobData OrivoAgentInternal::readJobFile() {
  runJobFileHook(JobFileStep::Read);
  const std::string path = jobFilePath();
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return {};  // none yet
  std::string why;
  plat::Value read;
  if (size > kMaxJobFileBytes) {
    why = "it is larger than 8 MB";
  } else {
    std::string reason;
    read = plat::readPropertyList(path, &reason);
    if (!read.isDictionary()) why = reason.empty() ? "it is not a property list" : reason;
  }
  if (!why.empty()) {
    // Treated as empty: gone, so that it is said once and never read again.
    fs::remove(path, error);
    ORANSystemLog("Orivo: the job file %s was deleted: %s", path.c_str(), why.c_str());
    return {};
  }
  return recordsOf(read["body"]);
}

plat::PendingChanges& OrivoAgentInternal::kept() { return plat::PendingChanges::of(jobFilePath(), "Orivo"); }

bool OrivoAgentInternal::changeJobFile(const std::function<bool(ORANJobData& stored)>& change,
                                       const std::function<void()>& done, std::chrono::milliseconds wait) {
  std::unique_lock file(fileMutex_, std::defer_lock);
  if (wait.count() > 0) {
    file.lock();
  } else if (!file.try_lock()) {
    return false;
  }
  std::string reason;
  bool heldElsewhere = false;
  const std::optional<plat::FileLock> store =
      plat::FileLock::within(jobFileLockPath(), kept().waitFor(wait), &reason, &heldElsewhere);
  kept().setHeldElsewhere(heldElsewhere);
  if (heldElsewhere) return false;
  ORANJobData stored = readJobFile();
  // Records of runs that ended before they could write theirs join the
  // file first, in this hold, and their files go with it.
  const std::vector<plat::PendingChanges::Left> left = kept().left();
  if (!left.empty()) {
    for (const plat::PendingChanges::Left& pending : left) eachList(stored, recordsOf(pending.changes["body"]), append);
    if (!writeJobFile(stored)) return false;
    plat::PendingChanges::remove(left);
  }
  if (store) store->changePoint();
  if (change(stored) && !writeJobFile(stored)) return false;
  // A lock file that cannot be made or locked is no reason to lose records.
  if (!store) plat::sayWrittenWithoutLock("Orivo: " + reason);
  if (done) done();
  return true;
}

bool OrivoAgentInternal::moveToJobFile(const ORANJobData& taken, std::chrono::milliseconds wait) {
  const bool moved = changeJobFile(
      [&](ORANJobData& stored) {
        eachList(stored, taken, append);
        return true;
      },
      {}, wait);
  if (!moved) {
    // The records stay in memory for the next save, and in this process's
    // own file beside the job file, which the run's end or the next run
    // merges: another program holding the lock loses none of them.
    keepInstanceData();
    return false;
  }
  std::lock_guard lock(mutex_);
  eachList(data_, taken, [this](ORANRecordList& list, const ORANRecordList& from) {
    for (const ORANRecord& record : from) movedToFile_.insert(record.serial);
    removeSent(list, from);
  });
  // Whatever was kept beside the file is in it now, or still in memory.
  if (data_.empty()) {
    kept().discard();
    keptData_ = false;
  } else if (keptData_) {
    keepInstanceDataLocked();
  }
  return true;
}

void OrivoAgentInternal::keepInstanceData() {
  std::lock_guard lock(mutex_);
  keepInstanceDataLocked();
}

void OrivoAgentInternal::keepInstanceDataLocked() {
  if (data_.empty()) {
    kept().discard();
    keptData_ = false;
    return;
  }
  if (!kept().keep(plat::Value::Dictionary{{"body", data_.body()}}, "a save of the run's analytics records")) return;
  keptData_ = true;
  if (!writerAdded_) {
    // The end of the run tries once more, within its bound for all stores.
    plat::addPendingWriter([](std::chrono::milliseconds bound) {
      OrivoAgentInternal* self = current();
      return self == nullptr || self->writeKeptRecords(bound);
    });
    writerAdded_ = true;
  }
}

bool OrivoAgentInternal::writeKeptRecords(std::chrono::milliseconds bound) {
  std::unique_lock file(fileMutex_, std::try_to_lock);
  if (!file.owns_lock()) return false;
  ORANJobData taken;
  {
    std::lock_guard lock(mutex_);
    if (!keptData_) return true;
    taken = dataForFile();
  }
  return moveToJobFile(taken, bound) || !keptData_;
}

bool OrivoAgentInternal::jobToFile() { return instanceDataToFile(true); }

bool OrivoAgentInternal::jobToFileUnlessBusy() { return instanceDataToFile(false); }

bool OrivoAgentInternal::instanceDataToFile(bool wait) {
  auto take = [wait](auto& lock) {
    if (!wait) return lock.try_lock();
    lock.lock();
    return true;
  };
  std::unique_lock file(fileMutex_, std::defer_lock);
  if (!take(file)) return false;
  ORANJobData taken;
  {
    std::unique_lock lock(mutex_, std::defer_lock);
    if (!take(lock)) return false;
    taken = dataForFile();
  }
  return !taken.empty() && moveToJobFile(taken, wait ? kStoreLockWait : std::chrono::milliseconds(0));
}

ORANJobData OrivoAgentInternal::dataForFile() {
  // The open sessions' key-value records become a record with a serial
  // number of their own, so a later save cannot take them for these.
  flushEkvSession();
  return data_;
}

void OrivoAgentInternal::fillJobDataFromFile() {
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  const plat::Value stored = defaults.objectForKey(kOrivoAppVersionKey);
  bool takeErrors = false;
  if (stored.isString()) {
    takeErrors = equalIgnoringCase(stored.stringValue(), ORANUtil::appVersionString());
    // A crash note of another version: its errors are not sent.
    if (!takeErrors) {
      changeJobFile([](ORANJobData& held) {
        if (held.errors.empty()) return false;
        held.errors.clear();
        return true;
      });
    }
  } else if (stored.isNull()) {
    std::lock_guard lock(mutex_);
    data_.errors.clear();
  }
  if (takeErrors) {
    defaults.removeObjectForKey(kOrivoAppVersionKey);
    defaults.synchronize();
  }
}

void OrivoAgentInternal::saveJobAndClean(bool clean) {
  OrivoAgentInternal* self = current();
  if (self == nullptr) return;
  {
    std::lock_guard lock(self->mutex_);
    ++self->pendingSaves_;
  }
  self->saveQueue_->addOperationWithBlock([self, clean] { self->internalSaveJobToFileAndClean(clean); });
}

void OrivoAgentInternal::internalSaveJobToFileAndClean(bool clean) {
  {
    std::lock_guard file(fileMutex_);
    ORANJobData taken;
    {
      std::lock_guard lock(mutex_);
      taken = dataForFile();
      if (clean) {
        job_.data().clear();
        eventBeginTimes_.clear();
      }
    }
    // Exactly what was taken leaves memory once the file holds it: a record
    // given while the file was written waits in memory for the next save.
    if (!taken.empty()) moveToJobFile(taken, kStoreLockWait);
  }
  std::lock_guard lock(mutex_);
  --pendingSaves_;
  savesDone_.notify_all();
}

void OrivoAgentInternal::waitForSaves() {
  std::unique_lock lock(mutex_);
  savesDone_.wait(lock, [&] { return pendingSaves_ <= 0; });
}

void OrivoAgentInternal::loadJobFromFileAndInstance() {
  OrivoAgentInternal* self = current();
  if (self == nullptr) return;
  self->waitForSaves();
  self->fillJobDataFromFile();
}

void OrivoAgentInternal::forgetJobFileForTesting() {
  std::lock_guard file(fileMutex_);
  movedToFile_.clear();
}
