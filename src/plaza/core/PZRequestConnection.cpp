/*
 * Turns a list of Graph requests into one HTTP request, sends it and hands each request its own
 * part of the reply. Starting builds the URL request, from a single request or as a batch, and a
 * URL connection brings the reply to completeWithResponse. That step parses it into one result per
 * entry of requests_, in the same order, and passes the results either to the per-request handlers
 * or to the delegate of a deprecated request. Session upkeep, such as extending tokens or
 * refreshing permissions, goes through the shared hooks. The matching order of requests_ and
 * results is what ties a reply to its request.
 */
#include "plaza/core/PZRequestConnection.h"

#include <algorithm>
#include <cctype>

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Json.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZDataDiskCache.h"
#include "plaza/core/PZErrorUtility.h"
#include "plaza/core/PZGraphObjectArray.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestBody.h"
#include "plaza/core/PZRequestConnectionRetryManager.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZSystemAccountStoreAdapter.h"
#include "plaza/core/PZTask.h"
#include "plaza/core/PZURLConnection.h"
#include "plaza/core/PZUtility.h"

namespace {

constexpr const char* kNonJSONResultKey = "PLAZA_NON_JSON_RESULT";
constexpr const char* kPermissionsPath = "me/permissions";
constexpr size_t kMaximumBatchSize = 50;
// Graph objects hold references: one that holds itself would flatten
// without end.
constexpr int kMaximumFlatteningDepth = 64;

std::string upper(std::string text) {
  // The unsigned char parameter matters: std::toupper is undefined for negative values, which a
  // plain char may hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool isAttachmentParameter(const PZRequest::Parameter& value) {
  // The image test comes first because std::get throws when the variant holds the other
  // alternative.
  return std::holds_alternative<plat::Image>(value) || std::get<plat::Value>(value).isData();
}

// The path of an absolute URL: from the first "/" after the host up to the
// query or fragment.
std::string pathOfURL(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  const size_t slash = url.find('/', start);
  if (slash == std::string::npos) return {};
  const size_t end = url.find_first_of("?#", slash);
  return url.substr(slash, end == std::string::npos ? std::string::npos : end - slash);
}

std::string textOf(const plat::Value& value) { return PZUtility::stringPZIDFromObject(PZGraphValue(value)); }

void registerTokenToOmitFromLog(const std::string& token) {
  // Has to run before the request is logged, since the logger replaces only tokens it has been
  // told about. With access-token logging enabled nothing is registered.
  if (!PZSettings::isLoggingBehaviorEnabled(PZLoggingBehaviorAccessTokens)) {
    PZLogger::registerStringToReplace(token, std::string("ACCESS_TOKEN_REMOVED"));
  }
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// An Open Graph action's path: "me/…:…" with the ":" past index 3 and
// before any "?".
bool isOpenGraphAction(const std::string& path) {
  if (!startsWith(path, "me/") && !startsWith(path, "/me/")) return false;
  const size_t colon = path.find(':');
  const size_t question = path.find('?');
  return colon != std::string::npos && colon > 3 && (question == std::string::npos || colon < question);
}

using Action = std::function<void(const std::string& key, const std::string& value)>;

// Flattens one property into key and value pairs by recursion and hands each pair to the action.
// Nested values extend the key with brackets, so element 1 of "tags" becomes "tags[1]". A value
// nested too deeply or of an unsupported kind is logged and left out, while the rest of the object
// is still processed.
void processGraphObjectPropertyKey(const std::string& key, const PZGraphValue& value, const Action& action,
                                   bool passByValue, int depth) {
  if (depth > kMaximumFlatteningDepth) {
    PZLogger::singleShotLogEntryFormatString(PZLoggingBehaviorDeveloperErrors,
                                             "PZRequestConnection: cannot serialize %s for graph request",
                                             key.c_str());
    return;
  }
  if (const auto& object = value.graphObject()) {
    // The order of these branches decides how an object is sent: one provisioned for posting goes
    // as a JSON text, one passed by value is spread over its properties, and others shrink to a
    // reference, "id" before "url". An object with neither of the two yields no pair.
    if (object->provisionedForPost()) {
      action(key, PZUtility::simpleJSONEncode(object->toValue()).value_or(""));
    } else if (passByValue) {
      for (const std::string& property : object->keyEnumerator()) {
        // Passing false limits the spreading to one level: an "image" object with url "u" and
        // width 2 gives "image[url]=u" and "image[width]=2", while an object nested inside it is
        // reduced to its id or url.
        processGraphObjectPropertyKey(plat::format("%s[%s]", key.c_str(), property.c_str()),
                                      object->objectForKey(property), action, false, depth + 1);
      }
    } else if (const PZGraphValue id = object->objectForKey("id"); !id.value().isNull()) {
      action(key, textOf(id.value()));
    } else if (const PZGraphValue url = object->objectForKey("url"); !url.value().isNull()) {
      action(key, textOf(url.value()));
    }
    return;
  }
  if (const auto& array = value.graphObjectArray()) {
    const std::vector<PZGraphValue> elements = array->objectEnumerator();
    for (size_t i = 0; i < elements.size(); ++i) {
      // Elements inherit passByValue, so a list of images under "image" is spread element by
      // element, as in "image[0][url]".
      processGraphObjectPropertyKey(plat::format("%s[%zu]", key.c_str(), i), elements[i], action, passByValue,
                                    depth + 1);
    }
    return;
  }
  const plat::Value& plain = value.value();
  if (plain.isString() || plain.isNumber()) {
    action(key, textOf(plain));
  } else if (plain.isDictionary() || plain.isArray()) {
    // Wrapping sends plain dictionaries and arrays through the graph object branches above, so
    // both forms flatten alike. The depth stays the same here because no level of nesting has been
    // entered yet.
    processGraphObjectPropertyKey(key, PZGraphObject::graphObjectWrappingObject(value), action, passByValue, depth);
  } else {
    PZLogger::singleShotLogEntryFormatString(PZLoggingBehaviorDeveloperErrors,
                                             "PZRequestConnection: cannot serialize %s for graph request",
                                             plat::toJson(plain).c_str());
  }
}

void processGraphObject(PZGraphObject& object, const std::string& path, const Action& action) {
  const bool isAction = isOpenGraphAction(path);
  for (const std::string& key : object.keyEnumerator()) {
    // Only a top-level "image" of an Open Graph action is passed by value; in other cases objects
    // are sent by reference. The path therefore decides the form of the output, not just the
    // object.
    processGraphObjectPropertyKey(key, object.objectForKey(key), action, isAction && key == "image", 0);
  }
}

plat::Value dictionaryWithoutNulls(const plat::Value::Dictionary& dictionary) {
  plat::Value::Dictionary copy;
  for (const auto& [key, value] : dictionary) {
    if (!value.isNull()) copy.emplace(key, value);
  }
  return plat::Value(std::move(copy));
}

// An error already set on entry stops the parse and is left as it is. Text that is not JSON
// becomes a dictionary under kNonJSONResultKey: the reply OK turns into {"PLAZA_NON_JSON_RESULT":
// "OK"}. The error is set only when that wrapping fails too, and it then holds the first parse
// error.
std::optional<plat::Value> parseJSONOrOtherwise(const std::string& text, std::optional<plat::Error>& error) {
  if (error) return std::nullopt;
  plat::Error parseError;
  if (std::optional<plat::Value> parsed = PZUtility::simpleJSONDecode(text, &parseError)) return parsed;
  // Not JSON: the text itself, as it reads back from JSON.
  const plat::Value wrapped(plat::Value::Dictionary{{kNonJSONResultKey, plat::Value(text)}});
  if (auto encoded = PZUtility::simpleJSONEncode(wrapped)) {
    if (std::optional<plat::Value> decoded = PZUtility::simpleJSONDecode(*encoded)) return decoded;
  }
  error = parseError;
  return std::nullopt;
}

int32_t loginTypeOf(const std::shared_ptr<PZSession>& session) {
  // A session without token data counts as no login, the same as no session at all.
  return session && session->accessTokenData() ? session->accessTokenData()->loginType() : PZSessionLoginTypeNone;
}

bool shouldCloseRequestSession(const PZRequest& request) {
  // A session under repair is kept open, as is one whose request has opted out, which the
  // permissions refresh below does.
  return request.canCloseSessionOnError() && request.session() && !request.session()->isRepairing();
}

}  // namespace

// The multipart body being built and its two loggers.
struct PZRequestConnection::Body {
  // The three are filled together: each part written to the body leaves a line in one of the
  // loggers, form values in bodyLogger and attachments in attachmentLogger, so that logRequest can
  // show them under separate headings.
  PZRequestBody body;
  PZLogger bodyLogger;
  PZLogger attachmentLogger;
  // Attachments of a batch, in the order they were named.
  std::vector<std::pair<std::string, PZRequest::Parameter>> attachments;
  // The first key the body refused.
  std::optional<std::string> refusedKey;

  explicit Body(const std::string& behavior) : bodyLogger(behavior), attachmentLogger(behavior) {}

  void appendFormValue(const std::string& key, const std::string& value) {
    if (!body.appendWithKey(key, std::string_view(value), &bodyLogger)) refuse(key);
  }
  void appendAttachment(const std::string& key, const PZRequest::Parameter& value) {
    bool written = true;
    // A value that is neither an image nor data writes nothing and is not counted as refused,
    // since written stays true.
    if (const auto* image = std::get_if<plat::Image>(&value)) {
      written = body.appendWithKey(key, *image, &attachmentLogger);
    } else if (const plat::Value& plain = std::get<plat::Value>(value); plain.isData()) {
      written = body.appendWithKey(key, plain.dataValue(), &attachmentLogger);
    }
    if (!written) refuse(key);
  }
  // Form values (strings only) when asked for, then the attachments.
  void appendParameters(const PZRequest::Parameters& parameters, bool addFormData) {
    // Two passes put the form values ahead of the attachments, whatever their order in the
    // parameters. Values that are neither strings nor attachments are skipped by both passes.
    if (addFormData) {
      for (const auto& [key, value] : parameters) {
        if (const auto* plain = std::get_if<plat::Value>(&value); plain && plain->isString()) {
          appendFormValue(key, plain->stringValue());
        }
      }
    }
    for (const auto& [key, value] : parameters) {
      if (isAttachmentParameter(value)) appendAttachment(key, value);
    }
  }

  void refuse(const std::string& key) {
    // Later refusals do not overwrite the first, so the error built by requestWithBatch names the
    // key that was met first. Building goes on after a refusal; the caller has to look at
    // refusedKey at the end.
    if (!refusedKey) refusedKey = key;
  }
};

// Sets just the four hooks that reach the system account store. The other hooks stay unset, and
// the code that uses them tests each before calling it, so a connection also works with this
// smaller set.
PZRequestConnectionHooks PZRequestConnectionHooks::withSystemAccount() {
  PZRequestConnectionHooks hooks;
  hooks.renewSystemAuthorization = [] {
    return PZSystemAccountStoreAdapter::sharedInstance()->renewSystemAuthorizationAsTask();
  };
  hooks.canRequestAccessWithoutUI = [] {
    return PZSystemAccountStoreAdapter::sharedInstance()->canRequestAccessWithoutUI();
  };
  hooks.requestAccessToAccountStore = [](PZSession& session) {
    // shared_from_this needs a session that is already owned by a shared_ptr; one built on the
    // stack would make it throw.
    return PZSystemAccountStoreAdapter::sharedInstance()->requestAccessToPlazaAccountStoreAsTask(
        session.shared_from_this());
  };
  hooks.forceBlockingRenew = [] { PZSystemAccountStoreAdapter::sharedInstance()->setForceBlockingRenew(true); };
  return hooks;
}

PZRequestConnectionHooks PZRequestConnectionHooks::standard() {
  PZRequestConnectionHooks hooks = withSystemAccount();
  hooks.shouldExtendAccessToken = [](PZSession& session) { return session.shouldExtendAccessToken(); };
  hooks.shouldRefreshPermissions = [](PZSession& session) { return session.shouldRefreshPermissions(); };
  hooks.refreshAccessToken = [](PZSession& session, const std::optional<std::string>& token,
                                plat::Value::Date expirationDate) {
    session.refreshAccessToken(token, expirationDate);
  };
  hooks.handleRefreshPermissions = [](PZSession& session, const PZGraphObject::Ptr& result) {
    // A refresh without a result is passed on as a null value rather than dereferenced.
    session.handleRefreshPermissions(result ? result->toValue() : plat::Value());
  };
  hooks.performRetries = [](const std::shared_ptr<PZRequestConnection>& connection) {
    connection->retryManager()->performRetries();
  };
  return hooks;
}

PZRequestConnectionHooks& PZRequestConnectionHooks::shared() {
  // Allocated once and not destroyed, so callbacks that run while the process is shutting down
  // still find it. The reference is mutable: replacing a hook affects every connection from then
  // on, including replies to requests already sent.
  static auto* hooks = new PZRequestConnectionHooks(standard());
  return *hooks;
}

PZRequestConnection::PZRequestConnection(double timeout)
    : timeout_(timeout), logger_(std::make_unique<PZLogger>(PZLoggingBehaviorPZRequests)) {}

const std::shared_ptr<PZRequestConnectionRetryManager>& PZRequestConnection::retryManager() {
  // Built on first use, not in the constructor, because shared_from_this works only once a
  // shared_ptr owns the connection.
  if (!retryManager_) retryManager_ = std::make_shared<PZRequestConnectionRetryManager>(shared_from_this());
  return retryManager_;
}

PZRequestConnection::Ptr PZRequestConnection::create(double timeout) {
  // The shared_ptr made here is what later calls to shared_from_this rely on, in starting,
  // cancelling and completing.
  return Ptr(new PZRequestConnection(timeout));
}

PZRequestConnection::Ptr PZRequestConnection::createWithMetadata(
    const std::vector<std::shared_ptr<PZRequestMetadata>>& metadata) {
  Ptr connection = create();
  // The vector is copied but its entries are shared, so the new connection works with the same
  // metadata objects, handlers included, as the caller.
  connection->requests_ = metadata;
  return connection;
}

PZRequestConnection::~PZRequestConnection() {
  if (connection_) connection_->cancel();
}

void PZRequestConnection::addRequest(std::shared_ptr<PZRequest> request, Handler handler,
                                     OptionalString batchEntryName) {
  plat::Value::Dictionary parameters;
  // The name is the key under which other entries of a batch can refer to this one; it reaches the
  // wire through the batch parameters that batchEntry copies.
  if (batchEntryName) parameters.emplace("name", plat::Value(*batchEntryName));
  addRequest(std::move(request), std::move(handler), std::move(parameters));
}

void PZRequestConnection::addRequest(std::shared_ptr<PZRequest> request, Handler handler,
                                     plat::Value::Dictionary batchParameters, std::optional<int32_t> behavior) {
  // The connection's error behavior is read at this moment when none is given, so changing it
  // later does not alter requests already added. The position in requests_ is also the position of
  // the reply in the results.
  requests_.push_back(std::make_shared<PZRequestMetadata>(std::move(request), std::move(handler),
                                                          std::move(batchParameters),
                                                          behavior.value_or(errorBehavior_)));
}

const std::string& PZRequestConnection::userAgent() {
  // Built once, on first use, and not freed, which keeps the returned reference valid for the life
  // of the process. A change of the SDK version after that does not show.
  static const std::string* agent = new std::string(plat::format("%s.%s", "PZiOSSDK", PZSettings::sdkVersion().c_str()));
  return *agent;
}

std::shared_ptr<PZRequestMetadata> PZRequestConnection::getRequestMetadata(const PZRequest* request) const {
  for (const auto& metadata : requests_) {
    // Compares addresses, not contents: two requests with the same path and parameters are still
    // different. A request that was not added gives null.
    if (metadata->request().get() == request) return metadata;
  }
  return nullptr;
}

std::string PZRequestConnection::description() const {
  std::string text = plat::format("<PZRequestConnection: %p, %zu request(s): (\n", static_cast<const void*>(this),
                                  requests_.size());
  for (size_t i = 0; i < requests_.size(); ++i) {
    if (i > 0) text += ",\n";
    text += requests_[i]->request()->description();
  }
  text += "\n)>";
  return text;
}

// Building and starting in one step.

namespace {

PZRequestConnection::Ptr startAlone(const std::shared_ptr<PZRequest>& request, PZRequestConnection::Handler handler) {
  // The factories may give no request; the caller then gets a null connection and the handler is
  // not called.
  return request ? request->startWithCompletionHandler(std::move(handler)) : nullptr;
}

}  // namespace

PZRequestConnection::Ptr PZRequestConnection::startForMe(Handler handler) {
  return startAlone(PZRequest::requestForMe(), std::move(handler));
}
PZRequestConnection::Ptr PZRequestConnection::startForMyFriends(Handler handler) {
  return startAlone(PZRequest::requestForMyFriends(), std::move(handler));
}
PZRequestConnection::Ptr PZRequestConnection::startForUploadPhoto(const plat::Image& photo, Handler handler) {
  return startAlone(PZRequest::requestForUploadPhoto(photo), std::move(handler));
}
PZRequestConnection::Ptr PZRequestConnection::startForPostStatusUpdate(std::string message, Handler handler) {
  return startAlone(PZRequest::requestForPostStatusUpdate(std::move(message)), std::move(handler));
}
PZRequestConnection::Ptr PZRequestConnection::startForPostStatusUpdate(std::string message, const plat::Value* place,
                                                                      const std::vector<plat::Value>& tags,
                                                                      Handler handler) {
  return startAlone(PZRequest::requestForPostStatusUpdate(std::move(message), place, tags), std::move(handler));
}
PZRequestConnection::Ptr PZRequestConnection::startForPlacesSearch(double latitude, double longitude,
                                                                  long radiusInMeters, long resultsLimit,
                                                                  const OptionalString& searchText, Handler handler) {
  return startAlone(PZRequest::requestForPlacesSearch(latitude, longitude, radiusInMeters, resultsLimit, searchText),
                    std::move(handler));
}
PZRequestConnection::Ptr PZRequestConnection::startForCustomAudienceThirdPartyID(
    const std::shared_ptr<PZSession>& session, Handler handler) {
  return startAlone(PZRequest::requestForCustomAudienceThirdPartyID(session), std::move(handler));
}
PZRequestConnection::Ptr PZRequestConnection::startForDeleteObject(const PZGraphValue& object, Handler handler) {
  return startAlone(PZRequest::requestForDeleteObject(object), std::move(handler));
}
PZRequestConnection::Ptr PZRequestConnection::startForPostWithGraphPath(OptionalString graphPath,
                                                                       std::shared_ptr<PZGraphObject> graphObject,
                                                                       Handler handler) {
  return startAlone(PZRequest::requestForPostWithGraphPath(std::move(graphPath), std::move(graphObject)),
                    std::move(handler));
}
PZRequestConnection::Ptr PZRequestConnection::startWithGraphPath(OptionalString graphPath, Handler handler) {
  return startWithGraphPath(std::move(graphPath), {}, std::nullopt, std::move(handler));
}
PZRequestConnection::Ptr PZRequestConnection::startWithGraphPath(OptionalString graphPath,
                                                                PZRequest::Parameters parameters,
                                                                OptionalString HTTPMethod, Handler handler) {
  return startAlone(PZRequest::requestWithGraphPath(std::move(graphPath), std::move(parameters), std::move(HTTPMethod)),
                    std::move(handler));
}
PZRequestConnection::Ptr PZRequestConnection::startForPostOpenGraphObject(const std::shared_ptr<PZGraphObject>& object,
                                                                         Handler handler) {
  return startAlone(PZRequest::requestForPostOpenGraphObject(object), std::move(handler));
}
PZRequestConnection::Ptr PZRequestConnection::startForPostOpenGraphObjectWithType(
    const PZGraphValue& type, const PZGraphValue& title, const PZGraphValue& image, const PZGraphValue& url,
    const PZGraphValue& description, const std::shared_ptr<PZGraphObject>& objectProperties, Handler handler) {
  return startAlone(
      PZRequest::requestForPostOpenGraphObjectWithType(type, title, image, url, description, objectProperties),
      std::move(handler));
}
PZRequestConnection::Ptr PZRequestConnection::startForUpdateOpenGraphObject(
    const std::shared_ptr<PZGraphObject>& object, Handler handler) {
  return startAlone(PZRequest::requestForUpdateOpenGraphObject(object), std::move(handler));
}
PZRequestConnection::Ptr PZRequestConnection::startForUpdateOpenGraphObjectWithId(
    const PZGraphValue& objectId, const PZGraphValue& title, const PZGraphValue& image, const PZGraphValue& url,
    const PZGraphValue& description, const std::shared_ptr<PZGraphObject>& objectProperties, Handler handler) {
  return startAlone(
      PZRequest::requestForUpdateOpenGraphObjectWithId(objectId, title, image, url, description, objectProperties),
      std::move(handler));
}
PZRequestConnection::Ptr PZRequestConnection::startForUploadStagingResourceWithImage(const plat::Image& image,
                                                                                    Handler handler) {
  return startAlone(PZRequest::requestForUploadStagingResourceWithImage(image), std::move(handler));
}

// Start and cancel.

void PZRequestConnection::startWithCacheIdentity(const OptionalString& cacheIdentity, bool skipRoundtripIfCached) {
  // A delegate is honoured only for a lone request. Remembering it in deprecatedRequest_ is what
  // later sends the reply to completeDeprecatedWithData instead of the handlers.
  if (requests_.size() == 1 && requests_[0]->request()->delegate()) {
    deprecatedRequest_ = requests_[0]->request();
    deprecatedRequest_->setState(PZRequest::StateLoading);
  }
  std::optional<plat::URLRequest> request;
  std::optional<std::string> cacheKey;
  DataPtr cachedData;
  if (cacheIdentity) {
    // The URL is part of the cache key, so the request has to be built before the lookup. It is
    // kept and reused below, which avoids building and logging it twice.
    request = urlRequest();
    cacheKey = "PZRequestCache://" + *cacheIdentity + "/" + request->url();
    if (skipRoundtripIfCached) cachedData = PZDataDiskCache::sharedCache().dataForURL(*cacheKey);
  }
  // Piggybacks are left out for a cached request, whose URL is already fixed, and for one set by
  // setUrlRequest, which is not built from requests_.
  if (!internalUrlRequest_ && !cacheIdentity) {
    const bool anyRestMethod = std::any_of(requests_.begin(), requests_.end(),
                                           [](const auto& metadata) { return metadata->request()->restMethod(); });
    const std::optional<std::string> appID = getBatchAppID();
    // Adding a piggyback turns a single request into a batch, and requestWithBatch throws for a
    // batch without an app ID, hence the test. The REST condition also keeps a connection that
    // carries just a token extension from getting piggybacks of its own.
    if (!anyRestMethod && appID && !appID->empty()) addPiggybackRequests();
  }
  if (!request) request = urlRequest();
  state_ = StateStarted;
  requestStartTime_ = PZUtility::currentTimeInMilliseconds();

  // urlRequest reports a refused key through this member, not through its return value, so the
  // test must come after building and before anything is sent. The handlers still run and receive
  // the error.
  if (urlRequestError_) {
    // Nothing is sent: the body would carry a forged header.
    completeWithResponse(std::nullopt, nullptr, urlRequestError_);
    return;
  }
  if (cachedData) {
    // Without a response, completeWithResponse assumes status 200, so the cached bytes go through
    // the same parsing as a fresh reply.
    isResultFromCache_ = true;
    completeWithResponse(std::nullopt, cachedData, std::nullopt);
    return;
  }
  if (deprecatedRequest_) {
    PZRequestDelegate* delegate = deprecatedRequest_->delegate();
    if (delegate && (delegate->respondsTo() & PZRequestDelegate::RespondsToRequestLoading)) {
      delegate->requestLoading(*deprecatedRequest_);
    }
  }
  // The URL connection holds this connection until its handler has run.
  Ptr self = shared_from_this();
  connection_ = PZURLConnection::create(
      std::move(*request), false,
      [self, cacheKey](PZURLConnection&, const std::optional<plat::Error>& error,
                       const std::optional<plat::URLResponse>& response, const PZURLConnection::DataPtr& data) {
        // Only a reply with data and HTTP status 200 is stored, so error pages and other success
        // codes such as 204 do not reach the cache. It is stored as raw bytes before parsing,
        // which is the form the lookup above expects.
        if (cacheKey && data && response && response->isHTTP() && response->statusCode() == 200) {
          PZDataDiskCache::sharedCache().setData(data, *cacheKey);
        }
        self->completeWithResponse(response, data, error);
      });
}

void PZRequestConnection::cancel() {
  // The URL connection's handler holds a reference to this object, and cancelling may release it,
  // so a local one keeps the object alive to the end of the method.
  Ptr keepAlive = shared_from_this();
  state_ = StateCancelled;
  // Moving the pointer out first leaves connection_ empty while the cancel runs, so code called
  // from there does not see a connection that is being torn down.
  if (std::shared_ptr<PZURLConnection> connection = std::move(connection_)) connection->cancel();
  connection_.reset();
}

// Building the URL request.

void PZRequestConnection::setUrlRequest(plat::URLRequest request) {
  // From here on urlRequest returns this request and does not look at requests_ when building. The
  // entries still matter for the reply, which is matched against their number.
  state_ = StateSerialized;
  internalUrlRequest_ = std::move(request);
}

plat::URLRequest PZRequestConnection::urlRequest() {
  if (internalUrlRequest_) {
    // Replaces any User-Agent the caller had set. The size is logged as 0, which leaves the body
    // lines out of the log.
    internalUrlRequest_->setValue(userAgent(), "User-Agent");
    urlRequestError_.reset();
    logRequest(*internalUrlRequest_, 0, nullptr, nullptr);
    return *internalUrlRequest_;
  }
  return requestWithBatch();
}

plat::URLRequest PZRequestConnection::requestWithBatch() {
  // Builds the HTTP request from requests_. One entry becomes a plain call to its own URL and
  // keeps its method; two or more become a single POST whose "batch" field describes each entry as
  // JSON. Both ways share the body, headers, refused-key check and logging at the end. An empty
  // list throws.
  Body body(logger_->loggingBehavior());
  if (requests_.empty()) {
    throw plat::Exception(PZInvalidOperationException,
                          "PZRequestConnection: Must have at least one request or urlRequest not specified.");
  }
  plat::URLRequest request;
  if (requests_.size() == 1) {
    PZRequest& single = *requests_[0]->request();
    // This call writes "format", "sdk" and, when there is one, the access token into the request's
    // own parameters. It must come before the key check and appendParameters below, or a POST body
    // would lack them.
    request = plat::URLRequest(urlStringForSingleRequest(single, false), timeout_);
    request.setCachePolicy(1);
    const std::string method = upper(single.HTTPMethod());
    request.setHTTPMethod(method);
    // Keys go into the URL as they are: one with a line break is refused
    // there too, whatever the method.
    for (const auto& [key, value] : single.parameters()) {
      if (!PZRequestBody::isValidKey(key)) body.refuse(key);
    }
    body.appendParameters(single.parameters(), method == "POST");
    if (single.graphObject()) {
      // The path is taken from the finished URL, without its query, so that a ":" inside a
      // parameter cannot make the request look like an Open Graph action.
      processGraphObject(*single.graphObject(), pathOfURL(request.url()),
                         [&body](const std::string& key, const std::string& value) {
                           body.appendFormValue(key, value);
                         });
    }
  } else {
    const std::optional<std::string> appID = getBatchAppID();
    if (!appID || appID->empty()) {
      throw plat::Exception(PZInvalidOperationException,
                            "PZRequestConnection: At least one request in a batch must have an open PZSession, or a "
                            "default app ID must be specified.");
    }
    plat::Value::Array entries;
    // The entries come first because batchEntry collects the attachments while it describes each
    // request. The JSON written next refers to them by name, and the loop after it writes the
    // parts under those same names.
    for (const auto& metadata : requests_) entries.push_back(batchEntry(*metadata, body));
    body.appendFormValue("batch_app_id", *appID);
    // If encoding fails, an empty list is sent in place of the entries.
    body.appendFormValue("batch", PZUtility::simpleJSONEncode(plat::Value(std::move(entries))).value_or("[]"));
    for (const auto& [name, value] : body.attachments) body.appendAttachment(name, value);
    request = plat::URLRequest(PZUtility::buildPlazaUrlWithPre(PZGraphURLPrefix), timeout_);
    request.setCachePolicy(1);
    request.setHTTPMethod("POST");
  }
  const std::vector<uint8_t>& bytes = body.body.data();
  // The range constructor keeps zero bytes, which image data may contain; going through a C string
  // would cut the body short.
  request.setHTTPBody(std::string(bytes.begin(), bytes.end()));
  request.setValue(userAgent(), "User-Agent");
  request.setValue(PZRequestBody::mimeContentType(), "Content-Type");
  // Clears the result of an earlier build, so a request whose key has since been corrected can be
  // sent with the same connection.
  urlRequestError_.reset();
  if (body.refusedKey) {
    std::string shown = *body.refusedKey;
    // The line breaks are replaced by spaces so that the message stays on one line: a key "a", CR,
    // LF, "b" is shown as "a  b".
    std::replace(shown.begin(), shown.end(), '\r', ' ');
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    urlRequestError_ = plat::Error(
        PZSDKDomain, PZErrorInvalidRequestBody,
        plat::Value::Dictionary{
            {plat::kErrorDescriptionKey,
             plat::Value("The request was not sent: the key \"" + shown + "\" holds a line break.")}});
  }
  logRequest(request, bytes.size(), &body.bodyLogger, &body.attachmentLogger);
  return request;
}

std::string PZRequestConnection::urlStringForSingleRequest(PZRequest& request, bool forBatch) {
  // A reference to the request's own parameters, so the additions stay with the request. Building
  // again writes the same keys once more and adds no duplicates.
  PZRequest::Parameters& parameters = request.parameters();
  parameters["format"] = plat::Value("json");
  parameters["sdk"] = plat::Value("ios");
  if (PZSettings::restrictedTreatment() == PZRestrictedTreatmentYES) {
    parameters["restricted_treatment"] = plat::Value(std::to_string(PZRestrictedTreatmentYES));
  }
  if (const std::optional<std::string> token = accessTokenWithRequest(request)) {
    parameters["access_token"] = plat::Value(*token);
    // Registered here, before the URL that may hold the token reaches logRequest.
    registerTokenToOmitFromLog(*token);
  }
  std::string base;
  if (const auto& method = request.restMethod()) {
    // A batch entry needs a relative address such as "method/x", a single request a full one with
    // host and version.
    base = forBatch ? "method/" + *method
                    : PZUtility::buildPlazaUrlWithPre(PZApiURLPrefix, "/method/", request.versionPart()) + *method;
  } else {
    const std::string graphPath = request.graphPath().value_or("");
    if (forBatch) {
      base = graphPath;
    } else {
      const std::string lowered = lower(graphPath);
      // Video uploads go to a different host. The path must end in "/videos", in any letter case,
      // and hold exactly one slash: a POST to "me/videos" qualifies, "me/a/videos" has two slashes
      // and does not. The length test keeps the subtraction from wrapping around on a short path.
      const bool isVideoUpload = upper(request.HTTPMethod()) == "POST" && lowered.size() >= 7 &&
                                 lowered.compare(lowered.size() - 7, 7, "/videos") == 0 &&
                                 std::count(graphPath.begin(), graphPath.end(), '/') == 1;
      base = PZUtility::buildPlazaUrlWithPre(isVideoUpload ? PZGraphVideoURLPrefix : PZGraphURLPrefix, "/",
                                             request.versionPart()) +
             graphPath;
    }
  }
  return PZRequest::serializeURL(base, parameters, request.HTTPMethod());
}

plat::Value PZRequestConnection::batchEntry(PZRequestMetadata& metadata, Body& body) {
  PZRequest& request = *metadata.request();
  // Starts from a copy of the caller's batch parameters, such as "name", so the metadata stays
  // unchanged. The fields set below replace parameters of the same key.
  plat::Value::Dictionary entry = metadata.batchParameters();
  if (const std::optional<std::string> token = accessTokenWithRequest(request)) {
    request.parameters()["access_token"] = plat::Value(*token);
    registerTokenToOmitFromLog(*token);
  }
  const std::string relativeURL = urlStringForSingleRequest(request, true);
  entry["relative_url"] = plat::Value(relativeURL);
  entry["method"] = plat::Value(request.HTTPMethod());
  std::string attachmentNames;
  for (const auto& [key, value] : request.parameters()) {
    if (!isAttachmentParameter(value)) continue;
    // The number is the count of attachments over the whole batch, not within this request, which
    // keeps the names unique: if the first request has two images and the second has one, they are
    // file0, file1 and file2, and the second entry lists "file2".
    std::string name = plat::format("%s%zu", "file", body.attachments.size());
    body.attachments.emplace_back(name, value);
    if (!attachmentNames.empty()) attachmentNames += ',';
    attachmentNames += name;
  }
  if (request.graphObject()) {
    std::string pairs;
    // Inside a batch the graph object cannot use form parts of its own, so its pairs are joined
    // into one text such as "message=hi&place=12". The relative URL stands in for the path here; a
    // ":" behind its "?" is ignored by isOpenGraphAction.
    processGraphObject(*request.graphObject(), relativeURL,
                       [&pairs](const std::string& key, const std::string& value) {
                         if (!pairs.empty()) pairs += '&';
                         pairs += key;
                         pairs += '=';
                         pairs += PZUtility::stringByURLEncodingString(value);
                       });
    entry["body"] = plat::Value(std::move(pairs));
  }
  if (!attachmentNames.empty()) entry["attached_files"] = plat::Value(std::move(attachmentNames));
  return plat::Value(std::move(entry));
}

std::optional<std::string> PZRequestConnection::accessTokenWithRequest(const PZRequest& request) const {
  // The first source that has a token wins: the session, then an "access_token" parameter, then
  // the app ID and client token joined by a bar, as in "123|abc". A session without token data
  // falls through to the parameter. No token at all is a valid outcome, and the URL is then built
  // without one.
  if (const auto& session = request.session()) {
    if (const auto& data = session->accessTokenData()) return data->accessToken();
  }
  if (auto it = request.parameters().find("access_token"); it != request.parameters().end()) {
    if (const auto* value = std::get_if<plat::Value>(&it->second); value && value->isString()) {
      return value->stringValue();
    }
  }
  if (request.skipClientToken()) return std::nullopt;
  const std::optional<std::string> appID = getBatchAppID();
  const std::optional<std::string> clientToken = PZSettings::clientToken();
  if (appID && !appID->empty() && clientToken && !clientToken->empty()) return *appID + "|" + *clientToken;
  return std::nullopt;
}

std::optional<std::string> PZRequestConnection::getBatchAppID() const {
  // The first session in request order with a non-empty app ID decides for the whole batch; the
  // default app ID is used when there is none. The result may still be absent or empty, so callers
  // test for both.
  for (const auto& metadata : requests_) {
    if (const auto& session = metadata->request()->session(); session && !session->appID().empty()) {
      return session->appID();
    }
  }
  return PZSettings::defaultAppID();
}

void PZRequestConnection::logRequest(const plat::URLRequest& request, size_t bodyLength, PZLogger* bodyLogger,
                                     PZLogger* attachmentLogger) {
  if (!logger_->isActive()) return;
  // The serial number appears again in the log of the response, which lets the two be paired when
  // several connections overlap.
  logger_->appendFormat("Request <#%llu>:\n", static_cast<unsigned long long>(logger_->loggerSerialNumber()));
  logger_->appendKey("URL", request.url());
  logger_->appendKey("Method", request.httpMethod());
  logger_->appendKey("UserAgent", request.valueForHTTPHeaderField("User-Agent").value_or(""));
  logger_->appendKey("MIME", request.valueForHTTPHeaderField("Content-Type").value_or(""));
  // Rounded down, so a body of 1000 bytes is shown as 0 kB; only a length of exactly 0 leaves the
  // line out.
  if (bodyLength != 0) logger_->appendKey("Body Size", plat::format("%zu kB", bodyLength / 1024));
  if (bodyLogger) logger_->appendKey("Body (w/o attachments)", bodyLogger->contents().value_or(""));
  if (attachmentLogger) logger_->appendKey("Attachments", attachmentLogger->contents().value_or(""));
  logger_->appendString("\n");
  logger_->emitToNSLog();
}

// Piggybacks.

void PZRequestConnection::addPiggybackRequests() {
  // The sessions are gathered before anything is added, because addRequest grows requests_ and
  // would invalidate a loop running over it. Each session is taken once, however many requests
  // share it, so its token is extended at most once per batch.
  std::vector<std::shared_ptr<PZSession>> sessions;
  for (const auto& metadata : requests_) {
    const auto& session = metadata->request()->session();
    if (session && std::find(sessions.begin(), sessions.end(), session) == sessions.end()) sessions.push_back(session);
  }
  const PZRequestConnectionHooks& hooks = PZRequestConnectionHooks::shared();
  for (const auto& session : sessions) {
    if (requests_.size() >= kMaximumBatchSize) return;
    if (hooks.shouldExtendAccessToken && hooks.shouldExtendAccessToken(*session)) {
      addRequestToExtendTokenForSession(session, *this);
    }
    // The size is tested again because the extension may have taken the last place: with 49
    // requests it becomes the 50th, and the permissions refresh has to wait for another
    // connection.
    if (requests_.size() < kMaximumBatchSize && hooks.shouldRefreshPermissions &&
        hooks.shouldRefreshPermissions(*session)) {
      // Skips the refresh when the caller has already asked for the permissions of this same
      // session; the same path with another session does not count.
      const bool queued = std::any_of(requests_.begin(), requests_.end(), [&session](const auto& metadata) {
        return isPermissionsRequest(*metadata->request()) && metadata->request()->session() == session;
      });
      if (!queued) addRequestToRefreshPermissionsSession(session, *this);
    }
  }
}

void PZRequestConnection::addRequestToExtendTokenForSession(const std::shared_ptr<PZSession>& session,
                                                            PZRequestConnection& connection) {
  auto request = PZRequest::createWithRestMethod(session, "auth.extendSSOAccessToken", {}, "GET");
  // The handler holds the session weakly, so it does not by itself keep the session alive until
  // the reply arrives. If the session is gone or closed by then, the reply is dropped.
  std::weak_ptr<PZSession> weak = session;
  connection.addRequest(request, [weak](const Ptr&, const PZGraphObject::Ptr& result,
                                        const std::optional<plat::Error>&) {
    const std::shared_ptr<PZSession> session = weak.lock();
    if (!session || !session->isOpen() || !result) return;
    const PZGraphValue token = result->objectForKey("access_token");
    const PZGraphValue expiresAt = result->objectForKey("expires_at");
    // An expiry is required, a token is optional: a reply with just "expires_at" refreshes the
    // date and passes on no new token. A token that is not a string discards the whole reply.
    if (expiresAt.isNull() || (!token.isNull() && !token.value().isString())) return;
    // Seconds since 1970; 0 or no number is no expiry.
    const std::optional<plat::Value::Date> date =
        PZUtility::expirationDateFromExpirationUnixTimeString(textOf(expiresAt.value()));
    if (!date) return;
    const std::optional<std::string> newToken =
        token.isNull() ? std::nullopt : std::optional<std::string>(token.value().stringValue());
    if (const auto& refresh = PZRequestConnectionHooks::shared().refreshAccessToken) refresh(*session, newToken, *date);
  });
}

void PZRequestConnection::addRequestToRefreshPermissionsSession(const std::shared_ptr<PZSession>& session,
                                                                PZRequestConnection& connection) {
  auto request = std::make_shared<PZRequest>(session, std::string(kPermissionsPath));
  // Makes shouldCloseRequestSession false for this request, so a failed refresh that nobody asked
  // for does not log the user out.
  request->setCanCloseSessionOnError(false);
  std::weak_ptr<PZSession> weak = session;
  connection.addRequest(request, [weak](const Ptr&, const PZGraphObject::Ptr& result,
                                        const std::optional<plat::Error>& error) {
    const std::shared_ptr<PZSession> session = weak.lock();
    // Errors are dropped silently, since this request is an addition to the caller's own.
    if (error || !session) return;
    if (const auto& handle = PZRequestConnectionHooks::shared().handleRefreshPermissions) handle(*session, result);
  });
}

bool PZRequestConnection::isPermissionsRequest(const PZRequest& request) {
  return request.graphPath() && *request.graphPath() == kPermissionsPath;
}

// Reply handling.

void PZRequestConnection::completeWithResponse(const std::optional<plat::URLResponse>& response, const DataPtr& data,
                                               std::optional<plat::Error> error) {
  // connection_.reset() near the end may destroy the handler holding the reference to this object,
  // and urlResponse_ is still written after that, so a local reference is needed.
  Ptr keepAlive = shared_from_this();
  // A cancelled connection stays cancelled even when a reply still arrives; its handlers run all
  // the same.
  if (state_ != StateCancelled) state_ = StateCompleted;
  int statusCode = 200;
  if (response) {
    urlResponse_ = response;
    statusCode = response->statusCode();
    // An image such as "image/png" is reported as an error at once and not given to the JSON
    // parser, whose fallback would wrap the bytes as text.
    if (!error && startsWith(response->mimeType(), "image")) {
      error = errorWithCode(PZErrorNonTextMimeTypeReturned, 0, std::nullopt, std::nullopt,
                            std::string("Response is a non-text MIME type; endpoints that return images and other "
                                        "binary data should be fetched using NSURLRequest and NSURLConnection"));
    }
  }
  std::optional<plat::Value::Array> results;
  if (!error) results = parseJSONResponse(data, error, statusCode);
  // Skipped for data without a response, which is how cached data arrives. The refused-key error
  // has neither response nor data; it does pass through here and comes back unchanged, as it is
  // already in PZSDKDomain.
  if (response || !data) {
    error = checkConnectionError(error, statusCode,
                                 results ? std::optional<plat::Value>(plat::Value(*results)) : std::nullopt);
  }
  const size_t resultCount = results ? results->size() : 0;
  // Results are matched to requests by position, so a differing count makes the whole reply
  // unusable: three requests answered by two results all get the protocol error.
  if (!error && resultCount != requests_.size()) {
    PZLogger::singleShotLogEntryFormatString(PZLoggingBehaviorPZRequests, "Expected %zu results, got %zu",
                                             requests_.size(), resultCount);
    error = errorWithCode(PZErrorProtocolMismatch, statusCode,
                          results ? std::optional<plat::Value>(plat::Value(*results)) : std::nullopt, std::nullopt,
                          std::nullopt);
  }
  if (logger_->isActive()) {
    if (!error) {
      const uint64_t now = PZUtility::currentTimeInMilliseconds();
      logger_->appendFormat("Response <#%llu>\nDuration: %llu msec\nSize: %zu kB\nResponse Body:\n%s\n\n",
                            static_cast<unsigned long long>(logger_->loggerSerialNumber()),
                            static_cast<unsigned long long>(now >= requestStartTime_ ? now - requestStartTime_ : 0),
                            (data ? data->size() : 0) / 1024,
                            plat::toJson(results ? plat::Value(*results) : plat::Value()).c_str());
    } else {
      logger_->appendFormat("Response <#%llu> <Error>:\n%s\n%s\n",
                            static_cast<unsigned long long>(logger_->loggerSerialNumber()),
                            error->localizedDescription().c_str(), plat::toJson(error->userInfo()).c_str());
    }
    logger_->emitToNSLog();
  }
  if (deprecatedRequest_) {
    completeDeprecatedWithData(data, results, error);
  } else {
    completeWithResults(results, error);
  }
  connection_.reset();
  urlResponse_ = response;
}

std::optional<plat::Value::Array> PZRequestConnection::parseJSONResponse(const DataPtr& data,
                                                                         std::optional<plat::Error>& error,
                                                                         int statusCode) {
  // Missing data is treated as empty text and goes through the same fallback for text that is not
  // JSON.
  const std::string text = data ? std::string(data->begin(), data->end()) : std::string();
  const std::optional<plat::Value> parsed = parseJSONOrOtherwise(text, error);
  if (!parsed) return std::nullopt;
  // The lone reply is wrapped to look like a batch item, so later steps need just one form: a body
  // {"id":"5"} with status 200 becomes [{"code":200,"body":{"id":"5"}}].
  if (requests_.size() == 1) {
    return plat::Value::Array{
        plat::Value(plat::Value::Dictionary{{"code", plat::Value(statusCode)}, {"body", *parsed}})};
  }
  if (!parsed->isArray()) {
    error = errorWithCode(PZErrorProtocolMismatch, statusCode, std::nullopt, std::nullopt, std::nullopt);
    return std::nullopt;
  }
  plat::Value::Array results;
  for (const plat::Value& element : parsed->arrayValue()) {
    if (!element.isDictionary()) {
      // Kept as it is, even when null, because dropping it would shift the later results onto the
      // wrong requests.
      results.push_back(element);
      continue;
    }
    // errorFromResult asks whether a key is present, not what it holds, so a null "error" field
    // would count as a failure if it stayed.
    plat::Value item = dictionaryWithoutNulls(element.dictionaryValue());
    // Batch items carry their body as a JSON text, which is parsed a second time here: the string
    // {"id":"5"} becomes a dictionary. A body that is not a string is left alone.
    if (const plat::Value* body = item.find("body"); body && body->isString()) {
      std::optional<plat::Error> bodyError;
      if (std::optional<plat::Value> parsedBody = parseJSONOrOtherwise(body->stringValue(), bodyError)) {
        plat::Value::Dictionary dictionary = item.dictionaryValue();
        dictionary["body"] = std::move(*parsedBody);
        item = plat::Value(std::move(dictionary));
      } else {
        // One body that cannot be handled sets the error for the whole reply, though the loop
        // still finishes the other items.
        error = bodyError;
      }
    }
    results.push_back(std::move(item));
  }
  return results;
}

std::optional<plat::Error> PZRequestConnection::checkConnectionError(const std::optional<plat::Error>& error,
                                                                     int statusCode,
                                                                     const std::optional<plat::Value>& response) const {
  // Errors already in the SDK's own domain pass unchanged, which avoids wrapping them twice.
  // Others, such as a network failure, become the inner error of an HTTP error. With no error the
  // status decides: 200 to 299 is success, so 299 passes and 300 fails.
  if (error && error->domain() == PZSDKDomain) return error;
  if (!error && statusCode >= 200 && statusCode <= 299) return std::nullopt;
  PZLogger::singleShotLogEntryFormatString(PZLoggingBehaviorPZRequests, "Error: HTTP status code: %d", statusCode);
  return errorWithCode(PZErrorHTTPError, statusCode, response, error, std::nullopt);
}

std::optional<plat::Error> PZRequestConnection::errorFromResult(const plat::Value& result) const {
  if (!result.isDictionary()) return std::nullopt;
  // The presence of one of these keys is enough, whatever the status. Otherwise the item's own
  // "code" is judged like an HTTP status, so one item of a batch can fail with 400 while its
  // neighbours succeed.
  for (const char* key : {"error", "error_code", "error_msg", "error_reason"}) {
    if (result.find(key)) return errorWithCode(PZErrorRequestConnectionApi, 200, result, std::nullopt, std::nullopt);
  }
  if (const plat::Value* code = result.find("code")) {
    // The clamp makes the narrowing to int well defined: 5000000000 becomes 100000, which is still
    // outside the success range.
    return checkConnectionError(std::nullopt, static_cast<int>(std::clamp<int64_t>(code->integerValue(), -1, 100000)),
                                result);
  }
  return std::nullopt;
}

plat::Error PZRequestConnection::unpackIndividualJSONResponseError(const plat::Error& error) const {
  const plat::Value& info = error.userInfo();
  const plat::Value* parsed = info.find(PZErrorParsedJSONResponseKey);
  // An error whose parsed response is not an array already concerns a single result and is
  // returned as it is. For an array, a new error is built with the same code, status, inner error
  // and description, but with just the first item as its response.
  if (!parsed || !parsed->isArray()) return error;
  const plat::Value::Array& items = parsed->arrayValue();
  const plat::Value* status = info.find(PZErrorHTTPStatusCodeKey);
  const plat::Value* description = info.find(plat::kErrorDescriptionKey);
  return errorWithCode(static_cast<int>(error.code()), status ? static_cast<int>(status->integerValue()) : 0,
                       items.empty() ? std::nullopt : std::optional<plat::Value>(items.front()),
                       plat::Error::fromValue(info[PZErrorInnerErrorKey]),
                       description && description->isString() ? OptionalString(description->stringValue())
                                                               : std::nullopt);
}

plat::Error PZRequestConnection::errorWithCode(int code, int statusCode,
                                               const std::optional<plat::Value>& parsedJSONResponse,
                                               const std::optional<plat::Error>& innerError,
                                               const OptionalString& message) const {
  plat::Value::Dictionary info{{PZErrorHTTPStatusCodeKey, plat::Value(statusCode)}};
  if (parsedJSONResponse) info[PZErrorParsedJSONResponseKey] = *parsedJSONResponse;
  if (innerError) info[PZErrorInnerErrorKey] = innerError->toValue();
  if (message) info[plat::kErrorDescriptionKey] = plat::Value(*message);
  std::shared_ptr<PZSession> session;
  bool single = true;
  for (const auto& metadata : requests_) {
    // Requests without a session are passed over, and each session is compared with the one before
    // it. Sessions A, none, A leave A in the error details; A, B name neither, since the error
    // could not be tied to one of them.
    const auto& other = metadata->request()->session();
    if (!other) continue;
    if (session && other != session) single = false;
    session = other;
  }
  if (session && single) {
    info[PZErrorSessionKey] = plat::Value(session->description());
    info[PZErrorSessionLoginTypeKey] = plat::Value(loginTypeOf(session));
  }
  return plat::Error(PZSDKDomain, code, plat::Value(std::move(info)));
}

// Builds one chain of main-queue tasks per request: first repair of the session when the error
// calls for it, then closing the session if it stays invalid, and last the completion handler. The
// chains are independent of each other, and retries start once they have all finished. The tasks
// hold the connection through self, so it outlives the caller's reference.
void PZRequestConnection::completeWithResults(const std::optional<plat::Value::Array>& results,
                                              const std::optional<plat::Error>& error) {
  const Ptr self = shared_from_this();
  const PZTask::Queue mainQueue = PZTask::mainQueue();
  const PZRequestConnectionHooks& hooks = PZRequestConnectionHooks::shared();
  // Runs the block on the main queue once the task has finished, however.
  const auto then = [&mainQueue](const PZTask::Ptr& task, std::function<std::any(const PZTask::Ptr&)> block) {
    return task->dependentTaskWithBlock(std::move(block), mainQueue);
  };
  std::vector<PZTask::Ptr> chains;
  for (size_t i = 0; i < requests_.size(); ++i) {
    const std::shared_ptr<PZRequestMetadata> metadata = requests_[i];
    const std::shared_ptr<PZRequest> request = metadata->request();
    std::optional<plat::Error> requestError;
    std::optional<plat::Error> reportedError;
    PZGraphObject::Ptr result;
    if (error) {
      // Two errors are kept: requestError, with the full response, is what the checks below
      // examine, while reportedError, cut down to a single item, is what the handler and the
      // session receive.
      requestError = error;
      reportedError = unpackIndividualJSONResponseError(*error);
    } else {
      const plat::Value item = results && i < results->size() ? (*results)[i] : plat::Value();
      requestError = errorFromResult(item);
      if (requestError) {
        reportedError = unpackIndividualJSONResponseError(*requestError);
      } else if (item.isDictionary()) {
        result = PZGraphObject::graphObjectWrappingDictionary(PZGraphValue(item["body"]));
      }
    }
    // An error of the whole connection holds the full list of results, so the codes for this
    // request sit at index i. An error made from one item holds that item alone, at index 0. With
    // no error on either side the index is i and goes unused.
    const size_t resultIndex = requestError == error ? i : 0;
    const std::shared_ptr<PZSession> session = request->session();
    const int32_t loginType = loginTypeOf(session);
    // Shared by the steps of this chain. The retry step sets it after calling the handler itself,
    // and the closing and final steps then do nothing, so the handler is not called twice.
    auto stopped = std::make_shared<bool>(false);
    PZTask::Ptr chain = PZTask::taskWithResult(std::any());

    if (loginType == PZSessionLoginTypeSystemAccount && error && PZIsInsufficientPermissionError(*error, resultIndex)) {
      if (hooks.renewSystemAuthorization) {
        chain = then(chain, [](const PZTask::Ptr&) -> std::any {
          return PZRequestConnectionHooks::shared().renewSystemAuthorization();
        });
      }
    } else if (!(requestError && PZIsInvalidSessionError(*requestError, resultIndex))) {
      if (session && hooks.shouldExtendAccessToken && hooks.shouldExtendAccessToken(*session)) {
        chain = then(chain, [session](const PZTask::Ptr&) -> std::any {
          // Uses a connection of its own, as this one is already finished. The local pointer may
          // go out of scope: the URL connection's handler holds the new connection until its reply
          // is in.
          Ptr extension = create();
          addRequestToExtendTokenForSession(session, *extension);
          extension->start();
          return {};
        });
      }
    } else {
      if (loginType == PZSessionLoginTypeSystemAccount && hooks.renewSystemAuthorization) {
        // Silent repair is tried only for an expired token and when the account store can be asked
        // without showing anything. It runs in three steps: renew the system account, ask for a
        // new token, then store it and report a retry.
        const bool canRenewSilently = PZIsExpiredTokenError(*requestError, resultIndex) &&
                                      hooks.canRequestAccessWithoutUI && hooks.canRequestAccessWithoutUI();
        if (canRenewSilently) {
          chain = then(chain, [](const PZTask::Ptr&) -> std::any {
            return PZRequestConnectionHooks::shared().renewSystemAuthorization();
          });
          chain = chain->completionTaskWithQueue(mainQueue, [session](const PZTask::Ptr& renewal) -> std::any {
            const std::any renewed = renewal->result();
            const auto* code = std::any_cast<int>(&renewed);
            const auto& access = PZRequestConnectionHooks::shared().requestAccessToAccountStore;
            // Anything but an int result of 0 counts as a failed renewal. The empty value returned
            // then makes the next step stop for want of a token, and the chain goes on to close
            // the session and report the error.
            if (!code || *code != 0 || !access || !session) return {};
            return access(*session);
          });
          chain = chain->completionTaskWithQueue(
              mainQueue, [self, metadata, session, reportedError, stopped](const PZTask::Ptr& access) -> std::any {
                const std::any token = access->result();
                const auto* text = std::any_cast<std::string>(&token);
                if (!text || !session) return {};
                if (const auto& refresh = PZRequestConnectionHooks::shared().refreshAccessToken) {
                  refresh(*session, *text, PZUtility::distantFuture());
                }
                // The handler gets no result and an error marked for retry. The token has to be
                // refreshed before this, since a retry would otherwise go out with the expired
                // one.
                metadata->invokeCompletionHandlerForConnection(self, nullptr,
                                                               PZErrorUtility::pzerrorForRetry(reportedError));
                *stopped = true;
                return {};
              });
        } else if (PZIsPasswordChangeError(*requestError, resultIndex)) {
          if (hooks.forceBlockingRenew) hooks.forceBlockingRenew();
        } else {
          chain = then(chain, [](const PZTask::Ptr&) -> std::any {
            return PZRequestConnectionHooks::shared().renewSystemAuthorization();
          });
        }
      }
      chain = then(chain, [request, reportedError, stopped](const PZTask::Ptr&) -> std::any {
        // Reached without a successful silent repair, the session is closed before the handler
        // runs, so the handler already sees the closed state.
        if (!*stopped && shouldCloseRequestSession(*request)) {
          request->session()->closeAndClearTokenInformation(reportedError);
        }
        return {};
      });
    }
    chain = then(chain, [self, metadata, result, reportedError, stopped](const PZTask::Ptr&) -> std::any {
      if (!*stopped) metadata->invokeCompletionHandlerForConnection(self, result, reportedError);
      return {};
    });
    chains.push_back(chain);
  }
  // Retries wait for every chain, because the handlers and token refreshes in them decide what
  // there is to retry and with which token.
  PZTask::taskDependentOnTasks(chains)->dependentTaskWithBlock(
      [self](const PZTask::Ptr&) -> std::any {
        if (const auto& retries = PZRequestConnectionHooks::shared().performRetries) retries(self);
        return {};
      },
      mainQueue);
}

void PZRequestConnection::completeDeprecatedWithData(const DataPtr& data,
                                                     const std::optional<plat::Value::Array>& results,
                                                     std::optional<plat::Error> error) {
  const std::shared_ptr<PZRequest> request = deprecatedRequest_;
  PZRequestDelegate* delegate = request->delegate();
  // A missing delegate gives a mask of 0, so each of the tests below fails and the null pointer is
  // not used.
  const uint32_t responds = delegate ? delegate->respondsTo() : 0;
  plat::Value result = results && !results->empty() ? results->front() : plat::Value();
  // Takes the body out of the "code" and "body" wrapper made by parseJSONResponse, as the delegate
  // expects the bare reply.
  if (result.isDictionary()) result = result["body"];
  if (!error) {
    if (responds & PZRequestDelegate::RespondsToDidReceiveResponse) {
      delegate->requestDidReceiveResponse(*request, urlResponse_);
    }
    if (responds & PZRequestDelegate::RespondsToDidLoadRawResponse) {
      // Delegates take the bytes by reference, so a reply without data needs an empty vector that
      // outlives the call.
      static const std::vector<uint8_t> kNoData;
      delegate->requestDidLoadRawResponse(*request, data ? *data : kNoData);
    }
    // The body is examined directly here, so an "error" key at its top level turns the reply into
    // a failure even after the response and raw data were delivered. The code below then handles
    // it like a connection error.
    error = errorFromResult(result);
    if (!error) {
      if (responds & PZRequestDelegate::RespondsToDidLoad) delegate->requestDidLoad(*request, result);
      request->setState(PZRequest::StateComplete);
      return;
    }
  }
  // The session is closed and the request marked before the delegate hears of the failure, so the
  // delegate can already see that the session has expired. StateComplete comes after the delegate
  // call, on this path as on the successful one.
  if (PZIsInvalidSessionError(*error, 0)) {
    request->setSessionDidExpire(true);
    if (request->session()) request->session()->close();
  }
  request->setError(error);
  if (responds & PZRequestDelegate::RespondsToDidFailWithError) delegate->requestDidFailWithError(*request, *error);
  request->setState(PZRequest::StateComplete);
}

// Predicates.

namespace {

void codeAndSubcode(const plat::Error& error, size_t resultIndex, int32_t& code, int32_t& subcode) {
  // Zeroed first so that the predicates compare defined values even if the lookup finds no code; 0
  // matches none of the numbers they test for.
  code = 0;
  subcode = 0;
  PZErrorUtility::pzerrorGetCodeValueForError(error, resultIndex, &code, &subcode);
}

}  // namespace

bool PZIsInsufficientPermissionError(const plat::Error& error, size_t resultIndex) {
  int32_t code, subcode;
  codeAndSubcode(error, resultIndex, code, subcode);
  return code == 200;
}

bool PZIsInvalidSessionError(const plat::Error& error, size_t resultIndex) {
  int32_t code, subcode;
  codeAndSubcode(error, resultIndex, code, subcode);
  // Unlike its neighbours, this check leaves the decision to the error category, which is worked
  // out from code and subcode together.
  return PZErrorUtility::pzerrorCategoryFromError(error, code, subcode, nullptr, nullptr) ==
         PZErrorCategoryAuthenticationReopenSession;
}

bool PZIsPasswordChangeError(const plat::Error& error, size_t resultIndex) {
  int32_t code, subcode;
  codeAndSubcode(error, resultIndex, code, subcode);
  // Looks at the subcode alone. completeWithResults asks this only after the session was found
  // invalid, so it refines that finding and does not replace it.
  return subcode == 460;
}

bool PZIsExpiredTokenError(const plat::Error& error, size_t resultIndex) {
  int32_t code, subcode;
  codeAndSubcode(error, resultIndex, code, subcode);
  return subcode == 463;
}
