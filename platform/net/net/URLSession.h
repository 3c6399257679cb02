#pragma once
// URL sessions: tasks that load data, upload a body (from a file, bytes or
// a stream) or download into a temporary file, with every event reported to
// one session delegate on a delegate queue.
//
// A session owns a loading thread of its own (URLLoadingThread, where the
// tasks' URLConnections run). Its delegate calls run as operations of the
// delegate queue, which runs several at once: calls for different tasks may
// overlap, but those of one task come one after another, in order, and its
// completion comes last. A call that needs an answer (a challenge, a
// redirect, a response, a new body stream) holds that task's load until the
// delegate returns; nothing else waits for the delegate.
//
// The session holds its delegate until it has become invalid: after
// finishTasksAndInvalidate or invalidateAndCancel, once every task has
// completed, the delegate hears didBecomeInvalid and is let go (on a
// worker of the process-wide queue, never on the delegate queue). A session
// that is never invalidated keeps its delegate, and so whatever owns the
// session, for the life of the process.
//
// Tasks are made suspended and start at resume(). A download writes to
// "<tmp>/download-XXXXXX.tmp" under the application home; the file is
// removed once didFinishDownloadingToURL returns (the delegate moves it
// away if it wants it). A download that fails after receiving part of a
// reply that names a validator (ETag or Last-Modified) keeps its file and
// puts resume data of this session's own format in its error, under
// kURLSessionDownloadTaskResumeData; downloadTaskWithResumeData asks for the
// rest with "Range" and "If-Range". Resume data is read as hostile input:
// it may name only a download file of this kind in that directory.
//
// Server-trust challenges go to the session-level challenge call, HTTP
// logins to the task-level one. Four optional calls are made only while the
// delegate claims them through respondsToCallback; without the claim the
// session does what it does by default (follows the redirect, allows the
// response). There is no response cache and no relaunch for background
// events here, so those two claims change nothing.
//
// Threads: every member is safe from any thread. Destroy a session outside
// its delegate queue and its loading thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Error.h"
#include "foundation/InputStream.h"
#include "foundation/Value.h"
#include "net/URLAuthenticationChallenge.h"
#include "net/URLRequest.h"
#include "net/URLResponse.h"
#include "net/URLSessionConfiguration.h"

namespace plat {

class OperationQueue;
class URLSession;

inline constexpr int64_t kURLSessionTransferSizeUnknown = -1;
// The error user-info key of a failed download's resume data (Data).
inline constexpr const char* kURLSessionDownloadTaskResumeData = "NSURLSessionDownloadTaskResumeData";

enum class URLSessionAuthChallengeDisposition {
  UseCredential = 0,
  PerformDefaultHandling = 1,
  CancelAuthenticationChallenge = 2,
  RejectProtectionSpace = 3,
};

struct URLSessionChallengeAnswer {
  URLSessionAuthChallengeDisposition disposition = URLSessionAuthChallengeDisposition::PerformDefaultHandling;
  std::optional<URLCredential> credential;
};

enum class URLSessionResponseDisposition { Cancel = 0, Allow = 1, BecomeDownload = 2 };

class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
 public:
  enum class State { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };
  enum class Kind { Data, Upload, Download };
  // Called on the thread that changed the state, with no lock held.
  using StateObserver = std::function<void(URLSessionTask& task)>;

  ~URLSessionTask();
  URLSessionTask(const URLSessionTask&) = delete;
  URLSessionTask& operator=(const URLSessionTask&) = delete;

  uint64_t taskIdentifier() const { return identifier_; }
  Kind kind() const { return kind_; }
  // Absent for a download made from resume data that could not be read.
  const std::optional<URLRequest>& originalRequest() const { return original_; }
  std::optional<URLRequest> currentRequest() const;
  std::optional<URLResponse> response() const;
  State state() const;
  std::optional<Error> error() const;

  // The body's length: -1 for a stream, 0 without a body.
  int64_t countOfBytesExpectedToSend() const;
  int64_t countOfBytesSent() const;
  int64_t countOfBytesReceived() const;
  // -1 until a response names a length.
  int64_t countOfBytesExpectedToReceive() const;

  void resume();
  void suspend();
  void cancel();
  // A download only: cancels it and hands the resume data (nullopt when
  // none can be made) to the block on the delegate queue before the
  // completion.
  void cancelByProducingResumeData(std::function<void(std::optional<Value::Data>)> block);

  uint64_t addStateObserver(StateObserver observer);
  void removeStateObserver(uint64_t id);

 private:
  friend class URLSession;
  URLSessionTask(std::weak_ptr<URLSession> session, uint64_t identifier, Kind kind, std::optional<URLRequest> request);
  // False when the state was already `state` or is final.
  bool setState(State state);

  const std::weak_ptr<URLSession> session_;
  const uint64_t identifier_;
  const Kind kind_;
  const std::optional<URLRequest> original_;

  mutable std::mutex mutex_;
  State state_ = State::Suspended;
  std::optional<URLRequest> current_;
  std::optional<URLResponse> response_;
  std::optional<Error> error_;
  int64_t expectedToSend_ = 0;
  int64_t sent_ = 0;
  int64_t received_ = 0;
  int64_t expectedToReceive_ = -1;
  bool started_ = false;
  uint64_t nextObserver_ = 1;
  // Where an upload's body comes from, and where a download goes on from
  // (set at creation, read on the loading thread).
  std::optional<std::string> uploadFile_;
  std::optional<Value::Data> uploadData_;
  struct Resume;
  std::shared_ptr<const Resume> resume_;
  bool resumeDataDamaged_ = false;
  std::map<uint64_t, StateObserver> observers_;
};

class URLSessionDelegate {
 public:
  enum class OptionalCallback {
    WillPerformHTTPRedirection,
    DidReceiveResponse,
    WillCacheResponse,
    DidFinishEventsForBackgroundSession,
  };

  virtual ~URLSessionDelegate() = default;
  // Whether the session makes one of the four optional calls.
  virtual bool respondsToCallback(OptionalCallback) const { return false; }

  virtual void didBecomeInvalid(URLSession&, const std::optional<Error>&) {}
  // A server's certificate chain. The default answer lets the system's
  // anchors decide.
  virtual URLSessionChallengeAnswer didReceiveChallenge(URLSession&, const URLAuthenticationChallenge&) {
    return {};
  }
  virtual void didFinishEventsForBackgroundSession(URLSession&) {}

  // Nullopt takes the redirect response as the task's answer.
  virtual std::optional<URLRequest> willPerformHTTPRedirection(URLSession&, URLSessionTask&, const URLResponse&,
                                                               const URLRequest& proposed) {
    return proposed;
  }
  // An HTTP login (a 401 asking for Basic).
  virtual URLSessionChallengeAnswer taskDidReceiveChallenge(URLSession&, URLSessionTask&,
                                                            const URLAuthenticationChallenge&) {
    return {};
  }
  // The body again, for a redirect that keeps it (307, 308); none sends the
  // request without one.
  virtual std::shared_ptr<InputStream> needNewBodyStream(URLSession&, URLSessionTask&) { return nullptr; }
  virtual void didSendBodyData(URLSession&, URLSessionTask&, int64_t /*bytesSent*/, int64_t /*totalBytesSent*/,
                               int64_t /*totalBytesExpectedToSend*/) {}
  virtual void didCompleteWithError(URLSession&, URLSessionTask&, const std::optional<Error>&) {}

  virtual URLSessionResponseDisposition didReceiveResponse(URLSession&, URLSessionTask&, const URLResponse&) {
    return URLSessionResponseDisposition::Allow;
  }
  // The data task's load goes on as the download task, which completes in
  // its place (the data task completes without a call).
  virtual void didBecomeDownloadTask(URLSession&, URLSessionTask& /*dataTask*/, URLSessionTask& /*downloadTask*/) {}
  virtual void didReceiveData(URLSession&, URLSessionTask&, const Value::Data&) {}

  // `location` is the temporary file, removed after the call.
  virtual void didFinishDownloadingToURL(URLSession&, URLSessionTask&, const std::string& /*location*/) {}
  virtual void didWriteData(URLSession&, URLSessionTask&, int64_t /*bytesWritten*/, int64_t /*totalBytesWritten*/,
                            int64_t /*totalBytesExpectedToWrite*/) {}
  virtual void didResumeAtOffset(URLSession&, URLSessionTask&, int64_t /*fileOffset*/,
                                 int64_t /*expectedTotalBytes*/) {}
};

class URLSession : public std::enable_shared_from_this<URLSession> {
 public:
  using Task = std::shared_ptr<URLSessionTask>;
  using TaskLists = std::function<void(std::vector<Task> data, std::vector<Task> upload, std::vector<Task> download)>;

  // A null delegate queue gets one of the session's own.
  static std::shared_ptr<URLSession> sessionWithConfiguration(URLSessionConfiguration configuration,
                                                              std::shared_ptr<URLSessionDelegate> delegate,
                                                              std::shared_ptr<OperationQueue> delegateQueue);
  ~URLSession();
  URLSession(const URLSession&) = delete;
  URLSession& operator=(const URLSession&) = delete;

  const URLSessionConfiguration& configuration() const { return configuration_; }
  const std::shared_ptr<OperationQueue>& delegateQueue() const { return delegateQueue_; }
  // Null once the session has become invalid.
  std::shared_ptr<URLSessionDelegate> delegate() const;

  // Each answers a new suspended task; null once the session is invalidated.
  Task dataTaskWithRequest(URLRequest request);
  Task uploadTaskWithRequest(URLRequest request, const std::string& fromFile);
  Task uploadTaskWithRequest(URLRequest request, const Value::Data& fromData);
  // The request's body stream is the body (its length unknown to the task).
  Task uploadTaskWithStreamedRequest(URLRequest request);
  Task downloadTaskWithRequest(URLRequest request);
  // Resume data that cannot be used gives a task that fails when resumed.
  Task downloadTaskWithResumeData(const Value::Data& resumeData);

  // The tasks not yet completed, by kind, handed to the block on the
  // delegate queue.
  void getTasksWithCompletionHandler(TaskLists block);
  void finishTasksAndInvalidate();
  void invalidateAndCancel();

  // The request and download file that resume data describes; nullopt when
  // the bytes are no resume data of ours (for the fuzz target and tests).
  struct ResumeData {
    URLRequest request;
    std::string fileName;
    int64_t offset = 0;
    std::string validator;
  };
  static std::optional<ResumeData> decodeResumeData(const Value::Data& bytes);
  static Value::Data encodeResumeData(const ResumeData& data);

  // Internal records (defined in URLSession.cpp).
  struct Core;

 private:
  URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
             std::shared_ptr<OperationQueue> delegateQueue);
  Task makeTask(URLSessionTask::Kind kind, std::optional<URLRequest> request, int64_t expectedToSend);
  friend class URLSessionTask;
  void resumeTask(const Task& task);
  void suspendTask(const Task& task);
  void cancelTask(const Task& task, std::function<void(std::optional<Value::Data>)> resumeDataBlock);

  const URLSessionConfiguration configuration_;
  const std::shared_ptr<OperationQueue> delegateQueue_;
  std::unique_ptr<Core> core_;
};

}  // namespace plat
