#pragma once
// The URL connection operation for HTTP: once finished, the body is decoded
// by the response serializer on the shared processing queue, and the
// success or the failure block runs on the completion queue.
//
// A serializer error takes precedence over the transport error; a
// transport or cancellation error skips decoding. Pausing prepares the
// request for the rest of the body ("Range", and "If-Range" with the entity
// tag); a resumed request answered with the whole entity (200) starts the
// output over instead of appending to the part already stored.

#include <functional>
#include <memory>
#include <optional>

#include "networking/NKHTTPResponseSerializer.h"
#include "networking/NKURLConnectionOperation.h"

class NKHTTPRequestOperation : public NKURLConnectionOperation {
 public:
  using SuccessBlock = std::function<void(NKHTTPRequestOperation& operation, const NKResponseObject& responseObject)>;
  using FailureBlock = std::function<void(NKHTTPRequestOperation& operation, const plat::Error& error)>;

  explicit NKHTTPRequestOperation(plat::URLRequest request);

  // The queue on which every operation decodes its response.
  static plat::DispatchQueue& processingQueue();
  // The group of success and failure blocks of operations that name none.
  static plat::DispatchGroup& completionGroupHTTP();

  std::shared_ptr<NKHTTPResponseSerializer> responseSerializer() const;
  // Clears the decoded object and its error, so the next read decodes again.
  void setResponseSerializer(std::shared_ptr<NKHTTPResponseSerializer> serializer);

  // The decoded body, made on the first read after the operation finished
  // without a transport error, and kept once it is something.
  virtual NKResponseObject responseObject();
  std::optional<plat::Error> responseSerializationError() const;
  // The serializer's error when there is one, else the transport error.
  std::optional<plat::Error> error() const override;

  // Either block may be empty; the body is decoded all the same.
  void setCompletionBlockWithSuccess(SuccessBlock success, FailureBlock failure);

  void pause() override;

  // A copy takes a copy of the response serializer, the completion queue
  // and group and the security policy; no block.
  std::shared_ptr<NKURLConnectionOperation> copy() const override;
  std::vector<std::string> archiveClassChain() const override {
    return {"NKHTTPRequestOperation", "NKURLConnectionOperation"};
  }
  // The operation's fields, then its response serializer.
  void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const override;

  void didReceiveResponse(plat::URLConnection& connection, const plat::URLResponse& response) override;

 protected:
  bool initWithCoder(const plat::KeyedUnarchiver::ObjectDecoder& decoder) override;

 private:
  std::shared_ptr<NKHTTPResponseSerializer> responseSerializer_;  // guarded by lock()
  NKResponseObject responseObject_;                               // guarded by lock()
  std::optional<plat::Error> responseSerializationError_;         // guarded by lock()
};
