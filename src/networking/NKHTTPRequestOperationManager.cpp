/*
 * Turns one call per HTTP method into a queued operation. The plain methods go through send(),
 * which resolves the URL and has the request serializer build the request; the multipart POST
 * builds its own, and both paths meet in queue(). That either hands a configured operation to the
 * operation queue or reports the build error on the main queue. Operations take the manager's
 * settings when they are made, so replacing a property later affects later calls. Copies and
 * archives rebuild a manager from its base URL and serializers.
 */
#include "networking/NKHTTPRequestOperationManager.h"

#include <cstdio>

#include "networking/NKBaseURL.h"
#include "networking/NKJSONResponseSerializer.h"
#include "foundation/DispatchQueue.h"


// copy() passes a base URL that has been through NKNormalizedBaseURL() back in here, as does
// decode() for an archived one, so normalizing must leave a normalized URL unchanged.
NKHTTPRequestOperationManager::NKHTTPRequestOperationManager(std::optional<std::string> baseURL)
    : requestSerializer(NKHTTPRequestSerializer::serializer()),
      responseSerializer(NKJSONResponseSerializer::serializer()),
      securityPolicy(NKSecurityPolicy::defaultPolicy()),
      baseURL_(NKNormalizedBaseURL(std::move(baseURL))),
      operationQueue_(std::make_shared<plat::OperationQueue>()) {}

std::shared_ptr<NKHTTPRequestOperationManager> NKHTTPRequestOperationManager::manager() {
  return std::make_shared<NKHTTPRequestOperationManager>();
}

std::string NKHTTPRequestOperationManager::absoluteURLString(const std::string& URLString) const {
  return NKAbsoluteURLString(baseURL_, URLString);
}

NKHTTPRequestOperationManager::Operation NKHTTPRequestOperationManager::HTTPRequestOperationWithRequest(
    plat::URLRequest request, Success success, Failure failure) {
  Operation operation = configuredOperation(std::move(request));
  operation->setCompletionBlockWithSuccess(std::move(success), std::move(failure));
  return operation;
}

NKHTTPRequestOperationManager::Operation NKHTTPRequestOperationManager::configuredOperation(
    plat::URLRequest request) const {
  auto operation = std::make_shared<NKHTTPRequestOperation>(std::move(request));
  // The serializer is shared with the operation, not copied: swapping the manager's property
  // leaves this operation alone, but a change inside the serializer object reaches it until it has
  // decoded.
  operation->setResponseSerializer(responseSerializer);
  operation->setShouldUseCredentialStorage(shouldUseCredentialStorage);
  operation->setCredential(credential);
  operation->setSecurityPolicy(securityPolicy);
  return operation;
}

NKHTTPRequestOperationManager::Operation NKHTTPRequestOperationManager::queue(std::optional<plat::URLRequest> request,
                                                                              const plat::Error& error,
                                                                              const std::string& URLString,
                                                                              Success success, Failure failure) {
  // An empty error domain stands for no error. Both tests are needed: send() passes a request even
  // when the serializer failed, while a refused multipart form comes without one.
  if (request && error.domain().empty()) {
    // The completion block is in place before the operation is queued, since it may start, and
    // end, at once.
    Operation operation = HTTPRequestOperationWithRequest(std::move(*request), std::move(success), std::move(failure));
    operationQueue_->addOperation(operation);
    return operation;
  }
  // Nothing goes out; the caller learns why where it learns of every failure.
  // The operation never runs, so it gets no completion block (which would
  // hold it until it ran).
  Operation operation = configuredOperation(request.value_or(plat::URLRequest(URLString)));
  if (failure) {
    // Posted even when the caller is on the main thread, so that such a caller has the returned
    // operation before its failure block runs. The captured operation keeps the reference passed
    // to the block valid.
    plat::DispatchQueue::main().async([operation, failure = std::move(failure), error] { failure(*operation, error); });
  }
  return operation;
}

NKHTTPRequestOperationManager::Operation NKHTTPRequestOperationManager::send(const std::string& method,
                                                                             const std::string& URLString,
                                                                             const plat::Value& parameters,
                                                                             Success success, Failure failure) {
  const std::string url = absoluteURLString(URLString);
  plat::Error error;
  // A request comes back in either case; error tells whether its parameters could be written, and
  // queue() decides on that. requestSerializer must not be null.
  plat::URLRequest request = requestSerializer->requestWithMethod(method, url, parameters, &error);
  return queue(std::move(request), error, url, std::move(success), std::move(failure));
}

NKHTTPRequestOperationManager::Operation NKHTTPRequestOperationManager::GET(const std::string& URLString,
                                                                            const plat::Value& parameters,
                                                                            Success success, Failure failure) {
  return send("GET", URLString, parameters, std::move(success), std::move(failure));
}

NKHTTPRequestOperationManager::Operation NKHTTPRequestOperationManager::HEAD(const std::string& URLString,
                                                                             const plat::Value& parameters,
                                                                             HeadSuccess success, Failure failure) {
  Success dropBody;
  // An empty success block must stay empty: wrapped in the lambda it would pass the operation's
  // test for a block and then throw std::bad_function_call when run.
  if (success) {
    dropBody = [success = std::move(success)](NKHTTPRequestOperation& operation, const NKResponseObject&) {
      success(operation);
    };
  }
  return send("HEAD", URLString, parameters, std::move(dropBody), std::move(failure));
}

NKHTTPRequestOperationManager::Operation NKHTTPRequestOperationManager::POST(const std::string& URLString,
                                                                             const plat::Value& parameters,
                                                                             Success success, Failure failure) {
  return send("POST", URLString, parameters, std::move(success), std::move(failure));
}

NKHTTPRequestOperationManager::Operation NKHTTPRequestOperationManager::POST(
    const std::string& URLString, const plat::Value& parameters, const NKHTTPRequestSerializer::MultipartBlock& block,
    Success success, Failure failure) {
  const std::string url = absoluteURLString(URLString);
  plat::Error error;
  // The block runs inside this call, on the caller's thread, before anything is queued. A part the
  // form refuses leaves request without a value.
  std::optional<plat::URLRequest> request =
      requestSerializer->multipartFormRequestWithMethod("POST", url, parameters, block, &error);
  return queue(std::move(request), error, url, std::move(success), std::move(failure));
}

NKHTTPRequestOperationManager::Operation NKHTTPRequestOperationManager::PUT(const std::string& URLString,
                                                                            const plat::Value& parameters,
                                                                            Success success, Failure failure) {
  return send("PUT", URLString, parameters, std::move(success), std::move(failure));
}

NKHTTPRequestOperationManager::Operation NKHTTPRequestOperationManager::PATCH(const std::string& URLString,
                                                                              const plat::Value& parameters,
                                                                              Success success, Failure failure) {
  return send("PATCH", URLString, parameters, std::move(success), std::move(failure));
}

NKHTTPRequestOperationManager::Operation NKHTTPRequestOperationManager::DELETE(const std::string& URLString,
                                                                               const plat::Value& parameters,
                                                                               Success success, Failure failure) {
  return send("DELETE", URLString, parameters, std::move(success), std::move(failure));
}

std::string NKHTTPRequestOperationManager::description() const {
  // "0x", up to 16 hex digits and the final zero make 19 characters, so 32 leave room for a 64-bit
  // pointer.
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  char queue[32];
  std::snprintf(queue, sizeof queue, "%p", static_cast<const void*>(operationQueue_.get()));
  return std::string("<NKHTTPRequestOperationManager: ") + address + ", baseURL: " + baseURL_.value_or("(null)") +
         ", operationQueue: <OperationQueue: " + queue + ">>";
}

std::shared_ptr<NKHTTPRequestOperationManager> NKHTTPRequestOperationManager::copy() const {
  auto copy = std::make_shared<NKHTTPRequestOperationManager>(baseURL_);
  // Both serializers must be set here. They are copied so that the two managers can be changed
  // apart, while the policy object is shared: a change inside it reaches both.
  copy->requestSerializer = requestSerializer->copy();
  copy->responseSerializer = responseSerializer->copy();
  copy->securityPolicy = securityPolicy;
  return copy;
}

void NKHTTPRequestOperationManager::encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const {
  // What is unset is left out, and decode() then keeps the new manager's default for it.
  if (baseURL_) encoder.encodeValue("baseURL", *baseURL_);
  if (requestSerializer) requestSerializer->encodeAsObject(encoder, "requestSerializer");
  if (responseSerializer) encoder.encodeObject("responseSerializer", *responseSerializer);
}

std::shared_ptr<NKHTTPRequestOperationManager> NKHTTPRequestOperationManager::decode(
    const plat::KeyedUnarchiver::ObjectDecoder& decoder) {
  std::optional<std::string> baseURL;
  if (decoder.containsValueForKey("baseURL")) {
    std::optional<plat::Value> url = decoder.decodeValue("baseURL");
    // A base URL may be absent, but one that is present must be a string; going on without it
    // would resolve relative URLs differently.
    if (!url || !url->isString()) return nullptr;
    baseURL = url->stringValue();
  }
  auto manager = std::make_shared<NKHTTPRequestOperationManager>(baseURL);
  // Needed because decodeObject() returns null for a missing entry as well as for a bad one; the
  // first keeps the default serializer, the second fails the decoding at the end.
  bool damaged = false;
  if (auto serializer = NKHTTPRequestSerializer::decodeObject(decoder, "requestSerializer", &damaged)) {
    manager->requestSerializer = std::move(serializer);
  }
  if (decoder.containsValueForKey("responseSerializer")) {
    auto item = decoder.decodeItemOfClasses("responseSerializer", NKHTTPResponseSerializer::archiveClasses());
    const auto* object = item ? std::get_if<plat::KeyedUnarchiver::ObjectDecoder>(&*item) : nullptr;
    std::shared_ptr<NKHTTPResponseSerializer> serializer = object ? NKHTTPResponseSerializer::decode(*object) : nullptr;
    // The key is there, so null means a damaged or refused entry; keeping the default would decode
    // replies by other rules than the archived ones.
    if (!serializer) return nullptr;
    manager->responseSerializer = std::move(serializer);
  }
  if (damaged) return nullptr;
  return manager;
}
