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
// The job file is shared by every program on the home and has two locks:
// the file lock of this process (fileMutex_), taken only on the client's
// queues, and the home's store lock (an flock on a lock file beside it),
// taken under the file lock for one read and one write of the file and
// never across a network wait. Whoever needs the mutex too takes both file
// locks first; no one waits for them while holding the mutex.
//
// Records the job file holds are the file's: a launch mark does not copy
// them into memory. A save moves this run's own records into the file as
// it is then (and out of memory), so no other run's records are undone.
// One upload of stored records runs at a time per home (the upload lock,
// taken without waiting and held until its answer); it carries the file's
// records beside the run's own, and a run that finds the upload lock held
// sends only its own. After an accepted upload, exactly one stored record
// equal by value to each record it carried from the file (or moved there
// while it was under way) leaves the file as it is then, and its own leave
// memory by serial number. When another program keeps the file's lock as
// the answer comes, that removal waits in this process's pending file and
// is applied by the next hold before anything is read for an upload; the
// upload lock stays this run's until then (or until the run ends).
//
// The file keeps at most kMaxStoredRecords records, the newest: a save
// that would pass the bound lets the oldest give way, said once per run.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "analytics/orivo/ORANJob.h"
#include "foundation/PendingChanges.h"
#include "foundation/Value.h"

namespace plat {
class Error;
class FileLock;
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
  // Records of each list that one upload carries from the job file.
  static constexpr size_t kMaxRecordsPerList = 20000;
  // The most records the job file keeps, and a pending file beside it: a
  // save that would pass it lets the oldest records (by their time) give
  // way, said once per run with their count. Records no collector takes
  // are not kept for ever, and a start reads the file, and a save rewrites
  // it, in a small share of a start.
  static constexpr size_t kMaxStoredRecords = 1000;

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

  // After an accepted upload of `sent` (the job's records: the file's with
  // serial number 0, this run's with their own): the dates in the user
  // defaults, those records out of the instance data and out of the job
  // file.
  void markJobDone(const ORANJobData& sent);
  // The worker's end, whatever the outcome: the job emptied, not running,
  // the upload lock given back.
  void finishJob();

  void clearJobData();
  void clearInstanceData();
  void clearInstanceAndJobData();
  void removeInstanceDataInJobData();

  // The job dictionary of the instance data without header; null when
  // there is nothing recorded.
  plat::Value toDictionary(bool withHeader) const;

  static std::string jobFilePath();
  // The home's store lock of the job file, and the upload lock.
  static std::string jobFileLockPath();
  static std::string uploadLockPath();
  // How long a change waits for the store lock: past that, the records a
  // save could not move stay in memory and in a file of this process's
  // own beside the job file (plat::PendingChanges), and later changes of
  // the run wait no more until the lock is had again.
  static constexpr std::chrono::milliseconds kStoreLockWait{1000};
  // From the run's end on (the will-terminate move), a change of the job
  // file waits for no other program's hold of its lock: what it could not
  // write waits in this process's pending file at once (the end's writer
  // tries again within its bound), so that no lock wait spends the end's
  // wait for the first client's answers.
  static void endBegins();
  // Moves the instance data into the job file beside what it holds.
  bool jobToFile();
  // The same for a process that is ending by an uncaught exception: only
  // when no lock is held by another thread or program.
  bool jobToFileUnlessBusy();
  // One change of the job file under both file locks: the file as it is
  // now (its records with serial number 0; a damaged file is deleted with a
  // line), with the records of runs that ended before they could write
  // theirs merged into it first, and the removals kept for it (this run's
  // and theirs) applied, goes to `change`, which answers whether it
  // changed it; a changed one is written (deleted when empty) within
  // kMaxStoredRecords; then `done` runs, still in the same hold. When that
  // merge cannot be written (a full disk), `change` still gets the file's
  // records, less the kept removals, and the ended runs' files stay. False
  // when another program kept the lock past the wait or a write failed; a
  // lock that cannot be had at all (a lock file that cannot be made, no
  // flock) is done without.
  bool changeJobFile(const std::function<bool(ORANJobData& stored)>& change,
                     const std::function<void()>& done = {},
                     std::chrono::milliseconds wait = kStoreLockWait);
  // Records left out where they would reach a job because the JSON writer
  // refuses them (a number that is not finite, a date, data that is not
  // one of the library's decimals): no upload could ever carry one, and
  // one job that held it would fail whole, every time. How many, and why.
  struct Dropped {
    size_t count = 0;
    std::set<std::string> causes;
    // Whether the writer refuses `record`; counted when it does.
    bool refuses(const plat::Value& record);
  };
  // Lets the oldest records of `data` (by their "ts"; one without takes
  // the time of the record before it in its list, one that is not a finite
  // number is the oldest of all) give way until at most `bound` are left;
  // how many went.
  static size_t keepNewest(ORANJobData& data, size_t bound);
  // A crash note's records (its error and terminate), as the pending file
  // beside the job file of the process `instance` that crashed (with what
  // that process kept there), which the next hold merges; an error equal
  // in its context, or a terminate equal, that the file holds already is
  // replaced. The file lock held. False, said, when it cannot be written.
  bool keepForEndedRun(const std::string& instance, plat::Value error, plat::Value terminate);
  // At a launch mark: errors of another version (as "ORAppVersion" says)
  // leave the job file; the records it holds stay there.
  void fillJobDataFromFile();

  // Saves the instance data to the job file on the save queue, taking what
  // it wrote out of memory after when `clean`; the caller does not wait.
  static void saveJobAndClean(bool clean);
  void internalSaveJobToFileAndClean(bool clean);
  // Waits until every save asked for so far is written.
  void waitForSaves();
  static void loadJobFromFileAndInstance();
  // Forgets which of its records this process moved to the job file, as a
  // new process would (tests only).
  void forgetJobFileForTesting();
  // The steps of the job file's work a test may hold: the hook runs on the
  // client's queue just before the file is read or written, holding the
  // file lock and not the mutex; the step waits until it returns.
  enum class JobFileStep { Read, Write };
  void setJobFileHookForTesting(std::function<void(JobFileStep)> hook);

 private:
  uint64_t nextSerial() { return serial_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // How a change of the job file went: written (or nothing to write), not
  // had because another program keeps the lock, or a write that failed
  // (jobFileFailure_ says why). `unmerged`: the ended runs' files the hold
  // could not write into the job file (claimed, this run's now), their
  // records (less those a file that may be merged already adds to the
  // file's), and their kept removals.
  enum class FileChange { Written, Held, NotWritten };
  struct Unmerged {
    std::vector<plat::PendingChanges::Left> files;
    ORANJobData records;
    ORANJobData removals;
  };
  FileChange changeJobFileAs(const std::function<bool(ORANJobData& stored)>& change, const std::function<void()>& done,
                             std::chrono::milliseconds wait, Unmerged* unmerged = nullptr);
  // Says once per run how many records gave way to the bound (file lock
  // held).
  void sayGaveWay(size_t count);
  // The job file's records as it is now; a damaged file is deleted. Those
  // the JSON writer refuses are left out and counted in `dropped`.
  ORANJobData readJobFile(Dropped* dropped);
  // One line for records left out because the JSON writer refuses them:
  // how many, why, and where they were (`whence`); none for none.
  static void sayDropped(const Dropped& dropped, const std::string& whence);
  // The file locks held, the mutex not.
  bool writeJobFile(const ORANJobData& data);
  // On the send queue: the job of this run's records, and the file's when
  // the upload lock is had, then its upload.
  void fillAndCommitJob();
  // Moves `taken` (records of the instance data) into the job file; the
  // file lock held.
  bool moveToJobFile(const ORANJobData& taken, std::chrono::milliseconds wait);
  // Writes the instance data whole, with the kept removals, to this
  // process's pending file (mutex held for the Locked one); `cause`: why
  // the job file was not written, empty for another program's lock.
  void keepInstanceData(const std::string& cause = {});
  bool keepInstanceDataLocked(const std::string& cause = {});
  // The pending file's contents for `data` and the kept removals.
  plat::Value keptValueLocked(const ORANJobData& data) const;
  // Registers the end's writer of the pending file, once (mutex held).
  void addKeptWriterLocked();
  // The run's end: moves what was kept into the job file within `bound`;
  // true when nothing is kept any more.
  bool writeKeptRecords(std::chrono::milliseconds bound);
  plat::PendingChanges& kept();
  // jobToFile, waiting for the locks or (not `wait`) only when all are free.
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
  // Serial numbers of this run's records that a save moved to the job file
  // (an upload under way may carry them from memory).
  std::unordered_set<uint64_t> movedToFile_;
  // Why the last change of the job file failed, empty once one succeeds: a
  // home that refuses every write, or a lock held too long, is said once.
  std::string jobFileFailure_;
  // Whether this run said that records gave way to the bound.
  bool gaveWaySaid_ = false;
  // Whether this process's pending file beside the job file holds records,
  // and whether the end's writer is registered (under mutex_).
  bool keptData_ = false;
  bool writerAdded_ = false;
  // Records an accepted upload carried from the job file whose removal
  // another program's lock (or a failed write) kept back: kept in this
  // process's pending file ("removed") and applied by the next hold of the
  // job file, this run's or the next run's, before anything is read for an
  // upload. Guarded by mutex_.
  ORANJobData keptRemovals_;
  // The upload lock while this run uploads the file's records, and while
  // it keeps a removal back (no other run uploads those records
  // meanwhile); guarded by mutex_.
  std::unique_ptr<plat::FileLock> uploadLock_;

  std::mutex hookMutex_;
  std::function<void(JobFileStep)> jobFileHook_;  // guarded by hookMutex_

  std::unique_ptr<plat::SynchronousRequestGroup> requests_;
  std::unique_ptr<plat::OperationQueue> saveQueue_;
  std::unique_ptr<plat::OperationQueue> sendQueue_;
  std::unique_ptr<plat::OperationQueue> creatQueue_;
};
