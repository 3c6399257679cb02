#pragma once
// PZAccessTokenData: one access token as a value: the token string, the
// permissions granted with it, when it expires, how it was obtained and
// when it and its permissions were last refreshed. Its dictionary form is
// what the default token cache keeps in the user defaults (dates stay
// dates).
//
// Equality compares permissions as sets; a date missing on the left side
// counts as unequal (the same object is always equal to itself). The hash
// agrees with equality and is the same in every run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"
#include "plaza/core/PZSessionTypes.h"

// The dictionary form's keys.
inline constexpr const char* PZTokenInformationTokenKey = "invalid.plaza.sdk:TokenInformationTokenKey";
inline constexpr const char* PZTokenInformationExpirationDateKey = "invalid.plaza.sdk:TokenInformationExpirationDateKey";
inline constexpr const char* PZTokenInformationRefreshDateKey = "invalid.plaza.sdk:TokenInformationRefreshDateKey";
inline constexpr const char* PZTokenInformationLoginTypeLoginKey = "invalid.plaza.sdk:TokenInformationLoginTypeLoginKey";
inline constexpr const char* PZTokenInformationIsPlazaLoginKey = "invalid.plaza.sdk:TokenInformationIsPlazaLoginKey";
inline constexpr const char* PZTokenInformationPermissionsKey = "invalid.plaza.sdk:TokenInformationPermissionsKey";
inline constexpr const char* PZTokenInformationPermissionsRefreshDateKey =
    "invalid.plaza.sdk:TokenInformationPermissionsRefreshDateKey";

class PZAccessTokenData {
 public:
  using Date = plat::Value::Date;
  using Permissions = std::vector<std::string>;
  using OptionalString = std::optional<std::string>;

  // The values as given, without defaults.
  PZAccessTokenData(std::string accessToken, std::optional<Permissions> permissions,
                    std::optional<Date> expirationDate, PZSessionLoginType loginType, std::optional<Date> refreshDate,
                    std::optional<Date> permissionsRefreshDate);

  // None for a missing or blank token (the token is kept untrimmed); a
  // missing expiration becomes the distant future, a missing refresh date
  // now, a missing permissions refresh date the distant past.
  static std::optional<PZAccessTokenData> createTokenFromString(
      const OptionalString& accessToken, std::optional<Permissions> permissions, std::optional<Date> expirationDate,
      PZSessionLoginType loginType, std::optional<Date> refreshDate,
      std::optional<Date> permissionsRefreshDate = std::nullopt);
  // A reply URL on the app's base ("pz" + id + suffix + "://authorize")
  // carrying "access_token" (and "expires_in" seconds) in its query or
  // fragment; login type 2.
  static std::optional<PZAccessTokenData> createTokenFromPlazaURL(std::string_view url, const OptionalString& appID,
                                                                  const OptionalString& urlSchemeSuffix);
  // The dictionary form; wrongly typed members count as absent.
  static std::optional<PZAccessTokenData> createTokenFromDictionary(const plat::Value& dictionary);

  plat::Value dictionary() const;

  PZSessionLoginType loginType() const { return loginType_; }
  const std::string& accessToken() const { return accessToken_; }
  const std::optional<Permissions>& permissions() const { return permissions_; }
  void setPermissions(std::optional<Permissions> permissions) { permissions_ = std::move(permissions); }
  const std::optional<Date>& expirationDate() const { return expirationDate_; }
  const std::optional<Date>& refreshDate() const { return refreshDate_; }
  void setRefreshDate(std::optional<Date> date) { refreshDate_ = date; }
  const std::optional<Date>& permissionsRefreshDate() const { return permissionsRefreshDate_; }
  void setPermissionsRefreshDate(std::optional<Date> date) { permissionsRefreshDate_ = date; }

  bool isEqualToAccessTokenData(const PZAccessTokenData& other) const;
  friend bool operator==(const PZAccessTokenData& a, const PZAccessTokenData& b) {
    return a.isEqualToAccessTokenData(b);
  }
  uint64_t hash() const;
  // The token string.
  const std::string& description() const { return accessToken_; }

 private:
  PZSessionLoginType loginType_;
  std::string accessToken_;
  std::optional<Permissions> permissions_;
  std::optional<Date> expirationDate_;
  std::optional<Date> refreshDate_;
  std::optional<Date> permissionsRefreshDate_;
};
