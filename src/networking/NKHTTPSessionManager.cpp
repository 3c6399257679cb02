/*
 * Turns the HTTP verb calls into requests and running tasks, and also copies and archives the
 * whole manager. A verb method resolves its URL against the base URL, has the request serializer
 * build the request and passes the result to run(), which starts a task or reports why none was
 * started. Results come back through a single completion handler that picks the success or the
 * failure callback. The request serializer can be swapped at run time, so its pointer is read and
 * replaced under a mutex. Managers are made through create(), which starts the session after
 * construction; copy() and decode() use it too.
 */
#include "networking/NKHTTPSessionManager.h"

#include <cstdio>

#include "networking/NKBaseURL.h"
#include "networking/NKJSONResponseSerializer.h"
#include "foundation/DispatchQueue.h"
#include "net/URLArchiving.h"

// Sets up the defaults, JSON for responses and the plain HTTP serializer for requests, but does
// not start the session; create() does that.
NKHTTPSessionManager::NKHTTPSessionManager(std::optional<std::string> baseURL,
                                           std::optional<plat::URLSessionConfiguration> configuration)
    : NKURLSessionManager(std::move(configuration)),
      baseURL_(NKNormalizedBaseURL(std::move(baseURL))),
      requestSerializer_(NKHTTPRequestSerializer::serializer()) {
  setResponseSerializer(NKJSONResponseSerializer::serializer());
}

std::shared_ptr<NKHTTPSessionManager> NKHTTPSessionManager::create(
    std::optional<std::string> baseURL, std::optional<plat::URLSessionConfiguration> configuration) {
  // The manager is owned by a shared_ptr before startSession() runs. Inside the constructor there
  // would be no owner yet, and virtual calls would not reach a derived class.
  std::shared_ptr<NKHTTPSessionManager> manager(new NKHTTPSessionManager(std::move(baseURL), std::move(configuration)));
  manager->startSession();
  return manager;
}

// Returns a shared pointer, so a request being built keeps its serializer alive even if another
// thread replaces it. The lock guards the pointer, not the serializer's own settings.
std::shared_ptr<NKHTTPRequestSerializer> NKHTTPSessionManager::requestSerializer() const {
  std::lock_guard lock(requestSerializerMutex_);
  return requestSerializer_;
}

void NKHTTPSessionManager::setRequestSerializer(std::shared_ptr<NKHTTPRequestSerializer> serializer) {
  std::lock_guard lock(requestSerializerMutex_);
  requestSerializer_ = std::move(serializer);
}

// Null when the current response serializer is not derived from NKHTTPResponseSerializer; copy()
// and encodeWithArchiver() then leave it out.
std::shared_ptr<NKHTTPResponseSerializer> NKHTTPSessionManager::HTTPResponseSerializer() const {
  return std::dynamic_pointer_cast<NKHTTPResponseSerializer>(responseSerializer());
}

std::string NKHTTPSessionManager::absoluteURLString(const std::string& URLString) const {
  return NKAbsoluteURLString(baseURL_, URLString);
}

// Expects a default-made error to have an empty domain, which is how "no error" is recognised.
// Both signs are needed: send() always has a request and shows failure by the domain alone, while
// the multipart path can also come without a request.
NKHTTPSessionManager::Task NKHTTPSessionManager::run(std::optional<plat::URLRequest> request,
                                                     const plat::Error& error, bool upload, Success success,
                                                     Failure failure) {
  if (!request || !error.domain().empty()) {
    // Nothing goes out: a request without its body (or its parameters)
    // would reach the server as if it were whole.
    if (failure) {
      std::shared_ptr<plat::DispatchQueue> queue = completionQueue();
      std::shared_ptr<plat::DispatchGroup> group = completionGroup();
      plat::DispatchGroup& chosenGroup = group ? *group : NKURLSessionManagerTaskDelegate::completionGroupShared();
      plat::DispatchQueue& chosenQueue = queue ? *queue : plat::DispatchQueue::main();
      // The failure is queued instead of being called directly, like a late result, and gets a
      // null task since none was made. The lambda captures queue and group to keep them alive
      // until it has run, because the chosen ones are plain references. Without a configured queue
      // or group, the main queue and the shared group serve.
      chosenGroup.async(chosenQueue, [queue, group, failure = std::move(failure), error] { failure(nullptr, error); });
    }
    return nullptr;
  }
  // The handler learns its task once the factory has made it.
  auto made = std::make_shared<std::weak_ptr<plat::URLSessionTask>>();
  // The handler has to exist before the task does, so it shares a slot that is filled in
  // afterwards. The slot is weak so that the handler does not itself keep the task alive; the
  // callback may therefore see a null task if the task is already gone.
  CompletionHandler handler = [made, success = std::move(success), failure = std::move(failure)](
                                  const std::optional<plat::URLResponse>&, const NKResponseObject& object,
                                  const std::optional<plat::Error>& failed) {
    Task task = made->lock();
    // An error takes precedence over the object: a response body delivered along with an error is
    // not passed on. If no failure callback was given, the success callback still isn't called.
    if (failed) {
      if (failure) failure(task, *failed);
    } else if (success) {
      success(task, object);
    }
  };
  Task task = upload ? uploadTaskWithStreamedRequest(std::move(*request), nullptr, std::move(handler))
                     : dataTaskWithRequest(std::move(*request), std::move(handler));
  if (!task) return nullptr;
  *made = task;
  // Resumed only after the slot is filled; otherwise a quick completion could find it empty and
  // report a null task.
  task->resume();
  return task;
}

// The common path of the verbs without a multipart block. The local error starts out empty, so a
// non-empty domain in run() means the serializer failed and nothing is sent.
NKHTTPSessionManager::Task NKHTTPSessionManager::send(const std::string& method, const std::string& URLString,
                                                      const plat::Value& parameters, Success success,
                                                      Failure failure) {
  plat::Error error;
  plat::URLRequest request = requestSerializer()->requestWithMethod(method, absoluteURLString(URLString), parameters,
                                                                    &error);
  return run(std::move(request), error, false, std::move(success), std::move(failure));
}

// Whether the parameters end up in the URL or in the body is not decided here but by the request
// serializer, from its HTTPMethodsEncodingParametersInURI set.
NKHTTPSessionManager::Task NKHTTPSessionManager::GET(const std::string& URLString, const plat::Value& parameters,
                                                     Success success, Failure failure) {
  return send("GET", URLString, parameters, std::move(success), std::move(failure));
}

NKHTTPSessionManager::Task NKHTTPSessionManager::HEAD(const std::string& URLString, const plat::Value& parameters,
                                                      HeadSuccess success, Failure failure) {
  Success taskOnly;
  // An empty callback must stay empty. Wrapped regardless, it would pass the check in run() and
  // then throw std::bad_function_call when called.
  if (success) taskOnly = [success = std::move(success)](const Task& task, const NKResponseObject&) { success(task); };
  return send("HEAD", URLString, parameters, std::move(taskOnly), std::move(failure));
}

NKHTTPSessionManager::Task NKHTTPSessionManager::POST(const std::string& URLString, const plat::Value& parameters,
                                                      Success success, Failure failure) {
  return send("POST", URLString, parameters, std::move(success), std::move(failure));
}

// Builds a request with a streamed body, hence the upload flag that makes run() choose the
// streamed upload task. The block has done its work by the time the request is returned, since a
// refused part is reported at once as nullopt with the error set.
NKHTTPSessionManager::Task NKHTTPSessionManager::POST(const std::string& URLString, const plat::Value& parameters,
                                                      const NKHTTPRequestSerializer::MultipartBlock& block,
                                                      Success success, Failure failure) {
  plat::Error error;
  std::optional<plat::URLRequest> request = requestSerializer()->multipartFormRequestWithMethod(
      "POST", absoluteURLString(URLString), parameters, block, &error);
  return run(std::move(request), error, true, std::move(success), std::move(failure));
}

NKHTTPSessionManager::Task NKHTTPSessionManager::PUT(const std::string& URLString, const plat::Value& parameters,
                                                     Success success, Failure failure) {
  return send("PUT", URLString, parameters, std::move(success), std::move(failure));
}

NKHTTPSessionManager::Task NKHTTPSessionManager::PATCH(const std::string& URLString, const plat::Value& parameters,
                                                       Success success, Failure failure) {
  return send("PATCH", URLString, parameters, std::move(success), std::move(failure));
}

NKHTTPSessionManager::Task NKHTTPSessionManager::DELETE(const std::string& URLString, const plat::Value& parameters,
                                                        Success success, Failure failure) {
  return send("DELETE", URLString, parameters, std::move(success), std::move(failure));
}

// The casts to const void* are what "%p" requires. A manager without a base URL shows "(null)" in
// its place.
std::string NKHTTPSessionManager::description() const {
  char text[96];
  std::snprintf(text, sizeof text, "%p", static_cast<const void*>(this));
  char session[48];
  std::snprintf(session, sizeof session, "%p", static_cast<const void*>(this->session().get()));
  char queue[48];
  std::snprintf(queue, sizeof queue, "%p", static_cast<const void*>(&operationQueue()));
  std::string out = "<NKHTTPSessionManager: ";
  out += text;
  out += ", baseURL: ";
  out += baseURL_.value_or("(null)");
  out += ", session: <URLSession: ";
  out += session;
  out += ">, operationQueue: <OperationQueue: ";
  out += queue;
  out += ">>";
  return out;
}

// The copy gets a session of its own from the same configuration, and copies of the serializers,
// so later changes to their settings do not affect the original. The base URL is normalized a
// second time by the constructor, so normalizing must leave a normalized URL unchanged.
std::shared_ptr<NKHTTPSessionManager> NKHTTPSessionManager::copy() const {
  auto copy = create(baseURL_, session()->configuration());
  copy->setSecurityPolicy(securityPolicy());
  copy->setRequestSerializer(requestSerializer()->copy());
  // A response serializer of another kind is not carried over; the copy then keeps the JSON
  // default from the constructor.
  if (auto serializer = HTTPResponseSerializer()) copy->setResponseSerializer(serializer->copy());
  return copy;
}

// Optional parts are left out rather than written as null, and decode() tells them apart by the
// presence of the key. These key names must match the ones read there.
void NKHTTPSessionManager::encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const {
  NKURLSessionManager::encodeWithArchiver(encoder);
  if (baseURL_) encoder.encodeValue("baseURL", *baseURL_);
  const plat::URLSessionConfiguration& configuration = session()->configuration();
  // Where the configuration can't be archived, its identifier alone is stored, and decode() makes
  // a background configuration from it; the other settings are not written here. With neither, no
  // configuration key is written.
  if (configuration.supportsArchiving()) {
    encoder.encodeObject("sessionConfiguration", plat::ArchivedURLSessionConfiguration(configuration));
  } else if (configuration.identifier()) {
    encoder.encodeValue("identifier", *configuration.identifier());
  }
  if (auto serializer = requestSerializer()) serializer->encodeAsObject(encoder, "requestSerializer");
  if (auto serializer = HTTPResponseSerializer()) encoder.encodeObject("responseSerializer", *serializer);
}

// A missing key is fine and leaves the default, but a key that is present and unreadable refuses
// the whole manager. All entries are checked before create() is called, so a damaged archive never
// starts a session.
std::shared_ptr<NKHTTPSessionManager> NKHTTPSessionManager::decode(const plat::KeyedUnarchiver::ObjectDecoder& decoder) {
  std::optional<std::string> baseURL;
  if (decoder.containsValueForKey("baseURL")) {
    std::optional<plat::Value> url = decoder.decodeValue("baseURL");
    if (!url || !url->isString()) return nullptr;
    baseURL = url->stringValue();
  }
  std::optional<plat::URLSessionConfiguration> configuration;
  if (decoder.containsValueForKey("sessionConfiguration")) {
    auto item = decoder.decodeItemOfClasses("sessionConfiguration", {"URLSessionConfiguration"});
    // Two cases count as damaged: no item came back, or the item is something other than an
    // object. Both leave a null pointer here.
    const auto* object = item ? std::get_if<plat::KeyedUnarchiver::ObjectDecoder>(&*item) : nullptr;
    if (!object) return nullptr;
    configuration = plat::ArchivedURLSessionConfiguration::decode(*object);
    // A full configuration wins over a bare identifier, which is looked at only when this key is
    // absent.
    if (!configuration) return nullptr;
  } else if (decoder.containsValueForKey("identifier")) {
    std::optional<plat::Value> identifier = decoder.decodeValue("identifier");
    if (!identifier || !identifier->isString()) return nullptr;
    configuration = plat::URLSessionConfiguration::backgroundSessionConfiguration(identifier->stringValue());
  }
  // A null serializer alone is ambiguous, so the flag separates an absent entry, which keeps the
  // default, from a damaged or refused one.
  bool damaged = false;
  std::shared_ptr<NKHTTPRequestSerializer> requestSerializer =
      NKHTTPRequestSerializer::decodeObject(decoder, "requestSerializer", &damaged);
  if (damaged) return nullptr;
  std::shared_ptr<NKHTTPResponseSerializer> responseSerializer;
  if (decoder.containsValueForKey("responseSerializer")) {
    auto item = decoder.decodeItemOfClasses("responseSerializer", NKHTTPResponseSerializer::archiveClasses());
    const auto* object = item ? std::get_if<plat::KeyedUnarchiver::ObjectDecoder>(&*item) : nullptr;
    // The concrete class is chosen inside decode() by the archived name, so a JSON serializer
    // comes back as one.
    responseSerializer = object ? NKHTTPResponseSerializer::decode(*object) : nullptr;
    if (!responseSerializer) return nullptr;
  }
  // The constructor has already installed default serializers, which are replaced only where the
  // archive had an entry.
  auto manager = create(std::move(baseURL), std::move(configuration));
  if (requestSerializer) manager->setRequestSerializer(std::move(requestSerializer));
  if (responseSerializer) manager->setResponseSerializer(std::move(responseSerializer));
  return manager;
}
