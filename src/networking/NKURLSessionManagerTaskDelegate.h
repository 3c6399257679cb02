#pragma once
// The companion of one session task: gathers a data task's body, keeps the
// upload and download progress, moves a finished download to its
// destination and, at completion, decodes the reply with the manager's
// response serializer, calls the completion handler on the manager's
// completion queue inside its completion group, then posts
// NKSessionTaskCompletedNotification on the main queue.
//
// Only the manager calls it, on its session's delegate queue, one call of a
// task after another. A download whose move fails completes with the
// move's error and no file: a caller is never told of a file that is not
// there. A download without a destination is not moved and reports none.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "networking/NKURLResponseSerialization.h"
#include "foundation/Error.h"
#include "foundation/Progress.h"
#include "foundation/Value.h"
#include "net/URLSession.h"

namespace plat {
class DispatchGroup;
class DispatchQueue;
}  // namespace plat

class NKURLSessionManager;

inline constexpr const char* NKSessionTaskResumedNotification = "zelvo.networking.session.task.resume";
inline constexpr const char* NKSessionTaskSuspendedNotification = "zelvo.networking.session.task.suspend";
inline constexpr const char* NKSessionTaskCompletedNotification = "zelvo.networking.session.task.complete";
inline constexpr const char* NKSessionInvalidatedNotification = "zelvo.networking.session.invalidate";
inline constexpr const char* NKSessionDownloadMoveFailedNotification = "zelvo.networking.session.download.move-fail";

// Keys of the completion dictionary (the completed notification's user info).
inline constexpr const char* NKSessionTaskCompletedResponseSerializerKey =
    "zelvo.networking.session.task.complete.serializer";
inline constexpr const char* NKSessionTaskCompletedResponseDataKey = "zelvo.networking.session.task.complete.data";
inline constexpr const char* NKSessionTaskCompletedSerializedResponseKey =
    "zelvo.networking.session.task.complete.serialized";
inline constexpr const char* NKSessionTaskCompletedErrorKey = "zelvo.networking.session.task.complete.error";
inline constexpr const char* NKSessionTaskCompletedAssetPathKey = "zelvo.networking.session.task.complete.asset";

// How a task ended. The completed notification carries it whole in its
// `objects` and, as far as a Value holds it, in its user info under the
// keys above: the serializer by class name, the data as bytes, the asset
// path as a string, the error as Error::toValue() and a decoded object when
// it is a value. The resumed and suspended notifications carry the task
// (a std::shared_ptr<plat::URLSessionTask>) in their `objects`.
struct NKSessionTaskCompletion {
  std::shared_ptr<plat::URLSessionTask> task;  // the task that ended
  std::shared_ptr<NKURLResponseSerialization> responseSerializer;
  std::optional<std::string> assetPath;
  std::optional<plat::Value::Data> responseData;
  std::optional<plat::Error> error;
  std::optional<NKResponseObject> serializedResponse;

  plat::Value userInfo() const;
};

class NKURLSessionManagerTaskDelegate : public std::enable_shared_from_this<NKURLSessionManagerTaskDelegate> {
 public:
  using CompletionHandler = std::function<void(const std::optional<plat::URLResponse>& response,
                                               const NKResponseObject& responseObject,
                                               const std::optional<plat::Error>& error)>;
  // (session, download task, temporary file) -> where to move it, or none.
  using FinishDownloading = std::function<std::optional<std::string>(plat::URLSession&, plat::URLSessionTask&,
                                                                     const std::string& location)>;

  NKURLSessionManagerTaskDelegate();

  std::weak_ptr<NKURLSessionManager> manager;
  std::shared_ptr<plat::Progress> uploadProgress;
  std::shared_ptr<plat::Progress> downloadProgress;
  FinishDownloading downloadTaskDidFinishDownloading;
  CompletionHandler completionHandler;

  const plat::Value::Data& mutableData() const { return data_; }
  const std::optional<std::string>& downloadFileURL() const { return downloadFileURL_; }
  // A failed move of this task's file (by the delegate or the manager-wide
  // hook); the completion reports it as the task's error.
  void setDownloadMoveError(plat::Error error) { moveError_ = std::move(error); }

  void didSendBodyData(int64_t totalBytesSent, int64_t totalBytesExpectedToSend);
  void didReceiveData(const plat::Value::Data& data);
  void didWriteData(int64_t totalBytesWritten, int64_t totalBytesExpectedToWrite);
  void didResumeAtOffset(int64_t fileOffset, int64_t expectedTotalBytes);
  void didFinishDownloadingToURL(plat::URLSession& session, plat::URLSessionTask& task, const std::string& location);
  void didCompleteWithError(const std::shared_ptr<plat::URLSessionTask>& task,
                            const std::optional<plat::Error>& error);

  // Where every task's reply is decoded (concurrent), and the group that
  // tracks completion handlers of managers that name none.
  static plat::DispatchQueue& processingQueue();
  static plat::DispatchGroup& completionGroupShared();

  // Posts the move failure (synchronously) and gives the error, or nullopt
  // when the file moved.
  static std::optional<plat::Error> moveDownload(plat::URLSessionTask& task, const std::string& from,
                                                 const std::string& to);

 private:
  plat::Value::Data data_;
  std::optional<std::string> downloadFileURL_;
  std::optional<plat::Error> moveError_;
};
