#pragma once
// PZRequestConnection: sends one or more Graph requests as one HTTP request
// and hands each request its own outcome.
//
// One queued request goes to its own URL with its own method; two or more
// go as one batch POST to the Graph host, described by a JSON array, with
// their image and data parameters as the attachments file0, file1, … of the
// multipart body. Before sending, the connection may add requests that
// extend a session's token or refresh its permissions, and with a cache
// identity it may answer from the disk cache instead of the network.
//
// The reply is parsed where the URL connection's handler runs (inside
// start() for a cached reply, inside cancel() for a cancellation); each
// request's completion handler then runs on the main queue, in queue order
// unless a step of its chain waits. A request with a legacy delegate, queued
// alone, reports to the delegate instead, synchronously.
//
// A request whose body cannot be written (a parameter or graph-object key
// holding CR or LF) is not sent: every queued request fails with
// PZErrorInvalidRequestBody.
//
// Threads: one thread (the main thread), no locks; made with create() and
// held by shared pointer, since the steps of the reply keep it alive.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "net/URLRequest.h"
#include "net/URLResponse.h"
#include "plaza/core/PZGraphObject.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestMetadata.h"

class PZLogger;
class PZRequestConnectionRetryManager;
class PZSession;
class PZTask;
class PZURLConnection;

// What the reply handling asks of the session's token upkeep, of the system
// account and of the retries. Whatever is not set answers no: no token is
// due for extension or permissions refresh, there is no account store, and
// nothing is retried. The shared hooks start as standard().
struct PZRequestConnectionHooks {
  std::function<bool(PZSession&)> shouldExtendAccessToken;
  std::function<bool(PZSession&)> shouldRefreshPermissions;
  // The extension request's answer: the new token (none keeps the old one)
  // and its expiry.
  std::function<void(PZSession&, const std::optional<std::string>& token, plat::Value::Date expirationDate)>
      refreshAccessToken;
  // The permissions request's answer.
  std::function<void(PZSession&, const PZGraphObject::Ptr& result)> handleRefreshPermissions;
  // The system account's adapter; renewals answer 0 when renewed, access
  // requests the new token (a string).
  std::function<std::shared_ptr<PZTask>()> renewSystemAuthorization;
  std::function<bool()> canRequestAccessWithoutUI;
  std::function<std::shared_ptr<PZTask>(PZSession&)> requestAccessToAccountStore;
  std::function<void()> forceBlockingRenew;
  // Runs on the main queue once every handler of a reply has run.
  std::function<void(const std::shared_ptr<PZRequestConnection>&)> performRetries;

  static PZRequestConnectionHooks& shared();
  // No entries but the system account's (the shared PZSystemAccountStoreAdapter).
  static PZRequestConnectionHooks withSystemAccount();
  // The system account's entries, the session's token upkeep and the
  // connection's retry manager.
  static PZRequestConnectionHooks standard();
};

class PZRequestConnection : public std::enable_shared_from_this<PZRequestConnection> {
 public:
  using Ptr = std::shared_ptr<PZRequestConnection>;
  using Handler = PZRequestMetadata::Handler;
  using DataPtr = std::shared_ptr<const std::vector<uint8_t>>;
  using OptionalString = std::optional<std::string>;

  enum State : int32_t {
    StateCreated = 0,
    StateSerialized = 1,  // the caller supplied the URL request
    StateStarted = 2,
    StateCompleted = 3,
    StateCancelled = 4,
  };

  static constexpr double kDefaultTimeout = 180;

  static Ptr create(double timeout = kDefaultTimeout);
  // Re-sends queued requests: the metadata objects are shared, not copied.
  static Ptr createWithMetadata(const std::vector<std::shared_ptr<PZRequestMetadata>>& metadata);
  ~PZRequestConnection();
  PZRequestConnection(const PZRequestConnection&) = delete;
  PZRequestConnection& operator=(const PZRequestConnection&) = delete;

  // Batch parameters are the extra keys of the request's batch entry ("name"
  // for the entry name); a request sent alone ignores them. Each request
  // gets the connection's error behaviour as it is when queued, unless one
  // is given.
  void addRequest(std::shared_ptr<PZRequest> request, Handler handler, OptionalString batchEntryName = std::nullopt);
  void addRequest(std::shared_ptr<PZRequest> request, Handler handler, plat::Value::Dictionary batchParameters,
                  std::optional<int32_t> behavior = std::nullopt);

  void start() { startWithCacheIdentity(std::nullopt, false); }
  // With an identity the reply is stored (a 200 only) under a key made of
  // the identity and the request's URL, and, when skipping, answered from
  // there before this returns, without sending. Raises
  // PZInvalidOperationException when nothing is queued, or for a batch
  // without an application id.
  void startWithCacheIdentity(const OptionalString& cacheIdentity, bool skipRoundtripIfCached);
  // Every queued request is told the cancellation (PZSDKDomain, code 1).
  void cancel();

  // The URL request as it would be sent now, built anew at each call (which
  // adds "format", "sdk" and the access token to the requests' parameters),
  // or the one the caller supplied.
  plat::URLRequest urlRequest();
  void setUrlRequest(plat::URLRequest request);
  // Why the last URL request built cannot be sent (a refused key).
  const std::optional<plat::Error>& urlRequestError() const { return urlRequestError_; }

  int32_t errorBehavior() const { return errorBehavior_; }
  void setErrorBehavior(int32_t behavior) { errorBehavior_ = behavior; }
  bool isResultFromCache() const { return isResultFromCache_; }
  State state() const { return state_; }
  const std::optional<plat::URLResponse>& urlResponse() const { return urlResponse_; }
  const std::vector<std::shared_ptr<PZRequestMetadata>>& requests() const { return requests_; }
  double timeout() const { return timeout_; }
  const std::shared_ptr<PZRequest>& deprecatedRequest() const { return deprecatedRequest_; }
  uint64_t requestStartTime() const { return requestStartTime_; }
  std::shared_ptr<PZRequestMetadata> getRequestMetadata(const PZRequest* request) const;
  // What the error behaviours collect for after the handlers; made on first use.
  const std::shared_ptr<PZRequestConnectionRetryManager>& retryManager();
  std::string description() const;

  // "PZiOSSDK.3.14.1".
  static const std::string& userAgent();

  // Each builds the request of the same name (PZRequest's constructors),
  // starts it alone and returns the started connection; none when the
  // constructor gives no request.
  static Ptr startForMe(Handler handler);
  static Ptr startForMyFriends(Handler handler);
  static Ptr startForUploadPhoto(const plat::Image& photo, Handler handler);
  static Ptr startForPostStatusUpdate(std::string message, Handler handler);
  static Ptr startForPostStatusUpdate(std::string message, const plat::Value* place,
                                      const std::vector<plat::Value>& tags, Handler handler);
  static Ptr startForPlacesSearch(double latitude, double longitude, long radiusInMeters, long resultsLimit,
                                  const OptionalString& searchText, Handler handler);
  static Ptr startForCustomAudienceThirdPartyID(const std::shared_ptr<PZSession>& session, Handler handler);
  static Ptr startForDeleteObject(const PZGraphValue& object, Handler handler);
  static Ptr startForPostWithGraphPath(OptionalString graphPath, std::shared_ptr<PZGraphObject> graphObject,
                                       Handler handler);
  static Ptr startWithGraphPath(OptionalString graphPath, Handler handler);
  static Ptr startWithGraphPath(OptionalString graphPath, PZRequest::Parameters parameters, OptionalString HTTPMethod,
                                Handler handler);
  static Ptr startForPostOpenGraphObject(const std::shared_ptr<PZGraphObject>& object, Handler handler);
  static Ptr startForPostOpenGraphObjectWithType(const PZGraphValue& type, const PZGraphValue& title,
                                                 const PZGraphValue& image, const PZGraphValue& url,
                                                 const PZGraphValue& description,
                                                 const std::shared_ptr<PZGraphObject>& objectProperties,
                                                 Handler handler);
  static Ptr startForUpdateOpenGraphObject(const std::shared_ptr<PZGraphObject>& object, Handler handler);
  static Ptr startForUpdateOpenGraphObjectWithId(const PZGraphValue& objectId, const PZGraphValue& title,
                                                 const PZGraphValue& image, const PZGraphValue& url,
                                                 const PZGraphValue& description,
                                                 const std::shared_ptr<PZGraphObject>& objectProperties,
                                                 Handler handler);
  static Ptr startForUploadStagingResourceWithImage(const plat::Image& image, Handler handler);

  // The reply: from the URL connection, the disk cache or a cancellation.
  // No response and data stand for a cached reply.
  void completeWithResponse(const std::optional<plat::URLResponse>& response, const DataPtr& data,
                            std::optional<plat::Error> error);

  // The request that renews a session's token ("auth.extendSSOAccessToken")
  // and the one that reads its permissions ("me/permissions").
  static void addRequestToExtendTokenForSession(const std::shared_ptr<PZSession>& session,
                                                PZRequestConnection& connection);
  static void addRequestToRefreshPermissionsSession(const std::shared_ptr<PZSession>& session,
                                                    PZRequestConnection& connection);
  static bool isPermissionsRequest(const PZRequest& request);

  // The access token a request is sent with, if any: its session's, its
  // "access_token" parameter, else (unless it skips the client token) the
  // application id and the client token joined by "|".
  std::optional<std::string> accessTokenWithRequest(const PZRequest& request) const;
  // The application id of the first queued request's session that has one,
  // else the settings' default.
  std::optional<std::string> getBatchAppID() const;

 private:
  explicit PZRequestConnection(double timeout);

  struct Body;
  plat::URLRequest requestWithBatch();
  std::string urlStringForSingleRequest(PZRequest& request, bool forBatch);
  plat::Value batchEntry(PZRequestMetadata& metadata, Body& body);
  void logRequest(const plat::URLRequest& request, size_t bodyLength, PZLogger* bodyLogger,
                  PZLogger* attachmentLogger);
  void addPiggybackRequests();

  // Reply handling.
  std::optional<plat::Value::Array> parseJSONResponse(const DataPtr& data, std::optional<plat::Error>& error,
                                                      int statusCode);
  void completeWithResults(const std::optional<plat::Value::Array>& results, const std::optional<plat::Error>& error);
  void completeDeprecatedWithData(const DataPtr& data, const std::optional<plat::Value::Array>& results,
                                  std::optional<plat::Error> error);
  std::optional<plat::Error> errorFromResult(const plat::Value& result) const;
  std::optional<plat::Error> checkConnectionError(const std::optional<plat::Error>& error, int statusCode,
                                                  const std::optional<plat::Value>& response) const;
  plat::Error unpackIndividualJSONResponseError(const plat::Error& error) const;
  plat::Error errorWithCode(int code, int statusCode, const std::optional<plat::Value>& parsedJSONResponse,
                            const std::optional<plat::Error>& innerError, const OptionalString& message) const;

  int32_t errorBehavior_ = PZRequestConnectionErrorBehaviorNone;
  bool isResultFromCache_ = false;
  State state_ = StateCreated;
  std::optional<plat::URLResponse> urlResponse_;
  std::shared_ptr<PZURLConnection> connection_;
  std::vector<std::shared_ptr<PZRequestMetadata>> requests_;
  double timeout_;
  std::optional<plat::URLRequest> internalUrlRequest_;
  std::shared_ptr<PZRequest> deprecatedRequest_;
  std::unique_ptr<PZLogger> logger_;
  uint64_t requestStartTime_ = 0;
  std::optional<plat::Error> urlRequestError_;
  std::shared_ptr<PZRequestConnectionRetryManager> retryManager_;
};

// Predicates over a reply's error, read at a result index.
bool PZIsInsufficientPermissionError(const plat::Error& error, size_t resultIndex);
bool PZIsInvalidSessionError(const plat::Error& error, size_t resultIndex);
bool PZIsPasswordChangeError(const plat::Error& error, size_t resultIndex);
bool PZIsExpiredTokenError(const plat::Error& error, size_t resultIndex);
