#pragma once
// The client's uploader: every finished report is stored as a block file
// and recorded in the index, then posted to the report server; a 2xx reply
// deletes the block (and may bring cookies), anything else leaves it for a
// later try: after a success, when the network comes back, at the next
// start. Stored blocks are posted by one program of a home at a time: the
// sender holds the send lock (a lock file beside the index, taken without
// waiting) from its first post until none of its uploads runs, and a sender
// that finds it held posts nothing, leaving its blocks to the holder or the
// next try. At most 9 uploads run; at most 50 blocks are kept per data key, and
// blocks of another key (another API key or agent version) are deleted at
// the start.
//
// Threads: made, fed and completed on the client's serial queue; the HTTP
// tasks run on the main run loop and hand their outcome back to the queue.
// So a program that ends soon after a report was handed over lets the main
// run loop turn (finishUploads) until the answers are applied: one it quits
// before has its block sent again by a later run, though the server has it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analytics/zephra/ZephraDataSenderBase.h"
#include "analytics/zephra/ZephraDataSenderIndex.h"
#include "analytics/zephra/ZephraHttpAsyncTask.h"

namespace plat {
class FileLock;
}

class ZephraDataSender final : public ZephraDataSenderBase,
                               public ZephraHttpAsyncTaskDelegate,
                               public std::enable_shared_from_this<ZephraDataSender> {
 public:
  using Data = plat::Value::Data;

  // Makes the one sender when there is none (on the client's queue): the
  // index is read, foreign blocks go, and what waits is sent.
  static void setupInstanceWithQueue(const std::shared_ptr<plat::DispatchQueue>& queue);
  static std::shared_ptr<ZephraDataSender> instance();
  static void cleanup();
  // "Data_<hash>_136": the hash of ZephraImpl's API key (its unsigned
  // 32-bit value) and the agent version.
  static std::string dataKey();

  explicit ZephraDataSender(std::weak_ptr<plat::DispatchQueue> queue);
  ~ZephraDataSender() override;

  // False when the report could not be stored (the index's lock not had).
  bool sendSessionsData(const Data& data);
  // The new block's identifier; empty when it could not be stored.
  std::string storeData(const Data& data);
  void removeStoredDataWithIdentifier(const std::string& identifier);
  bool everSentReportSuccessfully() const;
  void sendData(const Data& data, const std::string& identifier);

  // Main thread: each hands its work to the client's queue.
  void requestDidFail(ZephraHttpAsyncTask& task, const ZephraHTTPResponse& response) override;
  void requestDidCancel(ZephraHttpAsyncTask& task, const ZephraHTTPResponse& response) override;
  void requestSuccessful(ZephraHttpAsyncTask& task, const ZephraHTTPResponse& response) override;

  void requestSuccessComplete(ZephraHttpAsyncTask& task, const ZephraHTTPResponse& response);
  // Reads the server's reply: an empty body clears the cookies; a cookie
  // chunk (type 286) stores its cookies and saves the maps. Throws
  // ZephraException "Malformed data" for a field outside the body; cookies
  // read before it stay in memory.
  static void parseResponse(const ZephraHTTPResponse& response);
  // The cookie section; the position after the last cookie read.
  static int32_t parseCookies(const Data& section);

  void retransmitNotSentBlocks() override;
  void didCompleteAllTasks() override;
  void networkBecameReachable() override;

  const ZephraDataSenderIndex& dataIndex() const { return dataIndex_; }

  // Main thread, at the end of a run: runs the blocks posted to the main run
  // loop (uploads start there and their answers arrive there) until every
  // upload the sender started or queued has failed or had its answer
  // applied on the client's queue, or until `until`, or until the wait is
  // given up; true when none is left. One still unanswered then stays
  // listed and goes again later. Past `until` nothing more is started.
  static bool finishUploads(std::chrono::steady_clock::time_point until);
  // Any thread, for the rest of the process: finishUploads waits no more
  // (once asked to stop, the program waits for no collector).
  static void abandonFinishingUploads();

 private:
  // Ends a finishUploads wait when its last holder lets go of it.
  struct SettledNotice;

  // On the queue: the notice goes once none of the uploads runs (at once
  // when none does).
  void whenIdle(std::shared_ptr<SettledNotice> notice);
  void setup();
  // Takes the send lock without waiting unless held already; whether held.
  bool holdSendLock();
  // Runs the work on the client's queue with this sender, while it lives.
  void onQueue(std::function<void(ZephraDataSender&)> work);

  ZephraDataSenderIndex dataIndex_;
  std::unique_ptr<plat::FileLock> sendLock_;
  std::vector<std::shared_ptr<SettledNotice>> idleNotices_;  // the queue's alone
};
