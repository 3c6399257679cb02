/*
 * Takes an HTTP exchange from its response to a decoded object and hands that to a success or
 * failure block. The completion block moves the work to the shared processing queue, where error()
 * and responseObject() settle the outcome, and from there to the completion queue. The serializer,
 * the decoded object and its error are guarded by the base class's lock(), and replacing the
 * serializer drops the other two. pause() leaves a "Range" header on the request, which
 * didReceiveResponse() later reads to tell a resumed transfer from a fresh one.
 */
#include "networking/NKHTTPRequestOperation.h"

#include <cerrno>

NKHTTPRequestOperation::NKHTTPRequestOperation(plat::URLRequest request)
    : NKURLConnectionOperation(std::move(request)), responseSerializer_(NKHTTPResponseSerializer::serializer()) {}

// Never destroyed: a queue's end waits for its workers, and the end of a
// run must not wait for a reply (a picture, say) to decode.
plat::DispatchQueue& NKHTTPRequestOperation::processingQueue() {
  static plat::DispatchQueue& queue =
      plat::DispatchQueue::createLasting("zelvo.nk.process", plat::DispatchQueue::Kind::Concurrent);
  return queue;
}

plat::DispatchGroup& NKHTTPRequestOperation::completionGroupHTTP() {
  // Allocated once and not deleted, so the destruction of statics at exit cannot take the group
  // from blocks still using it.
  static plat::DispatchGroup* group = new plat::DispatchGroup();
  return *group;
}

std::shared_ptr<NKHTTPResponseSerializer> NKHTTPRequestOperation::responseSerializer() const {
  std::lock_guard guard(lock());
  return responseSerializer_;
}

void NKHTTPRequestOperation::setResponseSerializer(std::shared_ptr<NKHTTPResponseSerializer> serializer) {
  std::lock_guard guard(lock());
  responseSerializer_ = std::move(serializer);
  // Both go with the old serializer: an error left behind would keep error() set, and
  // responseObject() would then refuse to decode.
  responseObject_ = NKResponseObject();
  responseSerializationError_.reset();
}

NKResponseObject NKHTTPRequestOperation::responseObject() {
  std::lock_guard guard(lock());
  // error() takes lock() again on this thread, so the lock has to be recursive. An empty result is
  // not final: the next read decodes again, unless the first try stored an error, which then stops
  // it here.
  if (!responseObject_ && isFinished() && !error() && responseSerializer_) {
    std::optional<plat::Error> serializationError;
    responseObject_ = responseSerializer_->responseObjectForResponse(response(), responseData(), &serializationError);
    if (serializationError) responseSerializationError_ = std::move(serializationError);
  }
  return responseObject_;
}

std::optional<plat::Error> NKHTTPRequestOperation::responseSerializationError() const {
  std::lock_guard guard(lock());
  return responseSerializationError_;
}

std::optional<plat::Error> NKHTTPRequestOperation::error() const {
  std::lock_guard guard(lock());
  if (responseSerializationError_) return responseSerializationError_;
  return NKURLConnectionOperation::error();
}

void NKHTTPRequestOperation::setCompletionBlockWithSuccess(SuccessBlock success, FailureBlock failure) {
  // The block holds the operation until it ran and was cleared.
  auto self = std::static_pointer_cast<NKHTTPRequestOperation>(shared_from_this());
  setCompletionBlock([self, success = std::move(success), failure = std::move(failure)] {
    // The group is read once and captured, so enter() and leave() hit the same one even if the
    // property changes. Entering before the hop to the processing queue keeps a waiter from
    // finding the group empty while the body is still being decoded.
    std::shared_ptr<plat::DispatchGroup> ownGroup = self->completionGroup();
    if (ownGroup) ownGroup->enter();
    processingQueue().async([self, success, failure, ownGroup] {
      std::shared_ptr<plat::DispatchQueue> ownQueue = self->completionQueue();
      plat::DispatchQueue& queue = ownQueue ? *ownQueue : plat::DispatchQueue::main();
      plat::DispatchGroup& group = ownGroup ? *ownGroup : completionGroupHTTP();
      auto fail = [&](const plat::Error& error) {
        // The group and the queue are used through plain references; the captured ownQueue and
        // ownGroup keep both objects alive until the block has run.
        if (failure) group.async(queue, [self, failure, error, ownQueue, ownGroup] { failure(*self, error); });
      };
      if (auto error = self->error()) {
        fail(*error);
      } else {
        NKResponseObject object = self->responseObject();
        // responseObject() reports a failed decode through the stored error alone, hence the
        // second look at error().
        if (auto decodeError = self->error()) {
          fail(*decodeError);
        } else if (success) {
          group.async(queue, [self, success, object, ownQueue, ownGroup] { success(*self, object); });
        }
      }
      // Comes after the outcome block was added to the group, so the count does not touch zero in
      // between.
      if (ownGroup) ownGroup->leave();
    });
  });
}

void NKHTTPRequestOperation::pause() {
  // Under the lock, so that no chunk is stored between measuring the body
  // and the pause itself.
  std::lock_guard guard(lock());
  std::shared_ptr<plat::OutputStream> stream = outputStream();
  plat::Value offset = stream->propertyForKey(plat::kStreamFileCurrentOffsetKey);
  // A file stream tells its offset as an integer; otherwise the size of the bytes held in memory
  // counts. With 500 bytes stored the header becomes "bytes=500-", which starts at the first byte
  // not yet held, as offsets count from 0.
  const uint64_t stored = offset.isInteger()
                              ? static_cast<uint64_t>(offset.integerValue())
                              : stream->propertyForKey(plat::kStreamDataWrittenToMemoryStreamKey).size();
  plat::URLRequest next = request();
  if (auto current = response(); current && current->isHTTP()) {
    if (auto tag = current->allHeaderFields().value("ETag")) next.setValue(*tag, "If-Range");
  }
  next.setValue("bytes=" + std::to_string(stored) + "-", "Range");
  setRequest(std::move(next));
  NKURLConnectionOperation::pause();
}

void NKHTTPRequestOperation::didReceiveResponse(plat::URLConnection& connection, const plat::URLResponse& response) {
  NKURLConnectionOperation::didReceiveResponse(connection, response);
  if (isAbandoned()) return;
  // A range request answered with the whole entity (it changed, or the
  // server ignores ranges): keep only the new body.
  if (response.statusCode() == 200 && request().valueForHTTPHeaderField("Range")) {
    if (!outputStream()->rewind()) {
      failLoading(connection,
                  plat::Error(plat::kPOSIXErrorDomain, ESPIPE,
                              plat::Value::Dictionary{{plat::kErrorDescriptionKey,
                                                       "The server sent the whole body again and the output "
                                                       "stream cannot start over"}}));
    }
  }
}

std::shared_ptr<NKURLConnectionOperation> NKHTTPRequestOperation::copy() const {
  auto copy = std::make_shared<NKHTTPRequestOperation>(request());
  copySettingsTo(*copy);
  if (std::shared_ptr<NKHTTPResponseSerializer> serializer = responseSerializer()) {
    copy->setResponseSerializer(serializer->copy());
  }
  return copy;
}

void NKHTTPRequestOperation::encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const {
  NKURLConnectionOperation::encodeWithArchiver(encoder);
  if (std::shared_ptr<NKHTTPResponseSerializer> serializer = responseSerializer()) {
    encoder.encodeObject("responseSerializer", *serializer);
  }
}

bool NKHTTPRequestOperation::initWithCoder(const plat::KeyedUnarchiver::ObjectDecoder& decoder) {
  if (!NKURLConnectionOperation::initWithCoder(decoder)) return false;
  // A missing entry is no damage: the constructor's default serializer stays. An entry that is
  // present but is no object, or does not decode, fails the whole operation.
  if (!decoder.containsValueForKey("responseSerializer")) return true;
  auto item = decoder.decodeItemOfClasses("responseSerializer", NKHTTPResponseSerializer::archiveClasses());
  const auto* object = item ? std::get_if<plat::KeyedUnarchiver::ObjectDecoder>(&*item) : nullptr;
  std::shared_ptr<NKHTTPResponseSerializer> serializer = object ? NKHTTPResponseSerializer::decode(*object) : nullptr;
  if (!serializer) return false;
  setResponseSerializer(std::move(serializer));
  return true;
}
