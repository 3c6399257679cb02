#pragma once
// The manual token cache, for a caller that manages tokens itself: only the
// token string and its expiration date, in memory. Both are observable
// properties: observers hear every change before and after it, also the
// changes a session makes when it caches or clears its token. Token data
// fetched from it has login type 0, no permissions, now as refresh date and
// the distant past as permissions refresh date.
//
// Threads: the accessors copy whole values under one lock, so any thread
// may read and write them. Observers are added and removed on the thread
// that owns the cache, and they run on the writing thread while that write
// holds the lock (they may read the values again).

#include <mutex>
#include <optional>
#include <string>

#include "foundation/Observable.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"

class PZSessionManualTokenCachingStrategy final : public PZSessionTokenCachingStrategy {
 public:
  using OptionalToken = std::optional<std::string>;
  using OptionalDate = std::optional<plat::Value::Date>;

  OptionalToken accessToken() const;
  void setAccessToken(OptionalToken token);
  OptionalDate expirationDate() const;
  void setExpirationDate(OptionalDate date);

  // "accessToken" and "expirationDate" for observers: each hears the change
  // before (when asked) and after it.
  using Token = plat::ObserverList::Token;
  Token observeAccessToken(plat::Observable<OptionalToken>::Callback after,
                           plat::Observable<OptionalToken>::Callback before = {});
  Token observeExpirationDate(plat::Observable<OptionalDate>::Callback after,
                              plat::Observable<OptionalDate>::Callback before = {});
  void removeObservers(Token accessTokenObservation, Token expirationDateObservation);

  void cacheTokenInformation(const plat::Value& tokenInformation) override;
  // Empty without a token; the token alone without a date.
  plat::Value fetchTokenInformation() override;
  // Sets both to none (the token first).
  void clearToken() override;

 private:
  // Recursive: an observer may read the values while a write notifies it.
  mutable std::recursive_mutex mutex_;
  plat::Observable<OptionalToken> accessToken_;
  plat::Observable<OptionalDate> expirationDate_;
};
