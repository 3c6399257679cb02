#include "analytics/orivo/OrivoAgentInternal.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <ctime>
#include <limits>
#include <filesystem>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "analytics/internal/StoreLock.h"
#include "analytics/internal/orivo/ORANLog.h"
#include "analytics/orivo/ORANEkv.h"
#include "analytics/orivo/ORANEvent.h"
#include "analytics/orivo/ORANUtil.h"
#include "analytics/orivo/ORANWorker.h"
#include "analytics/orivo/OrivoAgent.h"
#include "analytics/orivo/OrivoAgentQJJsonWriter.h"
#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "foundation/Home.h"
#include "foundation/OperationQueue.h"
#include "foundation/PendingChanges.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "net/SynchronousRequest.h"
#include "sys/FileLock.h"
#include "sys/HostTime.h"
#include "sys/ProcessInstance.h"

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

// Set once the run's end began: no wait for the job file's lock.
std::atomic<bool> gEndBegan{false};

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

// A hash of a value that agrees with its equality: equal values (a real
// 0 and -0 among them) hash alike.
size_t hashOf(const plat::Value& value) noexcept {
  const auto mix = [](size_t seed, size_t hash) { return seed ^ (hash + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); };
  const size_t seed = static_cast<size_t>(value.type());
  switch (value.type()) {
    case plat::Value::Type::Null:
      return seed;
    case plat::Value::Type::Bool:
      return mix(seed, value.boolValue() ? 1 : 0);
    case plat::Value::Type::Integer:
      return mix(seed, std::hash<int64_t>{}(value.integerValue()));
    case plat::Value::Type::Real: {
      const double real = value.realValue();
      return mix(seed, real == 0 ? 0 : std::hash<double>{}(real));
    }
    case plat::Value::Type::Date:
      return mix(seed, std::hash<int64_t>{}(value.dateValue().time_since_epoch().count()));
    case plat::Value::Type::String:
      return mix(seed, std::hash<std::string_view>{}(value.stringValue()));
    case plat::Value::Type::Data: {
      const plat::Value::Data& bytes = value.dataValue();
      return mix(seed, std::hash<std::string_view>{}(
                           std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
    case plat::Value::Type::Array: {
      size_t hash = seed;
      for (const plat::Value& element : value.arrayValue()) hash = mix(hash, hashOf(element));
      return hash;
    }
    case plat::Value::Type::Dictionary: {
      size_t hash = seed;
      for (const auto& [key, element] : value.dictionaryValue()) {
        hash = mix(mix(hash, std::hash<std::string_view>{}(key)), hashOf(element));
      }
      return hash;
    }
  }
  return seed;
}

struct ValueHash {
  size_t operator()(const plat::Value& value) const noexcept { return hashOf(value); }
};

// How many records equal to each value removals still take out, and the
// values a join holds so far: a merge looks each record up once, so that
// it costs what the files hold, not their product.
using RemovalCounts = std::unordered_map<plat::Value, size_t, ValueHash>;
using HeldValues = std::unordered_set<plat::Value, ValueHash>;

RemovalCounts countsOf(const ORANRecordList& removed) {
  RemovalCounts counts;
  counts.reserve(removed.size());
  for (const ORANRecord& record : removed) ++counts[record.attributes];
  return counts;
}

// Whether a removal still waits for a record equal to `attributes`; that
// removal is then spent on it.
bool takenOut(RemovalCounts& counts, const plat::Value& attributes) {
  if (counts.empty()) return false;
  const auto found = counts.find(attributes);
  if (found == counts.end() || found->second == 0) return false;
  --found->second;
  return true;
}

// Takes out of `stored` one record equal by value to each of `removed`:
// for k removals of one value, its first k records.
void removeEqual(ORANRecordList& stored, const ORANRecordList& removed) {
  if (removed.empty() || stored.empty()) return;
  RemovalCounts counts = countsOf(removed);
  size_t kept = 0;
  for (size_t i = 0; i < stored.size(); ++i) {
    if (takenOut(counts, stored[i].attributes)) continue;
    if (kept != i) stored[kept] = std::move(stored[i]);
    ++kept;
  }
  stored.resize(kept);
}

// Appends to `to` the records of `from` that `held` holds no record equal
// to; `held` then holds them too (after the whole of `from`: two equal
// records of `from` itself both go).
void appendUnheld(ORANRecordList& to, const ORANRecordList& from, HeldValues& held) {
  const size_t first = to.size();
  for (const ORANRecord& record : from) {
    if (held.count(record.attributes) == 0) to.push_back(record);
  }
  for (size_t i = first; i < to.size(); ++i) held.insert(to[i].attributes);
}

// The five lists, in the order eachList takes them.
constexpr ORANRecordList ORANJobData::* kLists[] = {&ORANJobData::launches, &ORANJobData::terminates,
                                                     &ORANJobData::events, &ORANJobData::errors, &ORANJobData::ekv};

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

void OrivoAgentInternal::endBegins() { gEndBegan.store(true, std::memory_order_release); }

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
    // another's under way sends only its own. This run's own, held while
    // it keeps a removal back, serves again.
    std::unique_ptr<plat::FileLock> upload;
    {
      std::lock_guard lock(mutex_);
      upload = std::move(uploadLock_);
    }
    if (!upload) {
      if (std::optional<plat::FileLock> had = plat::FileLock::within(uploadLockPath(), std::chrono::milliseconds(0))) {
        upload = std::make_unique<plat::FileLock>(std::move(*had));
      }
    }
    // The stored records go whether or not the ended runs' files could be
    // merged into the file; only another program's hold of its lock keeps
    // them back.
    ORANJobData stored;
    bool read = false;
    if (upload) {
      changeJobFile([&](ORANJobData& held) {
        stored = std::move(held);
        read = true;
        return false;
      });
    }
    std::lock_guard lock(mutex_);
    if (upload && !read && keptRemovals_.empty()) upload.reset();
    fillJobDataFromInstance();
    ORANJobData& data = job_.data();
    ORANJobData own = std::move(data);
    data.clear();
    // This run's own records as callers filled them (an event's attributes
    // are taken as given): one the JSON writer refuses leaves the run's
    // records, said, and the rest go.
    Dropped droppedOwn;
    ORANJobData refused;
    for (ORANRecordList ORANJobData::* list : kLists) {
      std::erase_if(own.*list, [&](const ORANRecord& record) {
        if (!droppedOwn.refuses(record.attributes)) return false;
        (refused.*list).push_back(record);
        return true;
      });
    }
    if (droppedOwn.count > 0) {
      eachList(data_, refused, removeSent);
      sayDropped(droppedOwn, "this run's records for the job file " + jobFilePath());
    }
    eachList(data, stored,
             [](ORANRecordList& to, const ORANRecordList& from) { appendAtMost(to, from, kMaxRecordsPerList); });
    eachList(data, own, append);
    if (!job_.hasTask() && keptRemovals_.empty()) upload.reset();
    uploadLock_ = std::move(upload);
    if (!job_.hasTask()) {
      jobRunning_ = false;
      return;
    }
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
    ORANSystemLog("Orivo: the job's records stay for a later job");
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
  ORANJobData fromFile;
  eachList(fromFile, sent, [this](ORANRecordList& to, const ORANRecordList& from) {
    for (const ORANRecord& record : from) {
      if (record.serial == 0 || movedToFile_.count(record.serial) != 0) to.push_back({0, record.attributes});
    }
  });
  const FileChange outcome = fromFile.empty() ? FileChange::Written
                                              : changeJobFileAs(
                                                    [&](ORANJobData& stored) {
                                                      const size_t before = countOf(stored);
                                                      eachList(stored, fromFile, removeEqual);
                                                      return countOf(stored) != before;
                                                    },
                                                    {}, kStoreLockWait);
  for (const ORANRecordList* list : {&sent.launches, &sent.terminates, &sent.events, &sent.errors, &sent.ekv}) {
    for (const ORANRecord& record : *list) movedToFile_.erase(record.serial);
  }
  std::lock_guard lock(mutex_);
  if (outcome != FileChange::Written) {
    // Another program keeps the lock (or the write failed): the removal is
    // a change like any other, kept in this process's pending file for the
    // next hold, and the upload lock stays this run's until then, so no
    // other run sends these records again meanwhile.
    eachList(keptRemovals_, fromFile, append);
    keepInstanceDataLocked(outcome == FileChange::NotWritten ? jobFileFailure_ : std::string());
    return;
  }
  // Records the collector took leave the file kept beside the job file too.
  if (keptData_) keepInstanceDataLocked();
}

void OrivoAgentInternal::finishJob() {
  std::lock_guard lock(mutex_);
  job_.data().clear();
  jobRunning_ = false;
  if (keptRemovals_.empty()) uploadLock_.reset();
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

// Why the JSON writer refuses a record (a number that is not finite, a
// date, data that is not one of the library's decimals, text that is not
// UTF-8), empty when it writes it. Such a record can never be sent: an
// upload that carried it would fail whole, every time.
std::string refusalOf(const plat::Value& record) {
  OrivoAgentQJJsonWriter writer;
  if (writer.stringWithFragment(record)) return {};
  const std::vector<plat::Error>& trace = writer.errorTrace();
  return trace.empty() ? std::string("it cannot be written as JSON") : trace.front().localizedDescription();
}

void appendRecords(ORANRecordList& list, const plat::Value& array, OrivoAgentInternal::Dropped* dropped) {
  // Only dictionaries are records; anything else in the file is dropped.
  for (const plat::Value& record : array.arrayValue()) {
    if (!record.isDictionary()) continue;
    if (dropped != nullptr && dropped->refuses(record)) continue;
    list.push_back({0, record});
  }
}

// The records of a job file's body (or a pending file's), serial number 0;
// with `dropped`, those the JSON writer refuses are left out and counted
// there.
ORANJobData recordsOf(const plat::Value& body, OrivoAgentInternal::Dropped* dropped = nullptr) {
  ORANJobData records;
  appendRecords(records.launches, body["launch"], dropped);
  appendRecords(records.terminates, body["terminate"], dropped);
  appendRecords(records.events, body["event"], dropped);
  appendRecords(records.errors, body["error"], dropped);
  appendRecords(records.ekv, body["ekv"], dropped);
  return records;
}

// A claimed file's records, read once.
struct ClaimedRecords {
  ORANJobData body;
  bool mayBeMerged = false;
};

// Whether a claimed file that may be merged already holds records of
// `list`: only then is a look-up of what is held before it needed.
bool anyMayBeMerged(const std::vector<ClaimedRecords>& files, ORANRecordList ORANJobData::* list) {
  return std::any_of(files.begin(), files.end(),
                     [&](const ClaimedRecords& file) { return file.mayBeMerged && !(file.body.*list).empty(); });
}

// One list of the merge: the job file's records, then those of each claimed
// file that cannot be in the file yet, then those of each that may be,
// only where nothing joined before that file is equal; each removal takes
// out the first joined record equal to it that is not taken already (as if
// all were joined first and each removal then took one), in one pass.
ORANRecordList joinedList(const ORANRecordList& stored, const std::vector<ClaimedRecords>& files,
                          ORANRecordList ORANJobData::* list, const ORANRecordList& removed) {
  RemovalCounts counts = countsOf(removed);
  const bool lookUp = anyMayBeMerged(files, list);
  HeldValues held;
  ORANRecordList joined;
  const auto join = [&](const ORANRecord& record) {
    if (lookUp) held.insert(record.attributes);
    if (!takenOut(counts, record.attributes)) joined.push_back(record);
  };
  for (const ORANRecord& record : stored) join(record);
  for (const ClaimedRecords& file : files) {
    if (file.mayBeMerged) continue;
    for (const ORANRecord& record : file.body.*list) join(record);
  }
  std::vector<const ORANRecord*> unheld;
  for (const ClaimedRecords& file : files) {
    if (!file.mayBeMerged) continue;
    unheld.clear();
    for (const ORANRecord& record : file.body.*list) {
      if (held.count(record.attributes) == 0) unheld.push_back(&record);
    }
    for (const ORANRecord* record : unheld) join(*record);
  }
  return joined;
}

}  // namespace

bool OrivoAgentInternal::Dropped::refuses(const plat::Value& record) {
  std::string why = refusalOf(record);
  if (why.empty()) return false;
  ++count;
  causes.insert(std::move(why));
  return true;
}

void OrivoAgentInternal::sayDropped(const Dropped& dropped, const std::string& whence) {
  if (dropped.count == 0) return;
  std::string causes;
  for (const std::string& cause : dropped.causes) causes += (causes.empty() ? "" : "; ") + cause;
  ORANSystemLog("Orivo: %zu record%s of %s %s left out, never to be sent: the JSON writer refuses %s (%s)",
                dropped.count, dropped.count == 1 ? "" : "s", whence.c_str(), dropped.count == 1 ? "is" : "are",
                dropped.count == 1 ? "it" : "them", causes.c_str());
}

ORANJobData OrivoAgentInternal::readJobFile(Dropped* dropped) {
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
  return recordsOf(read["body"], dropped);
}

bool OrivoAgentInternal::keepForEndedRun(const std::string& instance, plat::Value error, plat::Value terminate) {
  // That run's own file beside the job file: this process's, with its name.
  // A note of this very process (a test's) goes as one of no process's.
  std::string path = kept().ownPath();
  const std::string own = plat::processInstanceName();
  path.replace(path.rfind(own), own.size(), instance == own ? "0-0" : instance);
  plat::Value changes = plat::readPropertyList(path);
  if (!changes.isDictionary()) changes = plat::Value::Dictionary{};
  ORANJobData records = recordsOf(changes["body"]);
  // Filed again after a kill before the note went: they replace their
  // equals (an error's time is when it was filed).
  std::erase_if(records.errors, [&](const ORANRecord& held) { return held.attributes["context"] == error["context"]; });
  std::erase_if(records.terminates, [&](const ORANRecord& held) { return held.attributes == terminate; });
  records.errors.push_back({0, std::move(error)});
  records.terminates.push_back({0, std::move(terminate)});
  changes.set("body", records.body());
  std::string why;
  const std::string bytes = plat::propertyListBytes(changes, plat::PropertyListFormat::Binary, &why);
  if (bytes.empty() || !plat::writeFileAtomically(path, bytes, plat::WriteDurability::Unsynced, 0600, &why)) {
    ORANSystemLog("Orivo: the crash could not be kept: %s: %s", path.c_str(), why.c_str());
    return false;
  }
  return true;
}

plat::PendingChanges& OrivoAgentInternal::kept() { return plat::PendingChanges::of(jobFilePath(), "Orivo"); }

bool OrivoAgentInternal::changeJobFile(const std::function<bool(ORANJobData& stored)>& change,
                                       const std::function<void()>& done, std::chrono::milliseconds wait) {
  return changeJobFileAs(change, done, wait) == FileChange::Written;
}

OrivoAgentInternal::FileChange OrivoAgentInternal::changeJobFileAs(
    const std::function<bool(ORANJobData& stored)>& change, const std::function<void()>& done,
    std::chrono::milliseconds wait, Unmerged* unmerged) {
  std::unique_lock file(fileMutex_, std::defer_lock);
  if (wait.count() > 0) {
    file.lock();
  } else if (!file.try_lock()) {
    return FileChange::Held;
  }
  std::string reason;
  bool heldElsewhere = false;
  // A wait under way when the end begins gives up then, as one begun after
  // it does not wait at all.
  const std::optional<plat::FileLock> store =
      analytics::storeLockWithin(jobFileLockPath(), kept().waitFor(wait), gEndBegan, &reason, &heldElsewhere);
  kept().setHeldElsewhere(heldElsewhere);
  if (heldElsewhere) return FileChange::Held;
  // Records of runs that ended before they could write theirs join the
  // file first, in this hold, and their files go after the write (taken
  // under names of this run's first, so that a kill between the two never
  // merges them twice); then the removals of records collectors accepted
  // (theirs, and this run's kept ones), so that nothing is read for an
  // upload before them.
  const std::vector<plat::PendingChanges::Left> claimed = kept().claim();
  // A record no upload could carry is left out of the file as read, and of
  // the claimed files as joined, said once with the file it came from; the
  // file is written without it.
  Dropped droppedFromFile;
  ORANJobData stored = readJobFile(&droppedFromFile);
  bool rewrite = droppedFromFile.count > 0;
  sayDropped(droppedFromFile, "the job file " + jobFilePath());
  ORANJobData ownRemovals;
  {
    std::lock_guard lock(mutex_);
    ownRemovals = keptRemovals_;
  }
  ORANJobData removals;
  std::vector<ClaimedRecords> files;
  files.reserve(claimed.size());
  Dropped droppedFromClaimed;
  for (const plat::PendingChanges::Left& pending : claimed) {
    eachList(removals, recordsOf(pending.changes["removed"]), append);
    files.push_back({recordsOf(pending.changes["body"], &droppedFromClaimed), pending.mayBeMerged});
  }
  sayDropped(droppedFromClaimed, "the files of ended runs beside the job file " + jobFilePath());
  eachList(removals, ownRemovals, append);
  bool failed = false;  // the merge could not be written
  if (!claimed.empty() || !ownRemovals.empty()) {
    ORANJobData merged;
    for (ORANRecordList ORANJobData::* list : kLists) {
      merged.*list = joinedList(stored.*list, files, list, removals.*list);
    }
    const size_t gone = keepNewest(merged, kMaxStoredRecords);
    if (writeJobFile(merged)) {
      rewrite = false;
      sayGaveWay(gone);
      plat::PendingChanges::remove(claimed);
      stored = std::move(merged);
      std::lock_guard lock(mutex_);
      eachList(keptRemovals_, ownRemovals, removeEqual);
      if (keptRemovals_.empty() && !jobRunning_) uploadLock_.reset();
      if (keptData_) keepInstanceDataLocked();
    } else {
      // The file's records less what collectors accepted; the ended runs'
      // records stay in their files (this run's now, claimed).
      failed = true;
      eachList(stored, removals, removeEqual);
      if (unmerged != nullptr) {
        unmerged->files = claimed;
        for (size_t i = 0; i < claimed.size(); ++i) {
          if (!files[i].mayBeMerged) eachList(unmerged->records, files[i].body, append);
          eachList(unmerged->removals, recordsOf(claimed[i].changes["removed"]), append);
        }
        // What a file that may be merged already adds: what neither the
        // job file nor the files before it hold.
        for (ORANRecordList ORANJobData::* list : kLists) {
          if (!anyMayBeMerged(files, list)) continue;
          HeldValues held;
          for (const ORANRecord& record : stored.*list) held.insert(record.attributes);
          for (const ORANRecord& record : unmerged->records.*list) held.insert(record.attributes);
          for (const ClaimedRecords& claimedFile : files) {
            if (claimedFile.mayBeMerged) appendUnheld(unmerged->records.*list, claimedFile.body.*list, held);
          }
        }
      }
    }
  }
  if (store) store->changePoint();
  const bool changed = change(stored);
  if (changed || rewrite) {
    const size_t gone = keepNewest(stored, kMaxStoredRecords);
    if (writeJobFile(stored)) {
      sayGaveWay(gone);
      if (failed) {
        // The kept removals went in with the change.
        std::lock_guard lock(mutex_);
        eachList(keptRemovals_, ownRemovals, removeEqual);
        if (keptRemovals_.empty() && !jobRunning_) uploadLock_.reset();
      }
    } else if (changed) {
      return FileChange::NotWritten;
    }
    // A write only to leave out what no upload could carry that fails
    // leaves the file as it was: its records are left out of every read.
  }
  // A lock file that cannot be made or locked is no reason to lose records.
  if (!store) plat::sayWrittenWithoutLock("Orivo: " + reason);
  if (done) done();
  return FileChange::Written;
}

namespace {

// A record's time: its `ts`, else the local date and time every record
// carries (launch and terminate marks carry only those), else `before`. A
// `ts` that is not a finite number is the oldest time of all: such a
// record gives way first, and the order stays a strict one.
double recordTime(const plat::Value& attributes, double before) {
  const plat::Value* ts = attributes.find("ts");
  if (ts != nullptr && ts->isNumber()) {
    const double time = ts->realValue();
    return std::isfinite(time) ? time : -std::numeric_limits<double>::infinity();
  }
  const plat::Value* date = attributes.find("date");
  const plat::Value* time = attributes.find("time");
  if (date == nullptr || time == nullptr || !date->isString() || !time->isString()) return before;
  std::tm local{};
  const std::string text = date->stringValue() + " " + time->stringValue();
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &local);
  if (end == nullptr || *end != '\0') return before;
  local.tm_isdst = -1;
  const std::time_t at = std::mktime(&local);
  return at == std::time_t(-1) ? before : double(at);
}

}  // namespace

size_t OrivoAgentInternal::keepNewest(ORANJobData& data, size_t bound) {
  const size_t count = countOf(data);
  if (count <= bound) return 0;
  // Each record's time, list and place; the oldest `count - bound` go.
  struct Place {
    double time;
    int list;
    size_t index;
  };
  std::vector<Place> places;
  places.reserve(count);
  ORANRecordList* lists[] = {&data.launches, &data.terminates, &data.events, &data.errors, &data.ekv};
  for (int list = 0; list < 5; ++list) {
    double time = 0;
    for (size_t i = 0; i < lists[list]->size(); ++i) {
      time = recordTime((*lists[list])[i].attributes, time);
      places.push_back({time, list, i});
    }
  }
  const size_t excess = count - bound;
  const auto older = [](const Place& a, const Place& b) {
    return a.time != b.time ? a.time < b.time : a.list != b.list ? a.list < b.list : a.index < b.index;
  };
  std::nth_element(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(excess - 1), places.end(), older);
  std::vector<std::vector<bool>> gone(5);
  for (int list = 0; list < 5; ++list) gone[list].assign(lists[list]->size(), false);
  for (size_t i = 0; i < excess; ++i) gone[places[i].list][places[i].index] = true;
  for (int list = 0; list < 5; ++list) {
    ORANRecordList& records = *lists[list];
    size_t kept = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      if (gone[list][i]) continue;
      if (kept != i) records[kept] = std::move(records[i]);
      ++kept;
    }
    records.resize(kept);
  }
  return excess;
}

void OrivoAgentInternal::sayGaveWay(size_t count) {
  if (count == 0 || gaveWaySaid_) return;
  gaveWaySaid_ = true;
  ORANSystemLog("Orivo: the job file keeps at most %zu records: the oldest %zu gave way", kMaxStoredRecords, count);
}

bool OrivoAgentInternal::moveToJobFile(const ORANJobData& taken, std::chrono::milliseconds wait) {
  Unmerged unmerged;
  const FileChange outcome = changeJobFileAs(
      [&](ORANJobData& stored) {
        eachList(stored, taken, append);
        return true;
      },
      {}, wait, &unmerged);
  if (outcome != FileChange::Written) {
    // The records stay in memory for the next save, and in this process's
    // own file beside the job file, which the run's end or the next run
    // merges: another program holding the lock loses none of them.
    if (outcome == FileChange::Held) {
      keepInstanceData();
      return false;
    }
    // The write failed (a full disk): said as what it is, and the ended
    // runs' files this hold could not merge join this run's one file, so
    // that the files beside the job file stay one per live run, within the
    // bound as the job file is.
    std::lock_guard lock(mutex_);
    if (unmerged.files.empty()) {
      keepInstanceDataLocked(jobFileFailure_);
      return false;
    }
    ORANJobData joined;
    eachList(joined, unmerged.records, [this](ORANRecordList& to, const ORANRecordList& from) {
      for (const ORANRecord& record : from) to.push_back({nextSerial(), record.attributes});
    });
    eachList(joined, data_, append);
    const size_t gone = keepNewest(joined, kMaxStoredRecords);
    ORANJobData removals = keptRemovals_;
    eachList(removals, unmerged.removals, append);
    std::swap(removals, keptRemovals_);
    if (!kept().keep(keptValueLocked(joined), "a save of the run's analytics records", nullptr, jobFileFailure_)) {
      std::swap(removals, keptRemovals_);
      return false;
    }
    plat::PendingChanges::remove(unmerged.files);
    data_ = std::move(joined);
    keptData_ = true;
    addKeptWriterLocked();
    sayGaveWay(gone);
    return false;
  }
  std::lock_guard lock(mutex_);
  eachList(data_, taken, [this](ORANRecordList& list, const ORANRecordList& from) {
    for (const ORANRecord& record : from) movedToFile_.insert(record.serial);
    removeSent(list, from);
  });
  // Whatever was kept beside the file is in it now, or still in memory.
  if (data_.empty() && keptRemovals_.empty()) {
    kept().discard();
    keptData_ = false;
  } else if (keptData_) {
    keepInstanceDataLocked();
  }
  return true;
}

void OrivoAgentInternal::keepInstanceData(const std::string& cause) {
  std::lock_guard lock(mutex_);
  keepInstanceDataLocked(cause);
}

plat::Value OrivoAgentInternal::keptValueLocked(const ORANJobData& data) const {
  plat::Value changes = plat::Value::Dictionary{{"body", data.body()}};
  if (!keptRemovals_.empty()) changes.set("removed", keptRemovals_.body());
  return changes;
}

bool OrivoAgentInternal::keepInstanceDataLocked(const std::string& cause) {
  if (data_.empty() && keptRemovals_.empty()) {
    kept().discard();
    keptData_ = false;
    return true;
  }
  // The file beside the job file stays within the job file's bound.
  const size_t gone = keepNewest(data_, kMaxStoredRecords);
  if (!kept().keep(
          keptValueLocked(data_),
          data_.empty() ? "the removal of records a collector accepted" : "a save of the run's analytics records",
          nullptr, cause)) {
    return false;
  }
  if (gone > 0) sayGaveWay(gone);
  keptData_ = true;
  addKeptWriterLocked();
  return true;
}

void OrivoAgentInternal::addKeptWriterLocked() {
  if (writerAdded_) return;
  // The end of the run tries once more, within its bound for all stores.
  plat::addPendingWriter([](std::chrono::milliseconds bound) {
    OrivoAgentInternal* self = current();
    return self == nullptr || self->writeKeptRecords(bound);
  });
  writerAdded_ = true;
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
