#include "plaza/core/PZRequest.h"

#include <cstdio>

#include "plaza/core/PZGraphObject.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"

namespace {

bool isAttachment(const PZRequest::Parameter& value) {
  return std::holds_alternative<plat::Image>(value) || std::get<plat::Value>(value).isData();
}

std::string formatted(const char* format, double a, double b) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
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
  auto request = std::make_shared<PZRequest>(std::move(session), std::move(graphPath), Parameters{}, "POST");
  request->setGraphObject(std::move(graphObject));
  return request;
}

std::shared_ptr<PZRequest> PZRequest::createWithRestMethod(std::shared_ptr<PZSession> session,
                                                           OptionalString restMethod, Parameters parameters,
                                                           OptionalString HTTPMethod) {
  auto request =
      std::make_shared<PZRequest>(std::move(session), std::nullopt, std::move(parameters), std::move(HTTPMethod));
  request->setRestMethod(std::move(restMethod));
  return request;
}

void PZRequest::setGraphObject(std::shared_ptr<PZGraphObject> object) {
  graphObject_ = std::move(object);
  HTTPMethod_ = "POST";
}

std::shared_ptr<PZRequest> PZRequest::requestForMe() { return requestForGraphPath("me"); }

std::shared_ptr<PZRequest> PZRequest::requestForMyFriends() {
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
  return std::make_shared<PZRequest>(PZSession::activeSessionIfOpen(), std::move(graphPath), std::move(parameters),
                                     std::move(HTTPMethod));
}

std::shared_ptr<PZRequest> PZRequest::requestForPlacesSearch(double latitude, double longitude, long radiusInMeters,
                                                             long resultsLimit, const OptionalString& searchText) {
  Parameters parameters{{"type", plat::Value("place")},
                        {"limit", plat::Value(std::to_string(resultsLimit))},
                        {"center", plat::Value(formatted("%lf,%lf", latitude, longitude))},
                        {"distance", plat::Value(std::to_string(radiusInMeters))}};
  if (searchText && !searchText->empty()) parameters["q"] = plat::Value(*searchText);
  return requestWithGraphPath("search", std::move(parameters), std::nullopt);
}

std::shared_ptr<PZRequest> PZRequest::requestForUploadStagingResourceWithImage(const plat::Image& image) {
  return requestWithGraphPath("me/staging_resources", Parameters{{"file", image}}, "POST");
}

std::string PZRequest::serializeURL(std::string_view baseURL, const Parameters& params, std::string_view httpMethod) {
  std::string pairs;
  for (const auto& [key, value] : params) {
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
  url += baseURL.find('?') == std::string_view::npos ? '?' : '&';
  url += pairs;
  return url;
}
