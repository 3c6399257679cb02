/*
 * Puts an account's authorization on a request, and supplies a system store that has no accounts
 * to give.
 */
#include "net/AccountStore.h"

#include "net/URLRequest.h"

namespace plat {

void Account::authorize(URLRequest& request) const {
  if (!authorization.empty()) request.setValue(authorization, "Authorization");
}

namespace {

class SystemAccountStore final : public AccountStore {
 public:
  void requestAccessToAccountsWithType(const std::string&, AccessCompletion completion) override {
    // Calling an empty std::function would throw, so a request without a completion does nothing.
    if (completion) completion(true);
  }
  std::vector<Account> accountsWithAccountType(const std::string&) const override { return {}; }
};

}  // namespace

std::unique_ptr<AccountStore> AccountStore::systemStore() { return std::make_unique<SystemAccountStore>(); }

}  // namespace plat
