// PZSession's token upkeep: extending the token and reading its
// permissions again, when request connections ask and on demand.

#include <chrono>
#include <mutex>

#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "plaza/core/PZSessionUtility.h"
#include "plaza/core/PZUtility.h"

namespace {

constexpr double kAttemptInterval = 3600;   // between two attempts
constexpr double kTokenAge = 86400;         // since the token (or its permissions) was obtained

// Negative when the second date is the earlier one, so a date in the future makes nothing due.
double secondsBetween(plat::Value::Date earlier, plat::Value::Date later) {
  return std::chrono::duration<double>(later - earlier).count();
}

// More than the attempt interval since the attempt, and more than a day
// since the date (a missing date counts as long ago).
bool isDue(plat::Value::Date attempted, const std::optional<plat::Value::Date>& obtained, plat::Value::Date now) {
  return secondsBetween(attempted, now) > kAttemptInterval &&
         secondsBetween(obtained.value_or(PZUtility::distantPast()), now) > kTokenAge;
}

}  // namespace

// A true answer also records the attempt, so ask only when the extension will really be requested.
// With a token refreshed 90000 seconds ago and the last attempt 7200 seconds ago the answer is
// true; asked again 600 seconds later it is false, because 600 is not above 3600.
bool PZSession::shouldExtendAccessToken() {
  if (!isOpen() || !accessTokenData_) return false;
  switch (accessTokenData_->loginType()) {
    case PZSessionLoginTypeSystemAccount:
    case PZSessionLoginTypePlazaApp:
    case PZSessionLoginTypeSafari:
      break;
    // Tokens from the login dialog, from test users or without a login type are not extended.
    default:
      return false;
  }
  const Date now = PZUtility::currentDate();
  if (!isDue(attemptedRefreshDate_, accessTokenData_->refreshDate(), now)) return false;
  attemptedRefreshDate_ = now;
  return true;
}

bool PZSession::shouldRefreshPermissions() {
  // Checking and recording the attempt under one lock lets a single caller win when several
  // threads ask at once.
  std::lock_guard lock(permissionsRefreshMutex_);
  if (!isOpen() || !accessTokenData_) return false;
  const Date now = PZUtility::currentDate();
  if (!isDue(attemptedPermissionsRefreshDate_, accessTokenData_->permissionsRefreshDate(), now)) return false;
  attemptedPermissionsRefreshDate_ = now;
  return true;
}

// Without a new string the current one is kept and only its dates change. The permissions and
// their refresh date are carried over, so extending the token does not postpone the next
// permissions check.
void PZSession::refreshAccessToken(const OptionalString& accessToken, std::optional<Date> expirationDate) {
  if (!accessTokenData_) return;
  const std::optional<PZAccessTokenData> extended = PZAccessTokenData::createTokenFromString(
      accessToken ? accessToken : OptionalString(accessTokenData_->accessToken()), accessTokenData_->permissions(),
      expirationDate, PZSessionLoginTypeNone, PZUtility::currentDate(), accessTokenData_->permissionsRefreshDate());
  if (!extended) return;
  transitionAndCallHandlerWithState(PZSessionStateOpenTokenExtended, std::nullopt, extended, true);
}

void PZSession::handleRefreshPermissions(const plat::Value& response) {
  if (!isOpen() || !accessTokenData_ || !response.isDictionary()) return;
  const plat::Value& data = response["data"];
  // An empty list is treated as no answer; going on would replace the known permissions with none.
  if (!data.isArray() || data.arrayValue().empty()) return;
  Permissions all;
  Permissions granted;
  PZSessionUtility::extractPermissionsFromResponse(response, all, granted);
  if (all.empty()) return;
  // One time serves both as the token's permissions refresh date and as the attempt date, so the
  // next check counts from this reply, also when it was requested on demand.
  const Date now = PZUtility::currentDate();
  std::optional<PZAccessTokenData> refreshed = PZAccessTokenData::createTokenFromString(
      accessTokenData_->accessToken(), granted, accessTokenData_->expirationDate(), accessTokenData_->loginType(),
      accessTokenData_->refreshDate(), now);
  if (!refreshed) return;
  {
    std::lock_guard lock(permissionsRefreshMutex_);
    attemptedPermissionsRefreshDate_ = now;
  }
  // The token is replaced before it is cached, and the cache is given the same data the session
  // now holds. String, expiration, login type and refresh date are those of the old token.
  accessTokenData_ = std::move(refreshed);
  tokenCachingStrategy_->cachePZAccessTokenData(*accessTokenData_);
  updateDeclinedPermissionsForRequestedPermissions(all, granted);
}

void PZSession::refreshPermissionsWithCompletionHandler(ReauthorizeHandler handler) {
  auto connection = PZRequestConnection::create();
  auto request = std::make_shared<PZRequest>(shared_from_this(), std::string("me/permissions"));
  request->setCanCloseSessionOnError(false);
  // A weak reference keeps the callback from extending the session's life. If the session is gone
  // when the reply comes, the handler is not called.
  std::weak_ptr<PZSession> weak = weak_from_this();
  connection->addRequest(request, [weak, handler = std::move(handler)](const PZRequestConnection::Ptr&,
                                                                       const PZGraphObject::Ptr& result,
                                                                       const std::optional<plat::Error>& error) {
    const Ptr session = weak.lock();
    if (!session) return;
    // A missing result becomes a null value, which the dictionary test in handleRefreshPermissions
    // turns away. The handler runs afterwards, so it sees the updated permissions.
    if (!error) session->handleRefreshPermissions(result ? result->toValue() : plat::Value());
    if (handler) handler(*session, error);
  });
  connection->start();
}
