/*
 * Gathers one task's received bytes, progress and download result, and turns the task's end into a
 * completion handler call followed by a notification. Data and progress callbacks fill the state
 * as the transfer runs. didFinishDownloadingToURL has to come before didCompleteWithError, which
 * reads the stored path or move error to choose the outcome. A failure is delivered straight away;
 * a success first goes through the response serializer on a shared concurrent queue.
 */
#include "networking/NKURLSessionManagerTaskDelegate.h"

#include "networking/NKHTTPResponseSerializer.h"
#include "networking/NKURLSessionManager.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Files.h"
#include "foundation/NotificationCenter.h"

plat::Value NKSessionTaskCompletion::userInfo() const {
  plat::Value::Dictionary info;
  if (responseSerializer) {
    // A serializer outside the NKHTTPResponseSerializer family has no class chain to ask, so it is
    // listed under the general interface name.
    auto* archivable = dynamic_cast<NKHTTPResponseSerializer*>(responseSerializer.get());
    info[NKSessionTaskCompletedResponseSerializerKey] =
        archivable ? archivable->archiveClassChain().front() : std::string("NKURLResponseSerialization");
  }
  if (assetPath) info[NKSessionTaskCompletedAssetPathKey] = *assetPath;
  if (responseData) info[NKSessionTaskCompletedResponseDataKey] = *responseData;
  if (error) info[NKSessionTaskCompletedErrorKey] = error->toValue();
  // An object that is not a plat::Value cannot go into the dictionary; observers still reach it
  // through the notification's objects.
  if (serializedResponse && serializedResponse->isValue()) {
    info[NKSessionTaskCompletedSerializedResponseKey] = serializedResponse->value();
  }
  return plat::Value(std::move(info));
}

NKURLSessionManagerTaskDelegate::NKURLSessionManagerTaskDelegate()
    : uploadProgress(std::make_shared<plat::Progress>(0)), downloadProgress(std::make_shared<plat::Progress>(0)) {}

// Never destroyed: a queue's end waits for its workers, and the end of a
// run must not wait for a reply (a picture, say) to decode.
plat::DispatchQueue& NKURLSessionManagerTaskDelegate::processingQueue() {
  static plat::DispatchQueue& queue =
      plat::DispatchQueue::createLasting("zelvo.networking.session.processing", plat::DispatchQueue::Kind::Concurrent);
  return queue;
}

plat::DispatchGroup& NKURLSessionManagerTaskDelegate::completionGroupShared() {
  // Deliberately never deleted, so blocks still running at exit keep a valid group.
  static plat::DispatchGroup* group = new plat::DispatchGroup();
  return *group;
}

void NKURLSessionManagerTaskDelegate::didSendBodyData(int64_t totalBytesSent, int64_t totalBytesExpectedToSend) {
  // Total before completed: a first report of 400 out of 1000 would otherwise show briefly as 400
  // of 0. Both counts are running totals, so they are set, not added.
  uploadProgress->setTotalUnitCount(totalBytesExpectedToSend);
  uploadProgress->setCompletedUnitCount(totalBytesSent);
}

void NKURLSessionManagerTaskDelegate::didReceiveData(const plat::Value::Data& data) {
  // No lock guards data_, so calls for one task must follow one another, in byte order.
  data_.insert(data_.end(), data.begin(), data.end());
}

void NKURLSessionManagerTaskDelegate::didWriteData(int64_t totalBytesWritten, int64_t totalBytesExpectedToWrite) {
  downloadProgress->setTotalUnitCount(totalBytesExpectedToWrite);
  downloadProgress->setCompletedUnitCount(totalBytesWritten);
}

void NKURLSessionManagerTaskDelegate::didResumeAtOffset(int64_t fileOffset, int64_t expectedTotalBytes) {
  // A download resumed at 600 of 1000 bytes shows 600 done at once instead of restarting from
  // zero.
  downloadProgress->setTotalUnitCount(expectedTotalBytes);
  downloadProgress->setCompletedUnitCount(fileOffset);
}

std::optional<plat::Error> NKURLSessionManagerTaskDelegate::moveDownload(plat::URLSessionTask& task,
                                                                         const std::string& from,
                                                                         const std::string& to) {
  // A failed move is reported twice: posted here, on the calling thread, and returned so the
  // caller can fail the task.
  std::optional<plat::Error> error = plat::moveItem(from, to);
  if (error) {
    plat::NotificationCenter::defaultCenter().post(NKSessionDownloadMoveFailedNotification, &task, error->userInfo());
  }
  return error;
}

void NKURLSessionManagerTaskDelegate::didFinishDownloadingToURL(plat::URLSession& session, plat::URLSessionTask& task,
                                                                const std::string& location) {
  downloadFileURL_.reset();
  std::optional<std::string> destination;
  if (downloadTaskDidFinishDownloading) destination = downloadTaskDidFinishDownloading(session, task, location);
  // Without a destination the task can still succeed; it then completes with data_ and no asset
  // path.
  if (!destination) return;
  if (std::optional<plat::Error> error = moveDownload(task, location, *destination)) {
    // Kept until didCompleteWithError, where it fails the task even if the load itself went well.
    moveError_ = std::move(error);
    return;
  }
  // Set only after the move succeeded, so a stored path means the file got there.
  downloadFileURL_ = std::move(destination);
}

void NKURLSessionManagerTaskDelegate::didCompleteWithError(const std::shared_ptr<plat::URLSessionTask>& task,
                                                           const std::optional<plat::Error>& error) {
  // The manager, the delegate, the task and the dictionary stay until the
  // notification is out.
  std::shared_ptr<NKURLSessionManager> strongManager = manager.lock();
  auto self = shared_from_this();
  auto completion = std::make_shared<NKSessionTaskCompletion>();
  completion->task = task;
  // Read once, so the serializer named in the notification is the one that decodes, even if the
  // manager's setting changes meanwhile.
  std::shared_ptr<NKURLResponseSerialization> serializer = strongManager ? strongManager->responseSerializer() : nullptr;
  completion->responseSerializer = serializer;
  if (downloadFileURL_) {
    completion->assetPath = downloadFileURL_;
  } else {
    // Not moved out, because the serializer still reads data_ later.
    completion->responseData = data_;
  }

  // Runs the handler where the manager says (read now), then posts.
  auto deliver = [self, task, completion, strongManager](NKResponseObject object, std::optional<plat::Error> failure) {
    std::shared_ptr<plat::DispatchQueue> queue = strongManager ? strongManager->completionQueue() : nullptr;
    std::shared_ptr<plat::DispatchGroup> group = strongManager ? strongManager->completionGroup() : nullptr;
    plat::DispatchGroup& chosenGroup = group ? *group : completionGroupShared();
    plat::DispatchQueue& chosenQueue = queue ? *queue : plat::DispatchQueue::main();
    // Capturing queue and group keeps the chosen ones alive until the block runs. The group covers
    // the handler but not the notification, which is queued separately after the handler returns.
    chosenGroup.async(chosenQueue, [self, task, completion, strongManager, queue, group, object = std::move(object),
                                    failure = std::move(failure)] {
      if (self->completionHandler) self->completionHandler(task->response(), object, failure);
      plat::DispatchQueue::main().async([task, completion] {
        plat::Notification notification;
        notification.name = NKSessionTaskCompletedNotification;
        notification.object = task.get();
        notification.userInfo = completion->userInfo();
        notification.objects = *completion;
        plat::NotificationCenter::defaultCenter().post(notification);
      });
    });
  };

  // A failed load, or a download whose file could not be put where it was
  // asked to go: nothing to decode.
  std::optional<plat::Error> failure = error ? error : moveError_;
  if (failure) {
    completion->error = failure;
    deliver(NKResponseObject(), failure);
    return;
  }
  processingQueue().async([self, task, completion, serializer, deliver = std::move(deliver)] {
    std::optional<plat::Error> serializerError;
    NKResponseObject object;
    if (serializer) {
      object = serializer->responseObjectForResponse(task->response(), self->data_, &serializerError);
    }
    // The path replaces the serializer's object but not its error, so a download with a rejected
    // response hands the handler both a path and an error.
    if (self->downloadFileURL_) object = NKResponseObject(plat::Value(*self->downloadFileURL_));
    // The record must be filled before deliver, which moves the object and error away.
    if (object) completion->serializedResponse = object;
    if (serializerError) completion->error = serializerError;
    deliver(std::move(object), std::move(serializerError));
  });
}
