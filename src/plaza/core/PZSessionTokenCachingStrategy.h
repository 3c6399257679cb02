#pragma once
// PZSessionTokenCachingStrategy: where a session keeps its token between
// launches. This one, the default, keeps the token's dictionary form in the
// standard user defaults under its key ("PZAccessTokenInformationKey"
// unless another is given), synchronised at every change; the null cache
// and the manual cache derive from it.

#include <memory>
#include <optional>
#include <string>

#include "foundation/Value.h"
#include "plaza/core/PZAccessTokenData.h"

inline constexpr const char* PZAccessTokenInformationKeyName = "PZAccessTokenInformationKey";

class PZSessionTokenCachingStrategy {
 public:
  // Nullopt: the default key.
  explicit PZSessionTokenCachingStrategy(std::optional<std::string> keyName = std::nullopt);
  virtual ~PZSessionTokenCachingStrategy() = default;

  // The shared default cache and the shared null cache, made on first use.
  static std::shared_ptr<PZSessionTokenCachingStrategy> defaultInstance();
  static std::shared_ptr<PZSessionTokenCachingStrategy> nullCacheInstance();

  // A non-empty string under the token key and a date under the expiration
  // key.
  static bool isValidTokenInformation(const plat::Value& tokenInformation);

  const std::string& accessTokenInformationKeyName() const { return keyName_; }

  virtual void cacheTokenInformation(const plat::Value& tokenInformation);
  // Null when nothing is stored.
  virtual plat::Value fetchTokenInformation();
  virtual void clearToken();

  void cachePZAccessTokenData(const PZAccessTokenData& accessToken);
  // None unless what is stored is valid token information.
  std::optional<PZAccessTokenData> fetchPZAccessTokenData();

  virtual std::string description() const;

 private:
  std::string keyName_;
};
