#include "net/AccountStore.h"

#include "net/URLRequest.h"

namespace plat {

void Account::authorize(URLRequest& request) const {
  if (!authorization.empty()) request.setValue(authorization, "Authorization");
}

bool AccountStore::hasAccountType(const std::string&) const { return true; }

bool AccountStore::accessGrantedToAccountsWithType(const std::string&) const { return false; }

void AccountStore::requestAccessToAccountsWithOptions(const std::string& accountTypeIdentifier, const Value&,
                                                      AccessWithOptionsCompletion completion) {
  requestAccessToAccountsWithType(accountTypeIdentifier, [completion = std::move(completion)](bool granted) {
    if (completion) completion(granted, std::nullopt);
  });
}

void AccountStore::renewCredentialsForAccount(const Account&, RenewCompletion completion) {
  if (completion) completion(kAccountCredentialRenewResultFailed, std::nullopt);
}

namespace {

class SystemAccountStore final : public AccountStore {
 public:
  void requestAccessToAccountsWithType(const std::string&, AccessCompletion completion) override {
    if (completion) completion(true);
  }
  std::vector<Account> accountsWithAccountType(const std::string&) const override { return {}; }
  bool accessGrantedToAccountsWithType(const std::string&) const override { return true; }
};

}  // namespace

std::unique_ptr<AccountStore> AccountStore::systemStore() { return std::make_unique<SystemAccountStore>(); }

}  // namespace plat
