#include "plaza/core/PZSessionManualTokenCachingStrategy.h"

void PZSessionManualTokenCachingStrategy::cacheTokenInformation(const plat::Value& tokenInformation) {
  const plat::Value& token = tokenInformation[PZTokenInformationTokenKey];
  const plat::Value& date = tokenInformation[PZTokenInformationExpirationDateKey];
  setAccessToken(token.isString() ? OptionalToken(token.stringValue()) : std::nullopt);
  setExpirationDate(date.isDate() ? OptionalDate(date.dateValue()) : std::nullopt);
}

plat::Value PZSessionManualTokenCachingStrategy::fetchTokenInformation() {
  plat::Value::Dictionary information;
  if (const OptionalToken& token = accessToken()) {
    information[PZTokenInformationTokenKey] = plat::Value(*token);
    if (const OptionalDate& date = expirationDate()) information[PZTokenInformationExpirationDateKey] = plat::Value(*date);
  }
  return plat::Value(std::move(information));
}

void PZSessionManualTokenCachingStrategy::clearToken() {
  setAccessToken(std::nullopt);
  setExpirationDate(std::nullopt);
}
