#include "plaza/core/PZSessionManualTokenCachingStrategy.h"

std::optional<std::string> PZSessionManualTokenCachingStrategy::accessToken() const {
  std::lock_guard lock(mutex_);
  return accessToken_;
}

void PZSessionManualTokenCachingStrategy::setAccessToken(std::optional<std::string> token) {
  std::lock_guard lock(mutex_);
  accessToken_ = std::move(token);
}

std::optional<plat::Value::Date> PZSessionManualTokenCachingStrategy::expirationDate() const {
  std::lock_guard lock(mutex_);
  return expirationDate_;
}

void PZSessionManualTokenCachingStrategy::setExpirationDate(std::optional<plat::Value::Date> date) {
  std::lock_guard lock(mutex_);
  expirationDate_ = date;
}

void PZSessionManualTokenCachingStrategy::cacheTokenInformation(const plat::Value& tokenInformation) {
  const plat::Value& token = tokenInformation[PZTokenInformationTokenKey];
  const plat::Value& date = tokenInformation[PZTokenInformationExpirationDateKey];
  setAccessToken(token.isString() ? std::optional<std::string>(token.stringValue()) : std::nullopt);
  setExpirationDate(date.isDate() ? std::optional<plat::Value::Date>(date.dateValue()) : std::nullopt);
}

plat::Value PZSessionManualTokenCachingStrategy::fetchTokenInformation() {
  plat::Value::Dictionary information;
  const auto token = accessToken();
  if (token) {
    information[PZTokenInformationTokenKey] = plat::Value(*token);
    if (const auto date = expirationDate()) information[PZTokenInformationExpirationDateKey] = plat::Value(*date);
  }
  return plat::Value(std::move(information));
}

void PZSessionManualTokenCachingStrategy::clearToken() {
  std::lock_guard lock(mutex_);
  accessToken_.reset();
  expirationDate_.reset();
}
