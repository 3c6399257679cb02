#pragma once
// The front of a URL session: makes data, upload and download tasks, gives
// each a task delegate that gathers its data and progress and delivers its
// completion, answers server-trust challenges with a security policy, and
// offers every session call as an optional hook.
//
// The manager is its session's delegate, and the session holds it until it
// has become invalid: call invalidateSessionCancelingTasks() when done with
// a manager, or it lives as long as the process. Make one with create().
//
// Threads: every session call, and so every hook, runs on operationQueue(),
// which runs many at once; a hook may call the task lists. The registry of
// task delegates is guarded by one lock held only for the registry change
// itself: no hook or task delegate is called under it. Completion handlers
// run on the completion queue (the main one by default) inside the
// completion group; the resumed and suspended notifications are posted on
// the main queue. Setters may be called from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "networking/NKNetworkReachabilityManager.h"
#include "networking/NKSecurityPolicy.h"
#include "networking/NKURLResponseSerialization.h"
#include "networking/NKURLSessionManagerTaskDelegate.h"
#include "foundation/KeyedArchive.h"
#include "net/URLSession.h"

namespace plat {
class DispatchGroup;
class DispatchQueue;
class OperationQueue;
}  // namespace plat

inline constexpr const char* NKSessionManagerLockName = "zelvo.networking.session.manager.lock";

class NKURLSessionManager : public plat::URLSessionDelegate,
                            public plat::KeyedArchiver::Encodable,
                            public std::enable_shared_from_this<NKURLSessionManager> {
 public:
  using Task = std::shared_ptr<plat::URLSessionTask>;
  using CompletionHandler = NKURLSessionManagerTaskDelegate::CompletionHandler;
  // (temporary file, response) -> where the file goes; none keeps no file.
  using Destination =
      std::function<std::optional<std::string>(const std::string& location, const std::optional<plat::URLResponse>&)>;
  using Disposition = plat::URLSessionAuthChallengeDisposition;

  using SessionDidBecomeInvalid = std::function<void(plat::URLSession&, const std::optional<plat::Error>&)>;
  using SessionDidReceiveChallenge = std::function<Disposition(
      plat::URLSession&, const plat::URLAuthenticationChallenge&, std::optional<plat::URLCredential>* credential)>;
  using TaskWillPerformHTTPRedirection = std::function<std::optional<plat::URLRequest>(
      plat::URLSession&, plat::URLSessionTask&, const plat::URLResponse&, const plat::URLRequest&)>;
  using TaskDidReceiveChallenge =
      std::function<Disposition(plat::URLSession&, plat::URLSessionTask&, const plat::URLAuthenticationChallenge&,
                                std::optional<plat::URLCredential>* credential)>;
  using TaskNeedNewBodyStream =
      std::function<std::shared_ptr<plat::InputStream>(plat::URLSession&, plat::URLSessionTask&)>;
  using TaskDidSendBodyData = std::function<void(plat::URLSession&, plat::URLSessionTask&, int64_t, int64_t, int64_t)>;
  using TaskDidComplete =
      std::function<void(plat::URLSession&, plat::URLSessionTask&, const std::optional<plat::Error>&)>;
  using DataTaskDidReceiveResponse = std::function<plat::URLSessionResponseDisposition(
      plat::URLSession&, plat::URLSessionTask&, const plat::URLResponse&)>;
  using DataTaskDidBecomeDownloadTask =
      std::function<void(plat::URLSession&, plat::URLSessionTask&, plat::URLSessionTask&)>;
  using DataTaskDidReceiveData =
      std::function<void(plat::URLSession&, plat::URLSessionTask&, const plat::Value::Data&)>;
  using DataTaskWillCacheResponse = std::function<void(plat::URLSession&, plat::URLSessionTask&)>;
  using DidFinishEventsForBackgroundURLSession = std::function<void(plat::URLSession&)>;
  using DownloadTaskDidFinishDownloading = std::function<std::optional<std::string>(
      plat::URLSession&, plat::URLSessionTask&, const std::string& location)>;
  using DownloadTaskDidWriteData =
      std::function<void(plat::URLSession&, plat::URLSessionTask&, int64_t, int64_t, int64_t)>;
  using DownloadTaskDidResume = std::function<void(plat::URLSession&, plat::URLSessionTask&, int64_t, int64_t)>;

  // Without a configuration, the default one. The JSON response serializer,
  // the default security policy and the shared reachability manager.
  static std::shared_ptr<NKURLSessionManager> create(
      std::optional<plat::URLSessionConfiguration> configuration = std::nullopt);
  ~NKURLSessionManager() override;

  const std::shared_ptr<plat::URLSession>& session() const { return session_; }
  plat::OperationQueue& operationQueue() const { return *operationQueue_; }
  const plat::URLSessionConfiguration& sessionConfiguration() const { return configuration_; }

  std::shared_ptr<NKURLResponseSerialization> responseSerializer() const;
  void setResponseSerializer(std::shared_ptr<NKURLResponseSerialization> serializer);
  std::shared_ptr<NKSecurityPolicy> securityPolicy() const;
  void setSecurityPolicy(std::shared_ptr<NKSecurityPolicy> policy);
  NKNetworkReachabilityManager& reachabilityManager() const { return NKNetworkReachabilityManager::sharedManager(); }
  // Null: the main queue.
  std::shared_ptr<plat::DispatchQueue> completionQueue() const;
  void setCompletionQueue(std::shared_ptr<plat::DispatchQueue> queue);
  // Null: NKURLSessionManagerTaskDelegate::completionGroupShared().
  std::shared_ptr<plat::DispatchGroup> completionGroup() const;
  void setCompletionGroup(std::shared_ptr<plat::DispatchGroup> group);

  // Task factories: none starts its task. Null once the session is invalid.
  Task dataTaskWithRequest(plat::URLRequest request, CompletionHandler completionHandler);
  Task uploadTaskWithRequest(plat::URLRequest request, const std::string& fromFile,
                             std::shared_ptr<plat::Progress>* progress, CompletionHandler completionHandler);
  Task uploadTaskWithRequest(plat::URLRequest request, const plat::Value::Data& fromData,
                             std::shared_ptr<plat::Progress>* progress, CompletionHandler completionHandler);
  Task uploadTaskWithStreamedRequest(plat::URLRequest request, std::shared_ptr<plat::Progress>* progress,
                                     CompletionHandler completionHandler);
  Task downloadTaskWithRequest(plat::URLRequest request, std::shared_ptr<plat::Progress>* progress,
                               Destination destination, CompletionHandler completionHandler);
  Task downloadTaskWithResumeData(const plat::Value::Data& resumeData, std::shared_ptr<plat::Progress>* progress,
                                  Destination destination, CompletionHandler completionHandler);

  // Null for a task without a delegate.
  std::shared_ptr<plat::Progress> uploadProgressForTask(const plat::URLSessionTask& task) const;
  std::shared_ptr<plat::Progress> downloadProgressForTask(const plat::URLSessionTask& task) const;

  // The session's tasks not yet completed; each waits for the session's
  // answer, so not from the main thread while it must run the session.
  std::vector<Task> tasks() const;
  std::vector<Task> dataTasks() const;
  std::vector<Task> uploadTasks() const;
  std::vector<Task> downloadTasks() const;
  void invalidateSessionCancelingTasks(bool cancelPendingTasks);

  // The registry.
  std::shared_ptr<NKURLSessionManagerTaskDelegate> delegateForTask(const plat::URLSessionTask& task) const;
  void setDelegate(std::shared_ptr<NKURLSessionManagerTaskDelegate> delegate, const Task& task);
  void addDelegateForDataTask(const Task& task, CompletionHandler completionHandler);
  void addDelegateForUploadTask(const Task& task, std::shared_ptr<plat::Progress>* progress,
                                CompletionHandler completionHandler);
  void addDelegateForDownloadTask(const Task& task, std::shared_ptr<plat::Progress>* progress,
                                  Destination destination, CompletionHandler completionHandler);
  void removeDelegateForTask(plat::URLSessionTask& task);
  void removeAllDelegates();
  size_t registeredDelegateCount() const;

  // Hooks.
  void setSessionDidBecomeInvalidBlock(SessionDidBecomeInvalid block);
  void setSessionDidReceiveAuthenticationChallengeBlock(SessionDidReceiveChallenge block);
  void setTaskWillPerformHTTPRedirectionBlock(TaskWillPerformHTTPRedirection block);
  void setTaskDidReceiveAuthenticationChallengeBlock(TaskDidReceiveChallenge block);
  void setTaskNeedNewBodyStreamBlock(TaskNeedNewBodyStream block);
  void setTaskDidSendBodyDataBlock(TaskDidSendBodyData block);
  void setTaskDidCompleteBlock(TaskDidComplete block);
  void setDataTaskDidReceiveResponseBlock(DataTaskDidReceiveResponse block);
  void setDataTaskDidBecomeDownloadTaskBlock(DataTaskDidBecomeDownloadTask block);
  void setDataTaskDidReceiveDataBlock(DataTaskDidReceiveData block);
  // Nothing caches responses here, and no process is woken for a background
  // session's events: these two are kept and claimed, never called.
  void setDataTaskWillCacheResponseBlock(DataTaskWillCacheResponse block);
  void setDidFinishEventsForBackgroundURLSessionBlock(DidFinishEventsForBackgroundURLSession block);
  void setDownloadTaskDidFinishDownloadingBlock(DownloadTaskDidFinishDownloading block);
  void setDownloadTaskDidWriteDataBlock(DownloadTaskDidWriteData block);
  void setDownloadTaskDidResumeBlock(DownloadTaskDidResume block);

  std::string description() const;

  // A new manager with the same configuration and security policy (a copy
  // that lost its pinning would trust what this one refuses); serializers,
  // queues, group and hooks stay behind.
  std::shared_ptr<NKURLSessionManager> copy() const;
  // Archived: the configuration, when it can be archived.
  std::vector<std::string> archiveClassChain() const override { return {"NKURLSessionManager"}; }
  void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const override;
  // A new manager with the archived configuration (the default one when
  // none is stored); null when the entry is damaged or refused.
  static std::shared_ptr<NKURLSessionManager> decode(const plat::KeyedUnarchiver::ObjectDecoder& decoder);

  // The session's calls.
  bool respondsToCallback(OptionalCallback callback) const override;
  void didBecomeInvalid(plat::URLSession&, const std::optional<plat::Error>&) override;
  plat::URLSessionChallengeAnswer didReceiveChallenge(plat::URLSession&,
                                                      const plat::URLAuthenticationChallenge&) override;
  std::optional<plat::URLRequest> willPerformHTTPRedirection(plat::URLSession&, plat::URLSessionTask&,
                                                             const plat::URLResponse&,
                                                             const plat::URLRequest& proposed) override;
  plat::URLSessionChallengeAnswer taskDidReceiveChallenge(plat::URLSession&, plat::URLSessionTask&,
                                                          const plat::URLAuthenticationChallenge&) override;
  std::shared_ptr<plat::InputStream> needNewBodyStream(plat::URLSession&, plat::URLSessionTask&) override;
  void didSendBodyData(plat::URLSession&, plat::URLSessionTask&, int64_t bytesSent, int64_t totalBytesSent,
                       int64_t totalBytesExpectedToSend) override;
  void didCompleteWithError(plat::URLSession&, plat::URLSessionTask&, const std::optional<plat::Error>&) override;
  plat::URLSessionResponseDisposition didReceiveResponse(plat::URLSession&, plat::URLSessionTask&,
                                                         const plat::URLResponse&) override;
  void didBecomeDownloadTask(plat::URLSession&, plat::URLSessionTask& dataTask,
                             plat::URLSessionTask& downloadTask) override;
  void didReceiveData(plat::URLSession&, plat::URLSessionTask&, const plat::Value::Data&) override;
  void didFinishEventsForBackgroundSession(plat::URLSession&) override;
  void didFinishDownloadingToURL(plat::URLSession&, plat::URLSessionTask&, const std::string& location) override;
  void didWriteData(plat::URLSession&, plat::URLSessionTask&, int64_t bytesWritten, int64_t totalBytesWritten,
                    int64_t totalBytesExpectedToWrite) override;
  void didResumeAtOffset(plat::URLSession&, plat::URLSessionTask&, int64_t fileOffset,
                         int64_t expectedTotalBytes) override;

 protected:
  explicit NKURLSessionManager(std::optional<plat::URLSessionConfiguration> configuration);
  // Makes the session with this manager as its delegate and adopts the
  // tasks it already has; every factory calls it once, after construction.
  void startSession();
  // The task lists as one of "tasks", "dataTasks", "uploadTasks", "downloadTasks".
  std::vector<Task> tasksForKeyPath(const std::string& keyPath) const;

 private:
  struct Entry {
    std::shared_ptr<NKURLSessionManagerTaskDelegate> delegate;
    Task task;
    uint64_t observer = 0;
  };
  struct Hooks;
  std::shared_ptr<NKURLSessionManagerTaskDelegate> makeDelegate(CompletionHandler completionHandler);
  void taskStateChanged(plat::URLSessionTask& task);
  Hooks hooks() const;

  const plat::URLSessionConfiguration configuration_;
  std::shared_ptr<plat::OperationQueue> operationQueue_;
  std::shared_ptr<plat::URLSession> session_;

  mutable std::mutex settingsMutex_;
  std::shared_ptr<NKURLResponseSerialization> responseSerializer_;  // guarded by settingsMutex_
  std::shared_ptr<NKSecurityPolicy> securityPolicy_;                // guarded by settingsMutex_
  std::shared_ptr<plat::DispatchQueue> completionQueue_;            // guarded by settingsMutex_
  std::shared_ptr<plat::DispatchGroup> completionGroup_;            // guarded by settingsMutex_
  std::unique_ptr<Hooks> hooks_;                                    // guarded by settingsMutex_

  // The registry's lock (NKSessionManagerLockName).
  mutable std::mutex lock_;
  std::map<uint64_t, Entry> delegates_;  // guarded by lock_
};
