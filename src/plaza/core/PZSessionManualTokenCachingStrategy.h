#pragma once
// The manual token cache, for a caller that manages tokens itself: only the
// token string and its expiration date, in memory. Both are observable
// properties: observers hear every change before and after it, also the
// changes a session makes when it caches or clears its token. Token data
// fetched from it has login type 0, no permissions, now as refresh date and
// the distant past as permissions refresh date.
//
// Threads: a cache and its observers belong to one thread (that of the
// sessions it serves), like the properties themselves; one handed to
// another thread is handed over whole.

#include <optional>
#include <string>

#include "foundation/Observable.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"

class PZSessionManualTokenCachingStrategy final : public PZSessionTokenCachingStrategy {
 public:
  using OptionalToken = std::optional<std::string>;
  using OptionalDate = std::optional<plat::Value::Date>;

  const OptionalToken& accessToken() const { return accessToken_.get(); }
  void setAccessToken(OptionalToken token) { accessToken_.set(std::move(token)); }
  const OptionalDate& expirationDate() const { return expirationDate_.get(); }
  void setExpirationDate(OptionalDate date) { expirationDate_.set(date); }
  // "accessToken" and "expirationDate" for observers.
  plat::Observable<OptionalToken>& accessTokenProperty() { return accessToken_; }
  plat::Observable<OptionalDate>& expirationDateProperty() { return expirationDate_; }

  void cacheTokenInformation(const plat::Value& tokenInformation) override;
  // Empty without a token; the token alone without a date.
  plat::Value fetchTokenInformation() override;
  // Sets both to none (the token first).
  void clearToken() override;

 private:
  plat::Observable<OptionalToken> accessToken_;
  plat::Observable<OptionalDate> expirationDate_;
};
