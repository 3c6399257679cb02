#pragma once
// The front of the operation-based HTTP client: a base URL and the settings
// shared by every request to one service, and one call per HTTP method that
// builds the request, makes the operation and queues it on the manager's
// own queue.
//
// A request the serializer cannot build (parameters its format cannot
// hold, a refused multipart part) is not sent: the failure block gets the
// serializer's error on the main queue and the returned operation is never
// queued. Calls may come from any thread; set the properties before making
// requests.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "networking/NKHTTPRequestOperation.h"
#include "networking/NKHTTPRequestSerializer.h"
#include "networking/NKNetworkReachabilityManager.h"
#include "networking/NKSecurityPolicy.h"
#include "foundation/KeyedArchive.h"
#include "foundation/OperationQueue.h"

class NKHTTPRequestOperationManager : public plat::KeyedArchiver::Encodable {
 public:
  using Success = NKHTTPRequestOperation::SuccessBlock;
  using Failure = NKHTTPRequestOperation::FailureBlock;
  using HeadSuccess = std::function<void(NKHTTPRequestOperation& operation)>;
  using Operation = std::shared_ptr<NKHTTPRequestOperation>;

  // A base URL with a path gets a trailing "/", so that relative paths
  // resolve beneath it.
  explicit NKHTTPRequestOperationManager(std::optional<std::string> baseURL = std::nullopt);
  virtual ~NKHTTPRequestOperationManager() = default;
  static std::shared_ptr<NKHTTPRequestOperationManager> manager();

  const std::optional<std::string>& baseURL() const { return baseURL_; }
  std::shared_ptr<NKHTTPRequestSerializer> requestSerializer;
  std::shared_ptr<NKHTTPResponseSerializer> responseSerializer;
  bool shouldUseCredentialStorage = true;
  std::optional<plat::URLCredential> credential;
  std::shared_ptr<NKSecurityPolicy> securityPolicy;
  plat::OperationQueue& operationQueue() const { return *operationQueue_; }
  NKNetworkReachabilityManager& reachabilityManager() const { return NKNetworkReachabilityManager::sharedManager(); }

  // Not queued. Like every operation with a completion block it holds
  // itself until it has run; one that will never run needs
  // setCompletionBlock(nullptr).
  Operation HTTPRequestOperationWithRequest(plat::URLRequest request, Success success, Failure failure);

  Operation GET(const std::string& URLString, const plat::Value& parameters, Success success, Failure failure);
  Operation HEAD(const std::string& URLString, const plat::Value& parameters, HeadSuccess success, Failure failure);
  Operation POST(const std::string& URLString, const plat::Value& parameters, Success success, Failure failure);
  Operation POST(const std::string& URLString, const plat::Value& parameters,
                 const NKHTTPRequestSerializer::MultipartBlock& block, Success success, Failure failure);
  Operation PUT(const std::string& URLString, const plat::Value& parameters, Success success, Failure failure);
  Operation PATCH(const std::string& URLString, const plat::Value& parameters, Success success, Failure failure);
  Operation DELETE(const std::string& URLString, const plat::Value& parameters, Success success, Failure failure);

  // The URL string resolved against the base URL.
  std::string absoluteURLString(const std::string& URLString) const;
  std::string description() const;

  // A manager for the same base URL with copies of both serializers and
  // the same security policy (a copy that silently lost its pinning would
  // trust what its source refuses); its queue, credential and credential
  // flag are new.
  std::shared_ptr<NKHTTPRequestOperationManager> copy() const;

  // Archived: the base URL and both serializers.
  std::vector<std::string> archiveClassChain() const override { return {"NKHTTPRequestOperationManager"}; }
  void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const override;
  // A new manager for the archived base URL (new queue, default policy and
  // credentials) with the archived serializers; a serializer missing from
  // the archive stays the default one. Null when an entry is damaged or,
  // under secure coding, of a class not allowed.
  static std::shared_ptr<NKHTTPRequestOperationManager> decode(const plat::KeyedUnarchiver::ObjectDecoder& decoder);

 private:
  Operation configuredOperation(plat::URLRequest request) const;
  Operation send(const std::string& method, const std::string& URLString, const plat::Value& parameters,
                 Success success, Failure failure);
  Operation queue(std::optional<plat::URLRequest> request, const plat::Error& error, const std::string& URLString,
                  Success success, Failure failure);

  std::optional<std::string> baseURL_;
  std::shared_ptr<plat::OperationQueue> operationQueue_;
};
