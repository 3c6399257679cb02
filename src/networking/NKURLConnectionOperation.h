#pragma once
// Runs one URL request as a concurrent operation. Every operation's
// connection lives on one shared network thread ("NKNetworking"), which
// delivers all connection callbacks; the body goes into an output stream
// (memory unless one is set); progress and notifications go to the main
// queue; the completion block runs on the completion queue inside the
// completion group.
//
// Threads: start, cancel, pause, resume and the setters may be called from
// any thread; the connection callbacks, the challenge and redirect blocks
// run on the network thread. The recursive lock guards the state and the
// paths that change it, so subclasses may take it inside them.
//
// States: ready → executing → finished; pause moves ready or executing to
// paused (cancelling the connection and counting as a finish for
// observers), resume moves paused to ready and starts a new connection for
// the current request. A cancelled operation finishes with
// NSURLErrorDomain -999 and the request's URL.
//
// Operations are made with std::make_shared: they hand themselves to the
// network thread and hold themselves while their connection loads.
//
// Archiving pauses the operation first (so an HTTP operation's request
// carries its "Range" and "If-Range"), then writes the request, the state
// (paused and executing as ready), the response, the error, the body so
// far and the byte count. A decoded operation is ready, with no connection;
// a paused one's body is already in its output stream, so that resuming it
// ends with the whole body. A copy is a new ready operation for the same
// request (see copy()).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "networking/NKSecurityPolicy.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Error.h"
#include "foundation/KeyedArchive.h"
#include "foundation/Operation.h"
#include "foundation/OutputStream.h"
#include "foundation/Value.h"
#include "net/URLConnection.h"
#include "net/URLLoadingThread.h"
#include "net/URLRequest.h"
#include "net/URLResponse.h"

enum NKOperationState : int64_t {
  NKOperationStatePaused = -1,
  NKOperationStateReady = 1,
  NKOperationStateExecuting = 2,
  NKOperationStateFinished = 3,
};

// The observed key of a state ("isPaused", "isReady", "isExecuting",
// "isFinished"; "state" for any other value).
const char* NKOperationStateKeyPath(int64_t state);
bool NKOperationStateTransitionAllowed(int64_t from, int64_t to, bool isCancelled);

// Posted on the main queue with the operation as object and, in `objects`,
// a std::shared_ptr<NKURLConnectionOperation> to it.
inline constexpr const char* NKOperationStartedNotification = "zelvo.networking.operation.start";
inline constexpr const char* NKOperationFinishedNotification = "zelvo.networking.operation.finish";

class NKURLConnectionOperation : public plat::Operation,
                                 public plat::URLConnectionDelegate,
                                 public plat::KeyedArchiver::Encodable {
 public:
  using BatchProgressBlock = std::function<void(size_t finished, size_t total)>;
  using BatchCompletionBlock = std::function<void(const std::vector<std::shared_ptr<NKURLConnectionOperation>>&)>;

  using ProgressBlock = std::function<void(int64_t now, int64_t total, int64_t expected)>;
  using ChallengeBlock = std::function<void(plat::URLConnection&, plat::URLAuthenticationChallenge&)>;
  using RedirectBlock = std::function<std::optional<plat::URLRequest>(
      plat::URLConnection&, const plat::URLRequest& proposed, const plat::URLResponse& redirectResponse)>;

  explicit NKURLConnectionOperation(plat::URLRequest request);
  ~NKURLConnectionOperation() override;

  // The shared network thread, started on the first call.
  static plat::URLLoadingThread& networkRequestThread();
  // The group of completion blocks of operations that name none.
  static plat::DispatchGroup& completionGroupShared();

  // The operations, then one more that depends on all of them: as each
  // operation completes (its own completion work first queued), the
  // progress block gets the number finished so far on that operation's
  // completion queue; once every operation's completion work, success and
  // failure blocks included, has run, the completion block gets the
  // operations on the main queue. An empty list gives one operation that
  // calls the completion block with nothing. Either block may be empty.
  // Add the result to a queue. Each operation's completion group becomes
  // the batch's.
  static std::vector<std::shared_ptr<plat::Operation>> batchOfRequestOperations(
      const std::vector<std::shared_ptr<NKURLConnectionOperation>>& operations, BatchProgressBlock progress,
      BatchCompletionBlock completion);

  // A new ready operation of the same class for the current request. A
  // plain operation's copy takes the progress, challenge and redirect
  // blocks, the completion queue and group, and the security policy; see
  // NKHTTPRequestOperation for an HTTP one's. Never the credential, the
  // user info, the output stream, the completion block or any result.
  virtual std::shared_ptr<NKURLConnectionOperation> copy() const;

  // Pauses the operation, then writes it (see above).
  std::vector<std::string> archiveClassChain() const override { return {"NKURLConnectionOperation"}; }
  void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const override;
  // A ready operation of the archived class; null when the class is no
  // operation or an entry is damaged or, under secure coding, of a class
  // not allowed. Name archiveClasses() when decoding the object itself.
  static std::shared_ptr<NKURLConnectionOperation> decode(const plat::KeyedUnarchiver::ObjectDecoder& decoder);
  static std::vector<std::string> archiveClasses() { return {"NKURLConnectionOperation"}; }

  void start() override;
  void cancel() override;
  virtual void pause();
  void resume();

  bool isReady() const override;
  bool isExecuting() const override { return state() == NKOperationStateExecuting; }
  bool isFinished() const override { return state() == NKOperationStateFinished; }
  bool isPaused() const { return state() == NKOperationStatePaused; }
  bool isConcurrent() const override { return true; }
  NKOperationState state() const { return static_cast<NKOperationState>(state_.load(std::memory_order_acquire)); }

  // Runs on the completion queue inside the completion group once the
  // operation finished, then is cleared.
  void setCompletionBlock(std::function<void()> block) override;

  // Background time never runs out here, so the handler is never called.
  void setShouldExecuteAsBackgroundTaskWithExpirationHandler(std::function<void()> handler);

  plat::URLRequest request() const;
  void setRequest(plat::URLRequest request);
  std::optional<plat::URLResponse> response() const;
  // The transport or cancellation error.
  virtual std::optional<plat::Error> error() const;

  // A memory stream is made on first read when none is set. Setting another
  // stream closes the current one.
  std::shared_ptr<plat::OutputStream> outputStream();
  void setOutputStream(std::shared_ptr<plat::OutputStream> stream);

  // The most body bytes a reply may bring (kDefaultReplyCeiling, 8 MB,
  // unless set): one that announces or sends more fails the operation with
  // kURLErrorDataLengthExceedsMaximum before the bytes past it are stored.
  // Copies take it. Set it before start.
  uint64_t maximumResponseLength() const;
  void setMaximumResponseLength(uint64_t bytes);

  // The body, when it went to a memory stream; set at the end of loading.
  std::optional<plat::Value::Data> responseData() const;
  void setResponseData(std::optional<plat::Value::Data> data);
  // The body as text, decoded with responseStringEncoding() on first read.
  std::optional<std::string> responseString();
  // The response's character set when known, else UTF-8; empty without a response.
  std::string responseStringEncoding();

  bool shouldUseCredentialStorage() const { return shouldUseCredentialStorage_; }
  void setShouldUseCredentialStorage(bool on) { shouldUseCredentialStorage_ = on; }
  std::optional<plat::URLCredential> credential() const;
  void setCredential(std::optional<plat::URLCredential> credential);
  std::shared_ptr<NKSecurityPolicy> securityPolicy() const;
  void setSecurityPolicy(std::shared_ptr<NKSecurityPolicy> policy);
  // Null: the main queue.
  std::shared_ptr<plat::DispatchQueue> completionQueue() const;
  void setCompletionQueue(std::shared_ptr<plat::DispatchQueue> queue);
  // Null: completionGroupShared().
  std::shared_ptr<plat::DispatchGroup> completionGroup() const;
  void setCompletionGroup(std::shared_ptr<plat::DispatchGroup> group);
  plat::Value userInfo() const;
  void setUserInfo(plat::Value info);

  // Changed on the main queue only.
  int64_t totalBytesRead() const { return totalBytesRead_.load(std::memory_order_acquire); }

  void setUploadProgressBlock(ProgressBlock block);
  void setDownloadProgressBlock(ProgressBlock block);
  // Copies of the blocks set (empty for none), so that a caller may chain.
  ProgressBlock uploadProgressBlock() const;
  ProgressBlock downloadProgressBlock() const;
  void setWillSendRequestForAuthenticationChallengeBlock(ChallengeBlock block);
  // Answers each redirect in place of following the proposed request. A
  // redirect from https to plain http is followed only when the block
  // returns a request for it; without a block it fails the load (-1022).
  // To another origin the request never carries the Authorization, Cookie
  // or Proxy-Authorization it had; see plat::URLConnection.
  void setRedirectResponseBlock(RedirectBlock block);

  std::string description();

  // Connection callbacks, on the network thread.
  std::optional<plat::URLRequest> willSendRequest(plat::URLConnection& connection, const plat::URLRequest& proposed,
                                                  const plat::URLResponse& redirectResponse) override;
  // Only a redirect block's answer takes an https request on to plain http.
  bool shouldFollowInsecureRedirect(plat::URLConnection& connection, const plat::URLRequest& chosen) override;
  void willSendRequestForAuthenticationChallenge(plat::URLConnection& connection,
                                                 plat::URLAuthenticationChallenge& challenge) override;
  void didReceiveResponse(plat::URLConnection& connection, const plat::URLResponse& response) override;
  void didReceiveData(plat::URLConnection& connection, const uint8_t* bytes, size_t length) override;
  void didSendBodyData(plat::URLConnection& connection, int64_t written, int64_t totalWritten,
                       int64_t totalExpected) override;
  void didFinishLoading(plat::URLConnection& connection) override;
  void didFailWithError(plat::URLConnection& connection, const plat::Error& error) override;

 protected:
  // Reads the archived fields into a new operation made for the archived
  // request; false for a damaged or refused entry.
  virtual bool initWithCoder(const plat::KeyedUnarchiver::ObjectDecoder& decoder);
  // What every copy takes: the queue, the group, the security policy and
  // the ceiling.
  void copySettingsTo(NKURLConnectionOperation& copy) const;
  std::recursive_mutex& lock() const { return lock_; }
  void setState(NKOperationState state);
  void finish();
  // Cancels the connection and fails the load with `error` (network thread).
  void failLoading(plat::URLConnection& connection, const plat::Error& error);
  // True once a pause gave up the running connection, until the next starts.
  bool isAbandoned() const;

 private:
  void performOnNetworkThread(void (NKURLConnectionOperation::*method)());
  void operationDidStart();
  void operationDidPause();
  void cancelConnection();
  void closeOutputStream();

  mutable std::recursive_mutex lock_;
  std::atomic<int64_t> state_{NKOperationStateReady};
  std::atomic<int64_t> totalBytesRead_{0};
  std::atomic<bool> shouldUseCredentialStorage_{true};

  // Guarded by lock_.
  plat::URLRequest request_;
  std::optional<plat::URLResponse> response_;
  std::optional<plat::Error> error_;
  std::shared_ptr<plat::OutputStream> outputStream_;
  std::optional<plat::Value::Data> responseData_;
  std::optional<std::string> responseString_;
  std::string responseStringEncoding_;
  std::optional<plat::URLCredential> credential_;
  std::shared_ptr<NKSecurityPolicy> securityPolicy_;
  std::shared_ptr<plat::DispatchQueue> completionQueue_;
  std::shared_ptr<plat::DispatchGroup> completionGroup_;
  plat::Value userInfo_;
  ProgressBlock uploadProgress_;
  ProgressBlock downloadProgress_;
  ChallengeBlock authenticationChallenge_;
  RedirectBlock redirectResponse_;
  std::function<void()> backgroundExpirationHandler_;
  uint64_t maximumResponseLength_ = plat::kDefaultReplyCeiling;
  // Set by pause: the running connection is given up, and what it still
  // reports before the network thread cancels it is ignored. Cleared when
  // a connection starts and when a cancellation ends the load.
  bool abandoned_ = false;

  // Network thread only: the connection, and the operation's hold on itself
  // while the connection may still call it.
  std::unique_ptr<plat::URLConnection> connection_;
  std::shared_ptr<NKURLConnectionOperation> selfWhileLoading_;
  bool redirectAnsweredByBlock_ = false;  // the last redirect's answer came from the block
};
