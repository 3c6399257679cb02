#pragma once
// PZSystemAccountStoreAdapter: the client's way to the Plaza account the
// user entered in the system's settings, through the system's account
// store: access to it (its token) for a login without a web page, and the
// renewal of its credentials when the server rejects a token that came from
// there.
//
// The system's store is looked for at run time; this system has none, so
// the shared adapter has no store and no Plaza account type: it cannot
// request access without user interface, an access request fails at once
// with the SystemLoginError login failure, and a renewal answers 1 with
// error code 9 ("not configured"). Tests make adapters over a store of
// their own.
//
// forceBlockingRenew (renew before the next access request) is kept in the
// standard user defaults.
//
// Threads: called from the session's thread; the store answers on its own
// threads and every answer is handed to the main queue before a handler
// runs, except the immediate failure for a missing account type, which is
// reported on the calling thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Error.h"
#include "plaza/core/PZSessionTypes.h"

namespace plat {
class AccountStore;
}
class PZSession;
class PZTask;

// The user-defaults key of forceBlockingRenew (the SDK domain, ":" and the
// name).
inline constexpr const char* PZSystemAccountStoreAdapterForceBlockingRenewKey = "invalid.plaza.sdk:ForceBlockingRenewKey";
// The renewal failed before the store was asked (code of the SDK domain).
inline constexpr int PZErrorSystemAccountUnavailable = 9;
// The options of an access request to the Plaza account type.
inline constexpr const char* PZAccountStorePlazaAppIdKey = "ACPlazaAppIdKey";
inline constexpr const char* PZAccountStorePlazaPermissionsKey = "ACPlazaPermissionsKey";
inline constexpr const char* PZAccountStorePlazaAudienceKey = "ACPlazaAudienceKey";
inline constexpr const char* PZAccountStorePlazaAudienceOnlyMe = "ACPlazaAudienceOnlyMe";
inline constexpr const char* PZAccountStorePlazaAudienceFriends = "ACPlazaAudienceFriends";
inline constexpr const char* PZAccountStorePlazaAudienceEveryone = "ACPlazaAudienceEveryone";

class PZSystemAccountStoreAdapter : public std::enable_shared_from_this<PZSystemAccountStoreAdapter> {
 public:
  using Ptr = std::shared_ptr<PZSystemAccountStoreAdapter>;
  using OptionalString = std::optional<std::string>;
  using AccessHandler = std::function<void(const OptionalString& token, const std::optional<plat::Error>& error)>;
  // The renew result is a plat::AccountCredentialRenewResult (0 renewed).
  using RenewHandler = std::function<void(int renewResult, const std::optional<plat::Error>& error)>;

  // Over the system's store, when the run-time loader finds one.
  static Ptr create();
  // Over the store given (none: no store).
  static Ptr create(std::shared_ptr<plat::AccountStore> store);

  // Made with create() on first use unless one was set.
  static Ptr sharedInstance();
  static void setSharedInstance(Ptr adapter);

  bool forceBlockingRenew() const { return forceBlockingRenew_; }
  // A change is written to the user defaults at once.
  void setForceBlockingRenew(bool forceBlockingRenew);
  const std::shared_ptr<plat::AccountStore>& accountStore() const { return accountStore_; }
  // The Plaza account type's identifier when the store knows it.
  const OptionalString& accountTypePZ() const { return accountTypePZ_; }

  // Access granted and the first Plaza account holds a token.
  bool canRequestAccessWithoutUI() const;

  // The first Plaza account's token. Permissions made of read permissions
  // only get "email"; "public_profile" is never asked for. Raises
  // plat::kInvalidArgumentException without an application id, and
  // PZInvalidOperationException for a reauthorization that asks for a
  // "publish…" permission without an audience. The handler is required.
  // The session (which names itself in login failures) is held weakly
  // while the store answers.
  void requestAccessToPlazaAccountStore(const std::vector<std::string>& permissions, int32_t defaultAudience,
                                        bool isReauthorize, const OptionalString& appID,
                                        const std::shared_ptr<PZSession>& session, AccessHandler handler);
  // With no permissions, the session's last system audience and
  // application id; the task's result is the token (std::string).
  std::shared_ptr<PZTask> requestAccessToPlazaAccountStoreAsTask(const std::shared_ptr<PZSession>& session);

  // The handler may be empty.
  void renewSystemAuthorization(RenewHandler handler);
  // The task's result is the renew result (int).
  std::shared_ptr<PZTask> renewSystemAuthorizationAsTask();

 private:
  explicit PZSystemAccountStoreAdapter(std::shared_ptr<plat::AccountStore> store);
  void requestAccess(const plat::Value& options, const std::shared_ptr<PZSession>& session, AccessHandler handler);
  bool hasAccounts() const;

  bool forceBlockingRenew_ = false;
  std::shared_ptr<plat::AccountStore> accountStore_;
  OptionalString accountTypePZ_;
};
