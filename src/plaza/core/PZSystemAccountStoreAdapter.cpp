/*
 * Reads the first Plaza account's token from an account store, or has that account's credentials
 * renewed, and brings the outcome to a handler or a PZTask. An access request builds its options
 * first, goes through a renewal when the forced-renewal flag is set and an account exists, and
 * then reaches requestAccess, which asks the store. The store and the account type are fixed in
 * the constructor; when either is absent, requests and renewals end in an error instead of
 * reaching the store. The task forms wrap the handler forms and add no logic of their own beyond
 * choosing between error and result.
 */
#include "plaza/core/PZSystemAccountStoreAdapter.h"

#include <mutex>

#include "foundation/DispatchQueue.h"
#include "foundation/Exception.h"
#include "foundation/UserDefaults.h"
#include "net/AccountStore.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZDynamicFrameworkLoader.h"
#include "plaza/core/PZErrorUtility.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZTaskCompletionSource.h"
#include "plaza/core/PZUtility.h"

namespace {

// Guards the gShared pointer, not the state of the adapter it points to.
std::mutex gSharedMutex;
PZSystemAccountStoreAdapter::Ptr gShared;

// Posts the block instead of calling it, so a handler passed through here does not run inside the
// caller's own stack frame.
void onMainQueue(std::function<void()> block) { plat::DispatchQueue::main().async(std::move(block)); }

// A live session builds the error itself. With none given, or one released while the store was
// answering, a plain SDK-domain error carries just the reason.
plat::Error loginFailure(const std::shared_ptr<PZSession>& session, const char* reason) {
  if (session) return session->errorLoginFailedWithReason(std::string(reason), std::nullopt, std::nullopt);
  return plat::Error(PZSDKDomain, PZErrorLoginFailedCode,
                     plat::Value(plat::Value::Dictionary{{PZErrorLoginFailedReason, plat::Value(reason)}}));
}

// Null means "no usable audience": the request then goes out without an audience option, or is
// refused when it is a reauthorization for publishing.
const char* audienceConstant(int32_t audience) {
  switch (audience) {
    case PZSessionDefaultAudienceJustMe:
      return PZAccountStorePlazaAudienceOnlyMe;
    case PZSessionDefaultAudienceFriends:
      return PZAccountStorePlazaAudienceFriends;
    case PZSessionDefaultAudienceEveryone:
      return PZAccountStorePlazaAudienceEveryone;
    default:
      return nullptr;
  }
}

}  // namespace

// Both the class and the type constant must load. If one is missing the store stays null and the
// adapter is still made, so callers get a working object whose requests fail.
PZSystemAccountStoreAdapter::Ptr PZSystemAccountStoreAdapter::create() {
  std::shared_ptr<plat::AccountStore> store;
  if (PZDynamicFrameworkLoader::loadClass("ACAccountStore", "Accounts") != nullptr &&
      PZDynamicFrameworkLoader::loadStringConstant("ACAccountTypeIdentifierPlaza", "Accounts").has_value()) {
    store = plat::AccountStore::systemStore();
  }
  return create(std::move(store));
}

// The constructor is private, so make_shared cannot reach it. The adapter must be owned by a
// shared_ptr from the start because a forced renewal calls shared_from_this().
PZSystemAccountStoreAdapter::Ptr PZSystemAccountStoreAdapter::create(std::shared_ptr<plat::AccountStore> store) {
  return Ptr(new PZSystemAccountStoreAdapter(std::move(store)));
}

// The flag is read back from the user defaults, so a renewal still owed when the process ended is
// carried out after the next launch. The account type stays unset if the store does not know it,
// and the other methods test for that before dereferencing it.
PZSystemAccountStoreAdapter::PZSystemAccountStoreAdapter(std::shared_ptr<plat::AccountStore> store)
    : forceBlockingRenew_(
          plat::UserDefaults::standardUserDefaults().boolForKey(PZSystemAccountStoreAdapterForceBlockingRenewKey)),
      accountStore_(std::move(store)) {
  if (accountStore_ && accountStore_->hasAccountType(plat::kAccountTypeIdentifierPlaza)) {
    accountTypePZ_ = plat::kAccountTypeIdentifierPlaza;
  }
}

// Creation happens under the lock, so two threads asking first get the same adapter. The mutex is
// not recursive: create() must not come back here.
PZSystemAccountStoreAdapter::Ptr PZSystemAccountStoreAdapter::sharedInstance() {
  std::lock_guard lock(gSharedMutex);
  if (!gShared) gShared = create();
  return gShared;
}

// Setting null makes the next sharedInstance() create a fresh adapter; holders of the old one keep
// it alive.
void PZSystemAccountStoreAdapter::setSharedInstance(Ptr adapter) {
  std::lock_guard lock(gSharedMutex);
  if (gShared != adapter) gShared = std::move(adapter);
}

// An unchanged value returns before the user defaults are touched.
void PZSystemAccountStoreAdapter::setForceBlockingRenew(bool forceBlockingRenew) {
  if (forceBlockingRenew_ == forceBlockingRenew) return;
  forceBlockingRenew_ = forceBlockingRenew;
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  defaults.setBool(forceBlockingRenew, PZSystemAccountStoreAdapterForceBlockingRenewKey);
  defaults.synchronize();
}

// Asks the store at each call, so an account added or removed later is noticed.
bool PZSystemAccountStoreAdapter::hasAccounts() const {
  return accountStore_ && accountTypePZ_ && !accountStore_->accountsWithAccountType(*accountTypePZ_).empty();
}

// Just the first account counts, as in requestAccess: with tokens "" and "abc" in that order the
// answer is false.
bool PZSystemAccountStoreAdapter::canRequestAccessWithoutUI() const {
  if (!accountStore_ || !accountTypePZ_ || !accountStore_->accessGrantedToAccountsWithType(*accountTypePZ_)) {
    return false;
  }
  const std::vector<plat::Account> accounts = accountStore_->accountsWithAccountType(*accountTypePZ_);
  return !accounts.empty() && !accounts.front().oauthToken.empty();
}

void PZSystemAccountStoreAdapter::requestAccessToPlazaAccountStore(const std::vector<std::string>& permissions,
                                                                   int32_t defaultAudience, bool isReauthorize,
                                                                   const OptionalString& appID,
                                                                   const std::shared_ptr<PZSession>& session,
                                                                   AccessHandler handler) {
  if (!appID) throw plat::Exception(plat::kInvalidArgumentException, "appID cannot be nil");

  // A copy is edited because the publish check below reads the caller's own list. If the list
  // counts as read permissions, {"public_profile", "user_likes"} becomes {"user_likes", "email"}.
  std::vector<std::string> asked = permissions;
  if (PZUtility::areAllPermissionsReadPermissions(permissions)) PZUtility::addBasicInfoPermission(asked);
  std::erase(asked, std::string("public_profile"));

  const char* audience = audienceConstant(defaultAudience);
  // Applies to reauthorizations alone. A first request for "publish_actions" with an unknown
  // audience passes and is sent without the audience option.
  if (!audience && isReauthorize) {
    for (const auto& permission : permissions) {
      if (permission.starts_with("publish")) {
        throw plat::Exception(PZInvalidOperationException,
                              "PZSession: One or more publish permission was requested without specifying an "
                              "audience; use PZSessionDefaultAudienceJustMe, PZSessionDefaultAudienceFriends, or "
                              "PZSessionDefaultAudienceEveryone");
      }
    }
  }

  plat::Value::Array askedValues;
  for (auto& permission : asked) askedValues.emplace_back(std::move(permission));
  plat::Value options(plat::Value::Dictionary{
      {PZAccountStorePlazaAppIdKey, plat::Value(*appID)},
      {PZAccountStorePlazaPermissionsKey, plat::Value(std::move(askedValues))},
  });
  if (audience) options.set(PZAccountStorePlazaAudienceKey, plat::Value(audience));

  // With no account there is nothing to renew, so the request goes straight on. The lambda holds
  // the adapter strongly, to keep it alive until the renewal answers, but the session weakly.
  if (forceBlockingRenew_ && hasAccounts()) {
    renewSystemAuthorization([self = shared_from_this(), options, weakSession = std::weak_ptr<PZSession>(session),
                              handler = std::move(handler)](int renewResult,
                                                            const std::optional<plat::Error>& error) mutable {
      // On the main queue.
      if (renewResult == plat::kAccountCredentialRenewResultRenewed) {
        // Cleared only after a successful renewal, so a failed one leaves the flag set and the
        // next request tries again.
        self->setForceBlockingRenew(false);
        // The request goes on even if the session is gone by now; the null pointer merely changes
        // how a login failure is built.
        self->requestAccess(options, weakSession.lock(), std::move(handler));
      } else if (handler) {
        handler(std::nullopt, PZErrorUtility::pzerrorForSystemPasswordChange(error));
      }
    });
    return;
  }
  requestAccess(options, session, std::move(handler));
}

void PZSystemAccountStoreAdapter::requestAccess(const plat::Value& options, const std::shared_ptr<PZSession>& session,
                                                AccessHandler handler) {
  // The handler runs inside this call, so a caller must be ready for the answer before the request
  // returns.
  if (!accountStore_ || !accountTypePZ_) {
    if (handler) handler(std::nullopt, loginFailure(session, PZErrorLoginFailedReasonSystemError));
    return;
  }
  // The answer works from these copies and does not capture the adapter, which may be released
  // while the store is busy.
  const std::shared_ptr<plat::AccountStore> store = accountStore_;
  const std::string type = *accountTypePZ_;
  // Held weakly, so that a session is never released on the store's thread.
  store->requestAccessToAccountsWithOptions(
      type, options,
      [store, type, weakSession = std::weak_ptr<PZSession>(session), handler = std::move(handler)](
          bool granted, const std::optional<plat::Error>& error) {
        // This one refusal gets an extra hint in the log, written before the hop to the main
        // queue. The error itself still goes to the handler unchanged.
        if (!granted && error && error->code() == 7 &&
            error->localizedDescription().find("remote_app_id does not match stored id") != std::string::npos) {
          PZLogger::singleShotLogEntryFormatString(
              PZLoggingBehaviorDeveloperErrors,
              "System authorization failed:'%s'. This may be caused by a mismatch between the bundle identifier "
              "and your app configuration on the server at %s.",
              error->localizedDescription().c_str(), ("https://developers." + PZUtility::baseDomain()).c_str());
        }
        onMainQueue([store, type, weakSession, handler, granted, error] {
          // A token needs both the grant and a non-empty token in the first account. The accounts
          // are read here, after the hop, and not when the store answered.
          OptionalString token;
          if (granted) {
            const std::vector<plat::Account> accounts = store->accountsWithAccountType(type);
            if (!accounts.empty() && !accounts.front().oauthToken.empty()) token = accounts.front().oauthToken;
          }
          std::optional<plat::Error> reported = error;
          // Keeps the handler from getting neither token nor error: a grant with no accounts and
          // no error becomes a login failure. An error that came along with a grant is passed on
          // beside the token.
          if (!token && !reported) {
            reported = loginFailure(weakSession.lock(), PZErrorLoginFailedReasonSystemDisallowedWithoutErrorValue);
          }
          if (handler) handler(token, reported);
        });
      });
}

// A session is needed in practice: without one the application id is empty and the request raises
// here, before any task is returned.
std::shared_ptr<PZTask> PZSystemAccountStoreAdapter::requestAccessToPlazaAccountStoreAsTask(
    const std::shared_ptr<PZSession>& session) {
  const PZTaskCompletionSource source = PZTaskCompletionSource::taskCompletionSource();
  requestAccessToPlazaAccountStore(
      {}, session ? session->lastRequestedSystemAudience() : 0, false,
      session ? OptionalString(session->appID()) : std::nullopt, session,
      [source](const OptionalString& token, const std::optional<plat::Error>& error) {
        // The error wins when a token came with it.
        if (error) {
          source.setError(*error);
        } else {
          source.setResult(token.value_or(""));
        }
      });
  return source.task();
}

// Needs the grant and at least one account; the first one is renewed. An empty handler does not
// stop the renewal, it just leaves nobody to tell.
void PZSystemAccountStoreAdapter::renewSystemAuthorization(RenewHandler handler) {
  const bool granted =
      accountStore_ && accountTypePZ_ && accountStore_->accessGrantedToAccountsWithType(*accountTypePZ_);
  if (granted && hasAccounts()) {
    const plat::Account account = accountStore_->accountsWithAccountType(*accountTypePZ_).front();
    accountStore_->renewCredentialsForAccount(
        account, [handler = std::move(handler)](int renewResult, const std::optional<plat::Error>& error) {
          if (error) {
            PZLogger::singleShotLogEntryFormatString(PZLoggingBehaviorAccessTokens,
                                                     "renewCredentialsForAccount result:%ld, error: %s",
                                                     static_cast<long>(renewResult),
                                                     PZErrorUtility::errorDescription(error).c_str());
          }
          if (handler) onMainQueue([handler, renewResult, error] { handler(renewResult, error); });
        });
    return;
  }
  if (!handler) return;
  // A known account type without a grant gives the first text. No store, no account type, or a
  // grant with no accounts gives the second.
  const char* text = accountTypePZ_ && !granted
                         ? "Access has not been granted to the Plaza account. Verify device settings."
                         : "The Plaza account has not been configured on the device.";
  plat::Error error(PZSDKDomain, PZErrorSystemAccountUnavailable,
                    plat::Value(plat::Value::Dictionary{{plat::kErrorDescriptionKey, plat::Value(text)}}));
  // Posted although the answer is already known, so the handler runs later here, unlike the
  // immediate failure in requestAccess.
  onMainQueue([handler = std::move(handler), error = std::move(error)] {
    handler(plat::kAccountCredentialRenewResultRejected, error);
  });
}

std::shared_ptr<PZTask> PZSystemAccountStoreAdapter::renewSystemAuthorizationAsTask() {
  const PZTaskCompletionSource source = PZTaskCompletionSource::taskCompletionSource();
  renewSystemAuthorization([source](int renewResult, const std::optional<plat::Error>& error) {
    // A renewal that was refused without an error still completes with a result, so callers must
    // check the number and not just the absence of an error.
    if (error) {
      source.setError(*error);
    } else {
      source.setResult(renewResult);
    }
  });
  return source.task();
}
