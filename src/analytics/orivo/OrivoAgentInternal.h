#pragma once
// The client's records and the road they take: the instance data (records
// not yet accepted by the server), the job made from it, the job file that
// keeps it across an inactive period or a process end, and the two queues
// of width 1 on which launch marks (creation queue) and uploads (send
// queue) run.
//
// Threads: records come from the main thread, launch marks from the
// creation queue, uploads from the send queue and saves from the save
// queue. One mutex (mutex()) guards the instance data, the job and the
// client's flags; the facade's own state takes it too. It is recursive
// because a record's dictionary asks the facade for its session id. The
// main thread takes it for every record, so it is held only to copy,
// merge or swap lists in memory, never while the job file is read or
// written.
//
// The job file has a lock of its own (the file lock), taken only on the
// client's queues: it orders every read and write of the file and guards
// what the client knows the file holds. Whoever needs both takes the file
// lock first; no one waits for the file lock while holding the mutex.
//
// Records are removed only after an upload that carried them was accepted,
// and then exactly those records (by serial number), from memory and from
// the job file alike, whatever the policy. The job file is never deleted on
// reading: records read from it keep their serial numbers in memory, so the
// file holds them until an upload that carried them is accepted (a run that
// is killed first leaves them for the next). A file read at a launch mark
// is not written back unless something in it changed. A save copies the
// data under the mutex, writes the job file without it, then (when asked)
// takes exactly the records it wrote out of memory: a record given while
// the file is written stays in memory for the next save. A launch mark
// waits for every save asked for before it, so it never reads a file that
// is about to change. The client knows which records the file holds: a save
// adds to them instead of replacing them (so two terminate marks without a
// launch between lose nothing), and an accepted upload takes only its own
// records out of the file.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/orivo/ORANJob.h"
#include "foundation/Value.h"

namespace plat {
class Error;
class OperationQueue;
class SynchronousRequestGroup;
class URLRequest;
}
class ORANEkv;
class ORANEvent;

class OrivoAgentInternal {
 public:
  // Largest job file read back; a larger one is damaged and deleted.
  static constexpr size_t kMaxJobFileBytes = 8 * 1024 * 1024;
  // Records taken per list from a job file.
  static constexpr size_t kMaxRecordsPerList = 20000;

  // Publishes itself for the class functions; the facade makes the one
  // instance, tests make their own.
  OrivoAgentInternal();
  ~OrivoAgentInternal();  // waits for its queues
  OrivoAgentInternal(const OrivoAgentInternal&) = delete;
  OrivoAgentInternal& operator=(const OrivoAgentInternal&) = delete;
  static OrivoAgentInternal* current();

  std::recursive_mutex& mutex() { return mutex_; }
  plat::OperationQueue& creatQueue() { return *creatQueue_; }
  plat::OperationQueue& sendQueue() { return *sendQueue_; }

  // The two hosts' bases ("http://host[:port]"); "/app_logs" and the other
  // paths are appended. Both are ours and go nowhere until set to a real service.
  static void setLogHosts(std::string primary, std::string alternative);
  static std::vector<std::string> logURLs() { return serviceURLs("/app_logs"); }
  // The primary and the alternative endpoint of a path (online
  // configuration and update checks use the same two hosts); the primary
  // alone when both name the same host.
  static std::vector<std::string> serviceURLs(const std::string& path);

  // Every request of the client (uploads, online configuration, update
  // checks) waits at most this long without progress, and this long in all
  // however steadily a reply trickles in; a test may set them smaller.
  static constexpr double kRequestStallSeconds = 20;
  static constexpr double kRequestDeadlineSeconds = 30;
  static void setRequestDeadline(double seconds);
  static double requestDeadline();
  // Loads one of the client's requests on the calling queue (see
  // plat::sendSynchronousRequest) under those limits, as one of requests().
  std::optional<std::string> send(plat::URLRequest request, plat::Error* error, uint64_t ceiling);
  // The client's requests in progress, which the program's end abandons
  // when it will not wait for them (OrivoAgent::abandonQueuedWork).
  plat::SynchronousRequestGroup& requests() { return *requests_; }

  // Records (their dictionaries), each with a new serial number.
  void addLaunch(plat::Value record);
  void addTerminate(plat::Value record);
  void addEvent(plat::Value record);
  void addError(plat::Value record);
  // A key-value record of the session's list in the key-value session map.
  void addEkvRecord(const std::string& sessionId, plat::Value record);
  bool hasCurrentEkv() const;

  // The open timed events, newest first, by key.
  std::map<std::string, std::vector<std::shared_ptr<ORANEvent>>>& eventBeginTimes() { return eventBeginTimes_; }
  std::map<std::string, std::vector<std::shared_ptr<ORANEkv>>>& ekvBeginTimes() { return ekvBeginTimes_; }

  double lastLaunchTime() const;
  void setLastLaunchTime(double seconds);
  std::string lastSessionId() const;
  void setLastSessionId(std::string id);

  // A copy of the instance data, with the key-value session map as it
  // would be sent.
  ORANJobData instanceData() const;
  const ORANJob& job() const { return job_; }

  bool jobRunning() const;
  void setJobRunning(bool running);

  // Fills a job from the instance data and queues its upload, unless a job
  // is running or there is nothing to send. The header is the facade's.
  void beginPerformJob();
  void fillJobDataFromInstance();  // mutex held
  // Builds the header and the form text and queues the worker.
  void commitJob(const ORANJob& job);
  static plat::Value header();

  // After an accepted upload of `sent` (the job's records, which the
  // instance may have cleared meanwhile): the dates in the user defaults,
  // those records out of the instance data and out of the job file.
  void markJobDone(const ORANJobData& sent);
  // After a refused or failed one: under job policy 2 the job's records
  // leave memory once the job file holding them is written.
  void markJobFailed(const ORANJobData& sent);
  // The worker's end, whatever the outcome: the job emptied, not running.
  void finishJob();

  void clearJobData();
  void clearInstanceData();
  void clearInstanceAndJobData();
  void removeInstanceDataInJobData();

  // The job dictionary of the instance data without header; null when
  // there is nothing recorded.
  plat::Value toDictionary(bool withHeader) const;

  static std::string jobFilePath();
  // Writes the instance data to the job file beside what it holds
  // (nothing when there is no data, or when the file holds it all already).
  bool jobToFile();
  // The same for a process that is ending by an uncaught exception: only
  // when neither lock is held by another thread.
  bool jobToFileUnlessBusy();
  // Adds a crashed run's error and terminate records to the job file.
  bool keepCrashRecords(plat::Value error, plat::Value terminate);
  // The job file's dictionary; an empty one when it is missing, too large
  // or not a property list.
  static plat::Value readJobFile();
  // Merges the job file's records into the instance data (errors only as
  // "ORAppVersion" allows); the file keeps them. Only dictionaries count
  // as records; anything else in the file is skipped.
  void fillJobDataFromFile();

  // Saves the instance data to the job file on the save queue, taking what
  // it wrote out of memory after when `clean`; the caller does not wait.
  static void saveJobAndClean(bool clean);
  void internalSaveJobToFileAndClean(bool clean);
  // Waits until every save asked for so far is written.
  void waitForSaves();
  static void loadJobFromFileAndInstance();
  // Forgets what the job file holds, as a new process would (tests only).
  void forgetJobFileForTesting();
  // The steps of the job file's work a test may hold: the hook runs on the
  // client's queue just before the file is read or written, holding the
  // file lock and not the mutex; the step waits until it returns.
  enum class JobFileStep { Read, Write };
  void setJobFileHookForTesting(std::function<void(JobFileStep)> hook);

 private:
  uint64_t nextSerial() { return serial_.fetch_add(1, std::memory_order_relaxed) + 1; }
  void appendFromFile(ORANRecordList& list, const plat::Value& array);
  // The records of a job file's body, each with a new serial number.
  ORANJobData recordsOf(const plat::Value& body, bool withErrors);
  // The file lock held, the mutex not.
  bool writeJobFile(const ORANJobData& data);
  void knowJobFile();  // reads the file into onDisk_ once
  // Writes `taken` (records of the instance data) beside what the file
  // holds, unless the file holds them all already.
  bool addToJobFile(const ORANJobData& taken);
  // jobToFile, waiting for the locks or (not `wait`) only when both are free.
  bool instanceDataToFile(bool wait);
  // The instance data to write to the job file, the open sessions'
  // key-value records made a record first (mutex held).
  ORANJobData dataForFile();
  void runJobFileHook(JobFileStep step);
  void flushEkvSession();  // mutex held

  mutable std::recursive_mutex mutex_;
  std::condition_variable_any savesDone_;
  int pendingSaves_ = 0;  // guarded by mutex_

  std::atomic<uint64_t> serial_{0};

  // Guarded by mutex_.
  ORANJobData data_;
  std::map<std::string, plat::Value::Array> ekvSession_;  // session id -> key-value records
  std::map<std::string, std::vector<std::shared_ptr<ORANEvent>>> eventBeginTimes_;
  std::map<std::string, std::vector<std::shared_ptr<ORANEkv>>> ekvBeginTimes_;
  double lastLaunchTime_ = 0;
  std::string lastSessionId_;
  ORANJob job_;
  bool jobRunning_ = false;

  // The file lock, and what it guards. Recursive so that a process ending
  // by an exception thrown while it was held may still try it.
  std::recursive_mutex fileMutex_;
  // What the job file holds; known once it was read or written here.
  ORANJobData onDisk_;
  bool diskKnown_ = false;
  // Why the last write of the job file failed, empty once one succeeds: a
  // home that refuses every write is said once, not at each.
  std::string jobFileFailure_;

  std::mutex hookMutex_;
  std::function<void(JobFileStep)> jobFileHook_;  // guarded by hookMutex_

  std::unique_ptr<plat::SynchronousRequestGroup> requests_;
  std::unique_ptr<plat::OperationQueue> saveQueue_;
  std::unique_ptr<plat::OperationQueue> sendQueue_;
  std::unique_ptr<plat::OperationQueue> creatQueue_;
};
