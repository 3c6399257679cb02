#pragma once
// PZRequest: one call to the Plaza Graph API (or the legacy REST API) — the
// session whose token authorises it, the graph path or REST method, the
// parameters, the HTTP method, an optional graph object for the body and an
// optional API version part. A request does not send itself: a request
// connection turns one or more of them into one HTTP request.
//
// Parameter values are strings, numbers, data or images; data and images
// are attachments: they never go into a query and are sent as multipart
// parts.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "graphics/Image.h"
#include "net/URLResponse.h"
#include "plaza/core/PZRequestMetadata.h"

class PZGraphObject;
class PZGraphValue;
class PZRequest;
class PZRequestConnection;
class PZSession;

// The legacy request delegate. A connection that carries one request with a
// delegate reports to it instead of the completion handler, calling only
// the methods whose flag `respondsTo()` sets.
class PZRequestDelegate {
 public:
  enum Responds : uint32_t {
    RespondsToRequestLoading = 1u << 0,
    RespondsToDidReceiveResponse = 1u << 1,
    RespondsToDidLoadRawResponse = 1u << 2,
    RespondsToDidLoad = 1u << 3,
    RespondsToDidFailWithError = 1u << 4,
  };
  virtual ~PZRequestDelegate() = default;
  virtual uint32_t respondsTo() const = 0;
  virtual void requestLoading(PZRequest& /*request*/) {}
  // No response for a reply taken from the disk cache.
  virtual void requestDidReceiveResponse(PZRequest& /*request*/, const std::optional<plat::URLResponse>& /*response*/) {}
  virtual void requestDidLoadRawResponse(PZRequest& /*request*/, const std::vector<uint8_t>& /*data*/) {}
  virtual void requestDidLoad(PZRequest& /*request*/, const plat::Value& /*result*/) {}
  virtual void requestDidFailWithError(PZRequest& /*request*/, const plat::Error& /*error*/) {}
};

class PZRequest : public std::enable_shared_from_this<PZRequest> {
 public:
  // A plain value (string, number or data) or an image.
  using Parameter = std::variant<plat::Value, plat::Image>;
  using Parameters = std::map<std::string, Parameter, std::less<>>;
  using OptionalString = std::optional<std::string>;
  using CompletionHandler = PZRequestMetadata::Handler;

  // Legacy request states.
  enum State : uint64_t { StateNotStarted = 0, StateLoading = 1, StateComplete = 2 };

  // GET when no method is given; the parameters are copied.
  PZRequest(std::shared_ptr<PZSession> session, OptionalString graphPath, Parameters parameters = {},
            OptionalString HTTPMethod = std::nullopt);
  PZRequest() : PZRequest(nullptr, std::nullopt) {}
  // No parameters and POST, then the graph object is set.
  static std::shared_ptr<PZRequest> createForPost(std::shared_ptr<PZSession> session, OptionalString graphPath,
                                                  std::shared_ptr<PZGraphObject> graphObject);
  // A legacy REST call: no graph path.
  static std::shared_ptr<PZRequest> createWithRestMethod(std::shared_ptr<PZSession> session, OptionalString restMethod,
                                                         Parameters parameters, OptionalString HTTPMethod);

  const std::shared_ptr<PZSession>& session() const { return session_; }
  void setSession(std::shared_ptr<PZSession> session) { session_ = std::move(session); }
  const OptionalString& graphPath() const { return graphPath_; }
  void setGraphPath(OptionalString path) { graphPath_ = std::move(path); }
  const OptionalString& restMethod() const { return restMethod_; }
  void setRestMethod(OptionalString method) { restMethod_ = std::move(method); }
  const std::string& HTTPMethod() const { return HTTPMethod_; }
  void setHTTPMethod(std::string method) { HTTPMethod_ = std::move(method); }
  Parameters& parameters() { return parameters_; }
  const Parameters& parameters() const { return parameters_; }
  // Replaces the parameters (the legacy setter).
  void setParams(Parameters parameters) { parameters_ = std::move(parameters); }
  const std::shared_ptr<PZGraphObject>& graphObject() const { return graphObject_; }
  // Always turns the method into POST, also for no object.
  void setGraphObject(std::shared_ptr<PZGraphObject> object);
  bool canCloseSessionOnError() const { return canCloseSessionOnError_; }
  void setCanCloseSessionOnError(bool value) { canCloseSessionOnError_ = value; }
  bool skipClientToken() const { return skipClientToken_; }
  void setSkipClientToken(bool value) { skipClientToken_ = value; }
  const OptionalString& versionPart() const { return versionPart_; }
  void overrideVersionPartWith(std::string versionPart) { versionPart_ = std::move(versionPart); }

  // Legacy state, kept for the legacy delegate path.
  State state() const { return state_; }
  void setState(State state) { state_ = state; }
  bool loading() const { return state_ == StateLoading; }
  bool sessionDidExpire() const { return sessionDidExpire_; }
  void setSessionDidExpire(bool value) { sessionDidExpire_ = value; }
  // Not owned: the delegate outlives the request's loads.
  PZRequestDelegate* delegate() const { return delegate_; }
  void setDelegate(PZRequestDelegate* delegate) { delegate_ = delegate; }
  const OptionalString& url() const { return url_; }
  void setUrl(OptionalString url) { url_ = std::move(url); }
  // The error of the last failed load of the legacy path.
  const std::optional<plat::Error>& error() const { return error_; }
  void setError(std::optional<plat::Error> error) { error_ = std::move(error); }

  // Queues the request alone in a new connection (180 s time-out), starts it
  // and returns it. The request must be held by a shared pointer.
  std::shared_ptr<PZRequestConnection> startWithCompletionHandler(CompletionHandler handler);

  // "<PZRequest: 0x…, session: 0x…, graphPath: …, …, parameters: {…}>".
  std::string description() const;

  // Convenience constructors; the session is the active session when open.
  static std::shared_ptr<PZRequest> requestForMe();
  static std::shared_ptr<PZRequest> requestForMyFriends();
  static std::shared_ptr<PZRequest> requestForUploadPhoto(const plat::Image& photo);
  static std::shared_ptr<PZRequest> requestForGraphPath(OptionalString graphPath);
  // DELETE of the object's id (an id, or an object holding an "id").
  static std::shared_ptr<PZRequest> requestForDeleteObject(const PZGraphValue& object);
  static std::shared_ptr<PZRequest> requestForPostWithGraphPath(OptionalString graphPath,
                                                                std::shared_ptr<PZGraphObject> graphObject);
  static std::shared_ptr<PZRequest> requestForPostStatusUpdate(std::string message);
  // `place` and each tag are ids, or graph objects holding an "id".
  static std::shared_ptr<PZRequest> requestForPostStatusUpdate(std::string message, const plat::Value* place,
                                                               const std::vector<plat::Value>& tags);
  static std::shared_ptr<PZRequest> requestWithGraphPath(OptionalString graphPath, Parameters parameters,
                                                         OptionalString HTTPMethod);
  static std::shared_ptr<PZRequest> requestForPlacesSearch(double latitude, double longitude, long radiusInMeters,
                                                           long resultsLimit, const OptionalString& searchText);
  static std::shared_ptr<PZRequest> requestForUploadStagingResourceWithImage(const plat::Image& image);
  // Open Graph objects: a POST to "me/objects/<type>", or to the object's
  // id, with the object (marked for creation) under "object". No object
  // gives no request.
  static std::shared_ptr<PZRequest> requestForPostOpenGraphObject(const std::shared_ptr<PZGraphObject>& object);
  static std::shared_ptr<PZRequest> requestForPostOpenGraphObjectWithType(
      const PZGraphValue& type, const PZGraphValue& title, const PZGraphValue& image, const PZGraphValue& url,
      const PZGraphValue& description, const std::shared_ptr<PZGraphObject>& objectProperties);
  static std::shared_ptr<PZRequest> requestForUpdateOpenGraphObject(const std::shared_ptr<PZGraphObject>& object);
  static std::shared_ptr<PZRequest> requestForUpdateOpenGraphObjectWithId(
      const PZGraphValue& objectId, const PZGraphValue& title, const PZGraphValue& image, const PZGraphValue& url,
      const PZGraphValue& description, const std::shared_ptr<PZGraphObject>& objectProperties);
  // The path is the id as given (its text).
  static std::shared_ptr<PZRequest> requestForUpdateOpenGraphObjectWithId(const PZGraphValue& objectId,
                                                                          const std::shared_ptr<PZGraphObject>& object);
  // The app events' custom-audience request for the session (a maker
  // installed here replaces theirs); none when they decline.
  using CustomAudienceRequestMaker = std::function<std::shared_ptr<PZRequest>(const std::shared_ptr<PZSession>&)>;
  static std::shared_ptr<PZRequest> requestForCustomAudienceThirdPartyID(const std::shared_ptr<PZSession>& session);
  static void setCustomAudienceRequestMaker(CustomAudienceRequestMaker maker);

  // The base URL, "?" (or "&" when it has a query) and the key=value pairs
  // of the plain parameters, values URL-encoded, keys as they are.
  // Attachments are left out; with GET each logs a developer error.
  static std::string serializeURL(std::string_view baseURL, const Parameters& params,
                                  std::string_view httpMethod = "GET");

 private:
  std::shared_ptr<PZSession> session_;
  OptionalString graphPath_;
  OptionalString restMethod_;
  std::string HTTPMethod_;
  Parameters parameters_;
  std::shared_ptr<PZGraphObject> graphObject_;
  bool canCloseSessionOnError_ = true;
  bool skipClientToken_ = false;
  OptionalString versionPart_;
  State state_ = StateNotStarted;
  bool sessionDidExpire_ = false;
  OptionalString url_;
  std::optional<plat::Error> error_;
  PZRequestDelegate* delegate_ = nullptr;
};
