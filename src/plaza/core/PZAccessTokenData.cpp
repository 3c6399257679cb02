/*
 * Builds access token data from separate values, from a URL that carries a token, or from a stored
 * dictionary, and writes it back as a dictionary. The URL and dictionary factories only extract
 * and convert; both end in createTokenFromString, which refuses blank tokens and fills in missing
 * dates. Equality and hash both treat the permissions as a set and must stay in step with each
 * other.
 */
#include "plaza/core/PZAccessTokenData.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "plaza/core/PZUtility.h"
#include "sys/Md5.h"

namespace {

using Date = plat::Value::Date;

// The range from '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
// An empty text is blank too, as all_of holds for an empty range.
bool isBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The same in every run, unlike std::hash: the first eight bytes of the MD5.
uint64_t stableHash(std::string_view text) {
  const auto digest = plat::md5(text);
  uint64_t hash = 0;
  // Shifting puts the first digest byte highest, so the number does not depend on the machine's
  // byte order.
  for (size_t i = 0; i < 8; ++i) hash = (hash << 8) | digest[i];
  return hash;
}

// Dates less than a microsecond apart may share a hash though they compare unequal; that is only a
// collision.
uint64_t stableHash(const std::optional<Date>& date) {
  if (!date) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(date->time_since_epoch()).count());
}

// Order and duplicates do not count, as in equality.
uint64_t stableHash(const std::optional<std::vector<std::string>>& permissions) {
  // A missing list and an empty one both hash to 0, because asSet makes them equal.
  if (!permissions) return 0;
  uint64_t hash = 0;
  // The set sorts and removes repeats, so "b", "a", "a" hashes like "a", "b".
  for (const std::string& permission : std::set<std::string>(permissions->begin(), permissions->end())) {
    hash = hash * 31 + stableHash(permission);
  }
  return hash;
}

// Two missing dates do not count as the same; both must be present and match.
bool sameDate(const std::optional<Date>& receiver, const std::optional<Date>& other) {
  return receiver && other && *receiver == *other;
}

std::set<std::string> asSet(const std::optional<std::vector<std::string>>& list) {
  return list ? std::set<std::string>(list->begin(), list->end()) : std::set<std::string>();
}

// A member of another type counts as missing, so createTokenFromString supplies its default.
std::optional<Date> dateMember(const plat::Value& dictionary, const char* key) {
  const plat::Value& value = dictionary[key];
  return value.isDate() ? std::optional<Date>(value.dateValue()) : std::nullopt;
}

}  // namespace

PZAccessTokenData::PZAccessTokenData(std::string accessToken, std::optional<Permissions> permissions,
                                     std::optional<Date> expirationDate, PZSessionLoginType loginType,
                                     std::optional<Date> refreshDate, std::optional<Date> permissionsRefreshDate)
    : loginType_(loginType),
      accessToken_(std::move(accessToken)),
      permissions_(std::move(permissions)),
      expirationDate_(expirationDate),
      refreshDate_(refreshDate),
      permissionsRefreshDate_(permissionsRefreshDate) {}

// Without an expiration date the token gets the distant future, without a refresh date the current
// time, and without a permissions refresh date the distant past, so permissions of unknown age
// look as old as possible. Tokens made here therefore have all three dates.
std::optional<PZAccessTokenData> PZAccessTokenData::createTokenFromString(
    const OptionalString& accessToken, std::optional<Permissions> permissions, std::optional<Date> expirationDate,
    PZSessionLoginType loginType, std::optional<Date> refreshDate, std::optional<Date> permissionsRefreshDate) {
  if (!accessToken || isBlank(*accessToken)) return std::nullopt;
  return PZAccessTokenData(*accessToken, std::move(permissions), expirationDate.value_or(PZUtility::distantFuture()), loginType,
                           refreshDate.value_or(PZUtility::currentDate()),
                           permissionsRefreshDate.value_or(PZUtility::distantPast()));
}

// The URL must start with this app's own base, formed from the app ID and scheme suffix; otherwise
// its parameters are not even read. The permissions stay unset, and the refresh date becomes the
// current time.
std::optional<PZAccessTokenData> PZAccessTokenData::createTokenFromPlazaURL(std::string_view url,
                                                                            const OptionalString& appID,
                                                                            const OptionalString& urlSchemeSuffix) {
  const std::string base = PZUtility::stringAppBaseUrlFromAppId(appID.value_or(""), urlSchemeSuffix.value_or(""));
  if (!url.starts_with(base)) return std::nullopt;
  const PZUtility::Params params = PZUtility::queryParamsDictionaryFromPZURL(url);
  const auto token = params.find("access_token");
  const auto expiresIn = params.find("expires_in");
  return createTokenFromString(
      token == params.end() ? std::nullopt : OptionalString(token->second), std::nullopt,
      PZUtility::expirationDateFromExpirationTimeIntervalString(
          expiresIn == params.end() ? std::nullopt : OptionalString(expiresIn->second)),
      PZSessionLoginTypePlazaApp, std::nullopt);
}

std::optional<PZAccessTokenData> PZAccessTokenData::createTokenFromDictionary(const plat::Value& dictionary) {
  if (!dictionary.isDictionary()) return std::nullopt;
  const plat::Value& token = dictionary[PZTokenInformationTokenKey];
  const plat::Value& type = dictionary[PZTokenInformationLoginTypeLoginKey];
  auto loginType = static_cast<PZSessionLoginType>(type.isInteger() ? static_cast<int32_t>(type.integerValue()) : 0);
  const plat::Value& isPlazaLogin = dictionary[PZTokenInformationIsPlazaLoginKey];
  // The boolean flag counts only when the dictionary gives no login type; a recorded type takes
  // precedence.
  if (loginType == PZSessionLoginTypeNone && isPlazaLogin.isBool() && isPlazaLogin.boolValue()) {
    loginType = PZSessionLoginTypePlazaApp;
  }
  // Stays unset when the dictionary has no array here, while an empty array gives an empty list.
  // Items that are not strings are skipped.
  std::optional<Permissions> permissions;
  const plat::Value& list = dictionary[PZTokenInformationPermissionsKey];
  if (list.isArray()) {
    permissions.emplace();
    for (const plat::Value& item : list.arrayValue()) {
      if (item.isString()) permissions->push_back(item.stringValue());
    }
  }
  // A token that is missing or not a string is passed on as nullopt, which makes the whole result
  // nullopt.
  return createTokenFromString(token.isString() ? OptionalString(token.stringValue()) : std::nullopt,
                               std::move(permissions), dateMember(dictionary, PZTokenInformationExpirationDateKey),
                               loginType, dateMember(dictionary, PZTokenInformationRefreshDateKey),
                               dateMember(dictionary, PZTokenInformationPermissionsRefreshDateKey));
}

// Uses the keys createTokenFromDictionary reads, so the two must change together. Unset members
// are left out rather than written as null, which keeps unset permissions distinct from an empty
// list.
plat::Value PZAccessTokenData::dictionary() const {
  plat::Value::Dictionary out;
  out[PZTokenInformationTokenKey] = plat::Value(accessToken_);
  if (expirationDate_) out[PZTokenInformationExpirationDateKey] = plat::Value(*expirationDate_);
  out[PZTokenInformationLoginTypeLoginKey] = plat::Value(static_cast<int64_t>(loginType_));
  if (refreshDate_) out[PZTokenInformationRefreshDateKey] = plat::Value(*refreshDate_);
  if (permissions_) {
    plat::Value::Array list;
    for (const std::string& permission : *permissions_) list.emplace_back(permission);
    out[PZTokenInformationPermissionsKey] = plat::Value(std::move(list));
  }
  if (permissionsRefreshDate_) out[PZTokenInformationPermissionsRefreshDateKey] = plat::Value(*permissionsRefreshDate_);
  return plat::Value(std::move(out));
}

// The identity test does more than save time: an object with a missing date equals itself only
// through it, since sameDate refuses missing dates.
bool PZAccessTokenData::isEqualToAccessTokenData(const PZAccessTokenData& other) const {
  if (this == &other) return true;
  return accessToken_ == other.accessToken_ && asSet(permissions_) == asSet(other.permissions_) &&
         sameDate(expirationDate_, other.expirationDate_) && loginType_ == other.loginType_ &&
         sameDate(refreshDate_, other.refreshDate_) && sameDate(permissionsRefreshDate_, other.permissionsRefreshDate_);
}

// Multiplying by 31 before each addition makes position count, so swapping the expiration and
// refresh dates normally changes the hash. A field added here must also be compared in
// isEqualToAccessTokenData, or equal objects could hash differently.
uint64_t PZAccessTokenData::hash() const {
  // Unsigned arithmetic wraps around by definition.
  uint64_t hash = 1;
  hash = hash * 31 + stableHash(accessToken_);
  hash = hash * 31 + stableHash(permissions_);
  hash = hash * 31 + stableHash(expirationDate_);
  hash = hash * 31 + stableHash(refreshDate_);
  hash = hash * 31 + static_cast<uint64_t>(static_cast<int64_t>(loginType_));
  hash = hash * 31 + stableHash(permissionsRefreshDate_);
  return hash;
}
