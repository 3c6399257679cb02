/*
 * Holds the stateless helpers a session uses around a login. For a reply, the URL is first matched
 * and split into parameters, then the client state is decoded from them, and the expiration date
 * is read from the same kind of parameters. For a request, the permissions are sorted into read
 * and publish ones and a bad mix is logged or raised. A permissions response is turned into a list
 * of all names and a list of the granted ones.
 */
#include "plaza/core/PZSessionUtility.h"

#include <cmath>
#include <set>

#include "foundation/Exception.h"
#include "plaza/core/PZAccessTokenData.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSettings.h"

namespace {

// Keeps an absent parameter (nullopt) apart from one that is present but empty.
std::optional<std::string> sessionParam(const PZUtility::Params& params, const char* key) {
  const auto found = params.find(key);
  return found == params.end() ? std::nullopt : std::optional<std::string>(found->second);
}

}  // namespace

bool PZSessionUtility::isOpenSessionResponseURL(std::string_view url) {
  // No application id is passed, so the reply is recognised by its host alone, whichever app's
  // scheme it uses.
  const auto params = queryParamsFromLoginURL(url, std::nullopt, std::nullopt);
  if (!params) return false;
  const auto state = clientStateFromQueryParams(*params);
  if (!state) return false;
  const plat::Value& open = (*state)["is_open_session"];
  // The flag may arrive as a JSON boolean or as a number: true and 1 both count as open, 0 does
  // not.
  return open.isBool() ? open.boolValue() : open.integerValue() != 0;
}

std::optional<PZSessionUtility::Params> PZSessionUtility::queryParamsFromLoginURL(
    std::string_view url, const OptionalString& appID, const OptionalString& urlSchemeSuffix) {
  if (appID) {
    if (!url.starts_with(PZUtility::stringAppBaseUrlFromAppId(appID, urlSchemeSuffix.value_or("")))) {
      return std::nullopt;
    }
  } else if (PZUtility::hostOfURL(url) != "authorize") {
    return std::nullopt;
  }
  return PZUtility::queryParamsDictionaryFromPZURL(url);
}

std::optional<plat::Value> PZSessionUtility::clientStateFromQueryParams(const Params& params) {
  const auto state = sessionParam(params, "state");
  if (!state) return std::nullopt;
  auto decoded = PZUtility::simpleJSONDecode(*state);
  // Other JSON in "state" is refused here, so callers can take any returned value for a client
  // state of this SDK.
  if (!decoded || !decoded->find(PZSessionClientStateMarker)) return std::nullopt;
  return decoded;
}

std::string PZSessionUtility::sessionStateDescription(int32_t state) {
  switch (state) {
    case PZSessionStateCreated:
      return "PZSessionStateCreated";
    case PZSessionStateCreatedTokenLoaded:
      return "PZSessionStateCreatedTokenLoaded";
    case PZSessionStateCreatedOpening:
      return "PZSessionStateCreatedOpening";
    case PZSessionStateClosedLoginFailed:
      return "PZSessionStateClosedLoginFailed";
    case PZSessionStateClosed:
      return "PZSessionStateClosed";
    case PZSessionStateOpen:
      return "PZSessionStateOpen";
    case PZSessionStateOpenTokenExtended:
      return "PZSessionStateOpenTokenExtended";
    default:
      return "[Unknown]";
  }
}

void PZSessionUtility::addWebLoginStartTimeToParams(Params& params) {
  plat::Value::Dictionary e2e;
  e2e["init"] = plat::Value(static_cast<int64_t>(std::llround(static_cast<double>(PZUtility::currentTimeInMilliseconds()))));
  // If encoding fails, "e2e" is still set, to an empty string; an earlier "e2e" is overwritten in
  // either case.
  params["e2e"] = PZUtility::simpleJSONEncode(plat::Value(std::move(e2e))).value_or("");
}

plat::Value::Date PZSessionUtility::expirationDateFromResponseParams(const Params& params) {
  std::optional<plat::Value::Date> date;
  // The presence of "expires_in" decides, not whether it can be read: if it yields no date,
  // "expires" is not tried and the result is the distant future.
  if (const auto expiresIn = sessionParam(params, "expires_in")) {
    date = PZUtility::expirationDateFromExpirationTimeIntervalString(expiresIn);
  } else {
    date = PZUtility::expirationDateFromExpirationUnixTimeString(sessionParam(params, "expires"));
  }
  return date.value_or(PZUtility::distantFuture());
}

bool PZSessionUtility::areRequiredPermissions(const std::optional<Permissions>& required,
                                              const std::optional<Permissions>& available) {
  // No requirement is met by anything, and so is an empty list, since the loop below then finds
  // nothing missing. Unknown available permissions count as none: requiring "email" from them
  // fails.
  if (!required) return true;
  const std::set<std::string> have = available ? std::set<std::string>(available->begin(), available->end())
                                               : std::set<std::string>();
  for (const std::string& permission : *required) {
    if (!have.count(permission)) return false;
  }
  return true;
}

void PZSessionUtility::validateRequestForPermissions(const Permissions& permissions,
                                                     PZSessionDefaultAudience defaultAudience, bool allowSystemAccount,
                                                     bool isRead) {
  if (permissions.empty() || !allowSystemAccount) return;
  // Only publish requests need an audience. The three valid values are listed one by one, so
  // PZSessionDefaultAudienceNone and any number outside the enumeration raise.
  if (!isRead && defaultAudience != PZSessionDefaultAudienceJustMe && defaultAudience != PZSessionDefaultAudienceFriends &&
      defaultAudience != PZSessionDefaultAudienceEveryone) {
    throw plat::Exception(PZInvalidOperationException,
                          "PZSession: Publish permissions were requested without specifying an audience; use "
                          "PZSessionDefaultAudienceJustMe, PZSessionDefaultAudienceFriends, or "
                          "PZSessionDefaultAudienceEveryone");
  }
  // The call stands first so that the mix is logged for both kinds of request. Only a read request
  // then raises; a publish request with read permissions in it goes on with just the log entry.
  if (logIfFoundUnexpectedPermissions(permissions, isRead) && isRead) {
    throw plat::Exception(PZInvalidOperationException,
                          "PZSession: Publish or manage permissions are not permitted to to be requested with read "
                          "permissions.");
  }
}

// Appends to both lists without clearing them, so pass empty ones. Every granted name is also in
// the full list, which makes the difference between them the declined permissions.
void PZSessionUtility::extractPermissionsFromResponse(const plat::Value& response, Permissions& allPermissions,
                                                      Permissions& grantedPermissions) {
  const plat::Value& data = response["data"];
  if (!data.isArray() || data.arrayValue().empty()) return;
  const plat::Value::Array& entries = data.arrayValue();
  // The form with one dictionary whose keys are the permission names: [{"email": 1, "likes": 1}]
  // puts both names in both lists, and the values are not looked at. A single entry that has a
  // "permission" member belongs to the other form and goes to the loop.
  if (entries.size() == 1 && entries[0].isDictionary() && entries[0]["permission"].isNull()) {
    for (const auto& [name, value] : entries[0].dictionaryValue()) {
      allPermissions.push_back(name);
      grantedPermissions.push_back(name);
    }
    return;
  }
  for (const plat::Value& entry : entries) {
    // An entry without a permission name says nothing; it is skipped.
    const plat::Value& permission = entry["permission"];
    if (!permission.isString()) continue;
    allPermissions.push_back(permission.stringValue());
    const plat::Value& status = entry["status"];
    // An entry {"permission": "likes", "status": "declined"} adds "likes" to the full list only; a
    // missing status has the same effect.
    if (status.isString() && status.stringValue() == "granted") grantedPermissions.push_back(permission.stringValue());
  }
}

bool PZSessionUtility::logIfFoundUnexpectedPermissions(const Permissions& permissions, bool isRead) {
  bool publish = false;
  bool read = false;
  for (const std::string& permission : permissions) {
    if (PZUtility::isPublishPermission(permission)) {
      publish = true;
    } else {
      read = true;
    }
    // Once both kinds have been seen, the remaining names cannot change the result.
    if (publish && read) break;
  }
  // What counts as unexpected depends on the request: read permissions in a publish request,
  // publish ones in a read request. An empty list holds neither and gives false.
  if (!isRead && read) {
    PZLogger::singleShotLogEntry(
        PZLoggingBehaviorDeveloperErrors,
        "PZSession: a permission request for publish or manage permissions contains unexpected read permissions");
    return true;
  }
  if (isRead && publish) {
    PZLogger::singleShotLogEntry(
        PZLoggingBehaviorDeveloperErrors,
        "PZSession: a permission request for read permissions contains unexpected publish or manage permissions");
    return true;
  }
  return false;
}

PZSessionLoginBehavior PZSessionUtility::loginBehaviorForLoginType(PZSessionLoginType loginType) {
  switch (loginType) {
    case PZSessionLoginTypeSystemAccount:
      return PZSessionLoginBehaviorSystemAccountFirst;
    case PZSessionLoginTypeLoginDialog:
      return PZSessionLoginBehaviorDialogOnly;
    // App and Safari logins share this behaviour with test users and tokens without a login type.
    default:
      return PZSessionLoginBehaviorAppSwitchWithDialogFallback;
  }
}
