#pragma once
// The manual token cache, for a caller that manages tokens itself: only the
// token string and its expiration date, in memory, each read and written
// whole under a mutex. Token data fetched from it has login type 0, no
// permissions, now as refresh date and the distant past as permissions
// refresh date.

#include <mutex>
#include <optional>
#include <string>

#include "plaza/core/PZSessionTokenCachingStrategy.h"

class PZSessionManualTokenCachingStrategy final : public PZSessionTokenCachingStrategy {
 public:
  std::optional<std::string> accessToken() const;
  void setAccessToken(std::optional<std::string> token);
  std::optional<plat::Value::Date> expirationDate() const;
  void setExpirationDate(std::optional<plat::Value::Date> date);

  void cacheTokenInformation(const plat::Value& tokenInformation) override;
  // Empty without a token; the token alone without a date.
  plat::Value fetchTokenInformation() override;
  void clearToken() override;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> accessToken_;
  std::optional<plat::Value::Date> expirationDate_;
};
