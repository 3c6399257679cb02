/*
 * Stores token information in the user defaults and converts between that dictionary form and
 * PZAccessTokenData. The two conversion methods go through the virtual cache and fetch methods, so
 * a derived cache replaces just the storage and inherits the conversion and the validity check.
 */
#include "plaza/core/PZSessionTokenCachingStrategy.h"

#include "foundation/Format.h"
#include "foundation/UserDefaults.h"
#include "plaza/core/PZSessionTokenCachingStrategyNoOpInstance.h"

// Only nullopt selects the default key; an empty string is kept as the key it is.
PZSessionTokenCachingStrategy::PZSessionTokenCachingStrategy(std::optional<std::string> keyName)
    : keyName_(keyName.value_or(PZAccessTokenInformationKeyName)) {}

std::shared_ptr<PZSessionTokenCachingStrategy> PZSessionTokenCachingStrategy::defaultInstance() {
  // A function-local static is initialised once even when threads race here, and its shared
  // pointer keeps the cache alive after callers drop theirs.
  static const auto instance = std::make_shared<PZSessionTokenCachingStrategy>();
  return instance;
}

std::shared_ptr<PZSessionTokenCachingStrategy> PZSessionTokenCachingStrategy::nullCacheInstance() {
  static const std::shared_ptr<PZSessionTokenCachingStrategy> instance =
      std::make_shared<PZSessionTokenCachingStrategyNoOpInstance>();
  return instance;
}

bool PZSessionTokenCachingStrategy::isValidTokenInformation(const plat::Value& tokenInformation) {
  const plat::Value& token = tokenInformation[PZTokenInformationTokenKey];
  // The type test must come first, since the string is read only once it is known to be one.
  return token.isString() && !token.stringValue().empty() &&
         tokenInformation[PZTokenInformationExpirationDateKey].isDate();
}

void PZSessionTokenCachingStrategy::cacheTokenInformation(const plat::Value& tokenInformation) {
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  defaults.setObject(tokenInformation, keyName_);
  defaults.synchronize();
}

plat::Value PZSessionTokenCachingStrategy::fetchTokenInformation() {
  return plat::UserDefaults::standardUserDefaults().objectForKey(keyName_);
}

void PZSessionTokenCachingStrategy::clearToken() {
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  defaults.removeObjectForKey(keyName_);
  defaults.synchronize();
}

void PZSessionTokenCachingStrategy::cachePZAccessTokenData(const PZAccessTokenData& accessToken) {
  cacheTokenInformation(accessToken.dictionary());
}

std::optional<PZAccessTokenData> PZSessionTokenCachingStrategy::fetchPZAccessTokenData() {
  const plat::Value information = fetchTokenInformation();
  // Covers an empty store as well as incomplete information, so the token is built only from a
  // dictionary with a usable string and a date.
  if (!isValidTokenInformation(information)) return std::nullopt;
  return PZAccessTokenData::createTokenFromDictionary(information);
}

std::string PZSessionTokenCachingStrategy::description() const {
  return plat::format("<PZSessionTokenCachingStrategy: %p>", static_cast<const void*>(this));
}
