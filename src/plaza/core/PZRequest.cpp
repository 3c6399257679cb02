/*
 * Builds Graph API requests and hands them to a connection to be sent. Most convenience
 * constructors end in requestWithGraphPath, or for bodies in createForPost, and both take the
 * active session at the time of the call. Open Graph posts and updates meet in
 * postOpenGraphObject, which marks the object and wraps it in the body. Ids, tags and plain query
 * values are turned into text by PZUtility::stringPZIDFromObject. The one piece of shared state is
 * the replaceable custom-audience maker, guarded by its own mutex.
 */
#include "plaza/core/PZRequest.h"

#include <charconv>
#include <mutex>

#include "foundation/Format.h"
#include "foundation/Json.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZRequestConnection.h"

#include "plaza/core/PZGraphObject.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"

namespace {

// The variant has just two alternatives, so once an image is ruled out the std::get cannot throw.
bool isAttachment(const PZRequest::Parameter& value) {
  return std::holds_alternative<plat::Image>(value) || std::get<plat::Value>(value).isData();
}

// "%lf,%lf" as the C locale writes it, whatever locale the process runs
// in: the server reads a point as decimal, comma-separated.
std::string fixedPair(double a, double b) {
  // The largest double has 309 digits before the point; with sign, point and six decimals that is
  // 317 characters. Two of them and the comma need 635, so neither conversion can run out of room.
  // For example, 37.5 and -122.25 give "37.500000,-122.250000".
  char text[700];
  char* end = std::to_chars(text, text + sizeof text, a, std::chars_format::fixed, 6).ptr;
  *end++ = ',';
  end = std::to_chars(end, text + sizeof text, b, std::chars_format::fixed, 6).ptr;
  // std::to_chars writes no terminating zero, so the text is built from the range.
  return std::string(text, end);
}

std::mutex gMakerMutex;
// Empty until a maker is installed. Callers hold gMakerMutex; the function object is never
// destroyed, so it stays usable during process exit.
PZRequest::CustomAudienceRequestMaker& customAudienceMaker() {
  static auto* maker = new PZRequest::CustomAudienceRequestMaker;
  return *maker;
}

// The body of an Open Graph object post: the object under "object".
std::shared_ptr<PZRequest> postOpenGraphObject(std::string graphPath, const std::shared_ptr<PZGraphObject>& object) {
  if (!object) return nullptr;
  // This marks the caller's own object, not a copy, and the mark stays on it after the request is
  // built. The body then shares that object.
  object->setProvisionedForPost(true);
  auto body = PZGraphObject::graphObject();
  body->setObject(PZGraphValue(object), "object");
  return PZRequest::requestForPostWithGraphPath(std::move(graphPath), body);
}

std::string describeParameters(const PZRequest::Parameters& parameters) {
  std::string text = "{";
  for (const auto& [key, value] : parameters) {
    // Only the opening brace is there before the first pair, so a length over 1 means a separator
    // is due: "{limit = 5; type = place}". Attachments are shown by size, never by content.
    text += text.size() > 1 ? "; " : "";
    text += key + " = ";
    if (const auto* image = std::get_if<plat::Image>(&value)) {
      text += plat::format("<Image %dx%d>", image->pixelWidth(), image->pixelHeight());
    } else if (const plat::Value& plain = std::get<plat::Value>(value); plain.isData()) {
      text += plat::format("<Data %zu bytes>", plain.dataValue().size());
    } else {
      text += PZUtility::stringPZIDFromObject(PZGraphValue(plain));
    }
  }
  return text + "}";
}

}  // namespace

PZRequest::PZRequest(std::shared_ptr<PZSession> session, OptionalString graphPath, Parameters parameters,
                     OptionalString HTTPMethod)
    : session_(std::move(session)),
      graphPath_(std::move(graphPath)),
      HTTPMethod_(HTTPMethod ? std::move(*HTTPMethod) : std::string("GET")),
      parameters_(std::move(parameters)) {}

std::shared_ptr<PZRequest> PZRequest::createForPost(std::shared_ptr<PZSession> session, OptionalString graphPath,
                                                    std::shared_ptr<PZGraphObject> graphObject) {
  // The request is made by make_shared, which startWithCompletionHandler depends on for
  // shared_from_this.
  auto request = std::make_shared<PZRequest>(std::move(session), std::move(graphPath), Parameters{}, "POST");
  request->setGraphObject(std::move(graphObject));
  return request;
}

std::shared_ptr<PZRequest> PZRequest::createWithRestMethod(std::shared_ptr<PZSession> session,
                                                           OptionalString restMethod, Parameters parameters,
                                                           OptionalString HTTPMethod) {
  auto request =
      std::make_shared<PZRequest>(std::move(session), std::nullopt, std::move(parameters), std::move(HTTPMethod));
  // The constructor has no parameter for a REST method, so it is set afterwards and the graph path
  // stays empty.
  request->setRestMethod(std::move(restMethod));
  return request;
}

void PZRequest::setGraphObject(std::shared_ptr<PZGraphObject> object) {
  graphObject_ = std::move(object);
  // Runs on every call, so a caller wanting another method must set it after the graph object.
  HTTPMethod_ = "POST";
}

std::shared_ptr<PZRequest> PZRequest::requestForMe() { return requestForGraphPath("me"); }

std::shared_ptr<PZRequest> PZRequest::requestForMyFriends() {
  // The user name is requested only in platform compatibility mode.
  const char* fields = PZSettings::isPlatformCompatibilityEnabled() ? "id,name,username,first_name,last_name"
                                                                    : "id,name,first_name,last_name";
  return requestWithGraphPath("me/friends", Parameters{{"fields", plat::Value(fields)}}, std::nullopt);
}

std::shared_ptr<PZRequest> PZRequest::requestForUploadPhoto(const plat::Image& photo) {
  return requestWithGraphPath("me/photos", Parameters{{"picture", photo}}, "POST");
}

std::shared_ptr<PZRequest> PZRequest::requestForGraphPath(OptionalString graphPath) {
  return requestWithGraphPath(std::move(graphPath), {}, std::nullopt);
}

std::shared_ptr<PZRequest> PZRequest::requestForDeleteObject(const PZGraphValue& object) {
  // The object's id alone forms the path; the object itself is not sent.
  return requestWithGraphPath(PZUtility::stringPZIDFromObject(object), {}, "DELETE");
}

std::shared_ptr<PZRequest> PZRequest::requestForPostWithGraphPath(OptionalString graphPath,
                                                                  std::shared_ptr<PZGraphObject> graphObject) {
  return createForPost(PZSession::activeSessionIfOpen(), std::move(graphPath), std::move(graphObject));
}

std::shared_ptr<PZRequest> PZRequest::requestForPostStatusUpdate(std::string message) {
  return requestForPostStatusUpdate(std::move(message), nullptr, {});
}

std::shared_ptr<PZRequest> PZRequest::requestForPostStatusUpdate(std::string message, const plat::Value* place,
                                                                 const std::vector<plat::Value>& tags) {
  Parameters parameters{{"message", plat::Value(std::move(message))}};
  // Place and tags are reduced to their ids; tags with ids 12 and 34 become "12,34". With no place
  // or no tags the parameter is left out altogether.
  if (place) parameters["place"] = plat::Value(PZUtility::stringPZIDFromObject(PZGraphValue(*place)));
  std::string tagList;
  for (const plat::Value& tag : tags) {
    if (!tagList.empty()) tagList += ',';
    tagList += PZUtility::stringPZIDFromObject(PZGraphValue(tag));
  }
  if (!tagList.empty()) parameters["tags"] = plat::Value(std::move(tagList));
  return requestWithGraphPath("me/feed", std::move(parameters), "POST");
}

std::shared_ptr<PZRequest> PZRequest::requestWithGraphPath(OptionalString graphPath, Parameters parameters,
                                                           OptionalString HTTPMethod) {
  // The session is fixed here: a session that becomes active later does not change the request
  // unless setSession is called.
  return std::make_shared<PZRequest>(PZSession::activeSessionIfOpen(), std::move(graphPath), std::move(parameters),
                                     std::move(HTTPMethod));
}

std::shared_ptr<PZRequest> PZRequest::requestForPlacesSearch(double latitude, double longitude, long radiusInMeters,
                                                             long resultsLimit, const OptionalString& searchText) {
  Parameters parameters{{"type", plat::Value("place")},
                        {"limit", plat::Value(std::to_string(resultsLimit))},
                        {"center", plat::Value(fixedPair(latitude, longitude))},
                        {"distance", plat::Value(std::to_string(radiusInMeters))}};
  // Missing and empty search text are treated alike: no "q" is sent, and the search goes by place
  // type, centre and distance alone.
  if (searchText && !searchText->empty()) parameters["q"] = plat::Value(*searchText);
  return requestWithGraphPath("search", std::move(parameters), std::nullopt);
}

std::shared_ptr<PZRequest> PZRequest::requestForUploadStagingResourceWithImage(const plat::Image& image) {
  return requestWithGraphPath("me/staging_resources", Parameters{{"file", image}}, "POST");
}

std::string PZRequest::serializeURL(std::string_view baseURL, const Parameters& params, std::string_view httpMethod) {
  std::string pairs;
  for (const auto& [key, value] : params) {
    // Attachments are skipped for every method; GET only adds the log entry, and the URL is still
    // returned without them.
    if (isAttachment(value)) {
      if (httpMethod == "GET") {
        PZLogger::singleShotLogEntry(PZLoggingBehaviorDeveloperErrors, "can not use GET to upload a file");
      }
      continue;
    }
    if (!pairs.empty()) pairs += '&';
    pairs += key;
    pairs += '=';
    pairs += PZUtility::stringByURLEncodingString(
        PZUtility::stringPZIDFromObject(PZGraphValue(std::get<plat::Value>(value))));
  }
  std::string url(baseURL);
  // Pairs follow the map's key order: "/search" with type "place" and limit 5 gives
  // "/search?limit=5&type=place", while a base that already has a query is continued with "&". The
  // separator is added even when there are no pairs.
  url += baseURL.find('?') == std::string_view::npos ? '?' : '&';
  url += pairs;
  return url;
}

std::shared_ptr<PZRequest> PZRequest::requestForPostOpenGraphObject(const std::shared_ptr<PZGraphObject>& object) {
  // Checked here as well as in postOpenGraphObject because the type is read from the object first.
  // A type of "book" gives the path "me/objects/book".
  if (!object) return nullptr;
  return postOpenGraphObject("me/objects/" + PZUtility::stringPZIDFromObject(object->objectForKey("type")), object);
}

std::shared_ptr<PZRequest> PZRequest::requestForPostOpenGraphObjectWithType(
    const PZGraphValue& type, const PZGraphValue& title, const PZGraphValue& image, const PZGraphValue& url,
    const PZGraphValue& description, const std::shared_ptr<PZGraphObject>& objectProperties) {
  auto object = PZGraphObject::openGraphObjectForPostWithType(type, title, image, url, description);
  // The extra properties go under "data", apart from the standard fields such as title and image
  // at the top level.
  if (objectProperties) object->setObject(PZGraphObject::graphObjectWrappingDictionary(PZGraphValue(objectProperties)), "data");
  return requestForPostOpenGraphObject(object);
}

std::shared_ptr<PZRequest> PZRequest::requestForUpdateOpenGraphObject(const std::shared_ptr<PZGraphObject>& object) {
  if (!object) return nullptr;
  // The path comes from the object's own "id" entry, so that must be set before the call.
  return requestForUpdateOpenGraphObjectWithId(object->objectForKey("id"), object);
}

std::shared_ptr<PZRequest> PZRequest::requestForUpdateOpenGraphObjectWithId(
    const PZGraphValue& objectId, const PZGraphValue& title, const PZGraphValue& image, const PZGraphValue& url,
    const PZGraphValue& description, const std::shared_ptr<PZGraphObject>& objectProperties) {
  // An update passes a null type, since the object is addressed by id and not by a type path.
  auto object = PZGraphObject::openGraphObjectForPostWithType(PZGraphValue(), title, image, url, description);
  // Stored before the call below, which reads it back to form the path; the id is therefore in
  // both the path and the posted object.
  object->setObject(plat::Value(PZUtility::stringPZIDFromObject(objectId)), "id");
  if (objectProperties) object->setObject(PZGraphObject::graphObjectWrappingDictionary(PZGraphValue(objectProperties)), "data");
  return requestForUpdateOpenGraphObject(object);
}

std::shared_ptr<PZRequest> PZRequest::requestForUpdateOpenGraphObjectWithId(
    const PZGraphValue& objectId, const std::shared_ptr<PZGraphObject>& object) {
  if (!object) return nullptr;
  const plat::Value& id = objectId.value();
  // A string id is used unchanged. For a wrapper value() is null, so it takes the other branch,
  // which extracts the id.
  return postOpenGraphObject(id.isString() ? id.stringValue() : PZUtility::stringPZIDFromObject(objectId), object);
}

std::shared_ptr<PZRequest> PZRequest::requestForCustomAudienceThirdPartyID(const std::shared_ptr<PZSession>& session) {
  CustomAudienceRequestMaker maker;
  {
    std::lock_guard lock(gMakerMutex);
    // The maker is copied under the lock and called after its release, so a maker may itself
    // install another without deadlocking, and a slow one does not block other threads.
    maker = customAudienceMaker();
  }
  return maker ? maker(session) : PZAppEvents::customAudienceThirdPartyIDRequest(session);
}

void PZRequest::setCustomAudienceRequestMaker(CustomAudienceRequestMaker maker) {
  std::lock_guard lock(gMakerMutex);
  // Installing an empty function brings back the app events' own request.
  customAudienceMaker() = std::move(maker);
}

std::shared_ptr<PZRequestConnection> PZRequest::startWithCompletionHandler(CompletionHandler handler) {
  auto connection = PZRequestConnection::create();
  // shared_from_this throws std::bad_weak_ptr if no shared pointer owns the request. The request
  // is added before the start so that the connection has something to send.
  connection->addRequest(shared_from_this(), std::move(handler));
  connection->start();
  return connection;
}

std::string PZRequest::description() const {
  std::string text = plat::format("<PZRequest: %p, session: %p", static_cast<const void*>(this),
                                  static_cast<const void*>(session_.get()));
  // The path, graph object and REST method appear only when set; the method and parameters always
  // do. The id is added after the object's JSON only when it is not null.
  if (graphPath_) text += ", graphPath: " + *graphPath_;
  if (graphObject_) {
    text += ", graphObject: " + plat::toJson(graphObject_->toValue());
    if (const PZGraphValue id = graphObject_->objectID(); !id.isNull()) {
      text += " (id=" + PZUtility::stringPZIDFromObject(id) + ")";
    }
  }
  if (restMethod_) text += ", restMethod: " + *restMethod_;
  text += ", HTTPMethod: " + HTTPMethod_;
  text += ", parameters: " + describeParameters(parameters_) + ">";
  return text;
}
