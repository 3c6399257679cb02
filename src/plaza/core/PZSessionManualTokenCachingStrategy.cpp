/*
 * Keeps a session's token string and expiration date in memory, in two observable values guarded
 * by one recursive mutex. Whatever a session caches through the base class ends in the two
 * setters, so observers hear those changes just as they hear a caller's own. Fetching goes the
 * other way and rebuilds a dictionary from the current values.
 */
#include "plaza/core/PZSessionManualTokenCachingStrategy.h"

PZSessionManualTokenCachingStrategy::OptionalToken PZSessionManualTokenCachingStrategy::accessToken() const {
  std::lock_guard lock(mutex_);
  return accessToken_.get();
}

void PZSessionManualTokenCachingStrategy::setAccessToken(OptionalToken token) {
  std::lock_guard lock(mutex_);
  accessToken_.set(std::move(token));
}

PZSessionManualTokenCachingStrategy::OptionalDate PZSessionManualTokenCachingStrategy::expirationDate() const {
  std::lock_guard lock(mutex_);
  return expirationDate_.get();
}

void PZSessionManualTokenCachingStrategy::setExpirationDate(OptionalDate date) {
  std::lock_guard lock(mutex_);
  expirationDate_.set(date);
}

PZSessionManualTokenCachingStrategy::Token PZSessionManualTokenCachingStrategy::observeAccessToken(
    plat::Observable<OptionalToken>::Callback after, plat::Observable<OptionalToken>::Callback before) {
  std::lock_guard lock(mutex_);
  return accessToken_.observe(std::move(after), std::move(before));
}

PZSessionManualTokenCachingStrategy::Token PZSessionManualTokenCachingStrategy::observeExpirationDate(
    plat::Observable<OptionalDate>::Callback after, plat::Observable<OptionalDate>::Callback before) {
  std::lock_guard lock(mutex_);
  return expirationDate_.observe(std::move(after), std::move(before));
}

void PZSessionManualTokenCachingStrategy::removeObservers(Token accessTokenObservation, Token expirationDateObservation) {
  std::lock_guard lock(mutex_);
  accessToken_.removeObserver(accessTokenObservation);
  expirationDate_.removeObserver(expirationDateObservation);
}

// A member that is missing or of the wrong type clears its value instead of leaving the old one,
// so a new token is not left paired with the date of an earlier one.
void PZSessionManualTokenCachingStrategy::cacheTokenInformation(const plat::Value& tokenInformation) {
  const plat::Value& token = tokenInformation[PZTokenInformationTokenKey];
  const plat::Value& date = tokenInformation[PZTokenInformationExpirationDateKey];
  setAccessToken(token.isString() ? OptionalToken(token.stringValue()) : std::nullopt);
  setExpirationDate(date.isDate() ? OptionalDate(date.dateValue()) : std::nullopt);
}

plat::Value PZSessionManualTokenCachingStrategy::fetchTokenInformation() {
  plat::Value::Dictionary information;
  std::lock_guard lock(mutex_);
  // A date without a token is left out. A token without a date is returned here, but the base
  // class's validity check then rejects it.
  if (const OptionalToken& token = accessToken_.get()) {
    information[PZTokenInformationTokenKey] = plat::Value(*token);
    if (const OptionalDate& date = expirationDate_.get()) information[PZTokenInformationExpirationDateKey] = plat::Value(*date);
  }
  return plat::Value(std::move(information));
}

void PZSessionManualTokenCachingStrategy::clearToken() {
  std::lock_guard lock(mutex_);
  // The setters lock the mutex again, which works because it is recursive. Holding it across both
  // keeps other threads from seeing the date without its token.
  setAccessToken(std::nullopt);
  setExpirationDate(std::nullopt);
}
