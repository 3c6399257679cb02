#pragma once
// System accounts: the accounts of social services the user has signed in
// to once for every program, and the store that hands them out after the
// user allowed it. This system keeps no such accounts, so its store grants
// access and holds none; tests put a store of their own in its place.
//
// An account carries what a request made on its behalf needs. There is no
// request signing here: a request for an account gets the account's
// "Authorization" value as it stands.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Error.h"
#include "foundation/Value.h"

namespace plat {

class URLRequest;

// The account types this program asks for.
inline constexpr const char* kAccountTypeIdentifierTwitter = "zelvo.account.twitter";
inline constexpr const char* kAccountTypeIdentifierSinaWeibo = "zelvo.account.sinaweibo";
inline constexpr const char* kAccountTypeIdentifierPlaza = "zelvo.account.plaza";

struct Account {
  std::string identifier;
  std::string accountTypeIdentifier;
  std::string username;
  std::string accountDescription;
  // The "Authorization" field of requests made for the account; none when
  // empty.
  std::string authorization;
  // The OAuth token of the account's credential; none when empty.
  std::string oauthToken = {};

  // Sets the account's "Authorization" field on the request (when it has one).
  void authorize(URLRequest& request) const;
  friend bool operator==(const Account&, const Account&) = default;
};

// How a renewal of an account's credentials ended.
enum AccountCredentialRenewResult : int {
  kAccountCredentialRenewResultRenewed = 0,
  kAccountCredentialRenewResultRejected = 1,
  kAccountCredentialRenewResultFailed = 2,
};

class AccountStore {
 public:
  // Whether the user allows this program the accounts of the type.
  using AccessCompletion = std::function<void(bool granted)>;
  // The same, with the store's error when it could not ask or was refused.
  using AccessWithOptionsCompletion = std::function<void(bool granted, const std::optional<Error>& error)>;
  using RenewCompletion = std::function<void(int renewResult, const std::optional<Error>& error)>;

  virtual ~AccountStore() = default;
  // The answer may come on any thread, before or after the call returns.
  virtual void requestAccessToAccountsWithType(const std::string& accountTypeIdentifier,
                                               AccessCompletion completion) = 0;
  // The accounts of the type (after access was granted); safe from any thread.
  virtual std::vector<Account> accountsWithAccountType(const std::string& accountTypeIdentifier) const = 0;

  // Whether the store knows the account type at all (default: it does).
  virtual bool hasAccountType(const std::string& accountTypeIdentifier) const;
  // Whether access to the type's accounts has been granted already
  // (default: not).
  virtual bool accessGrantedToAccountsWithType(const std::string& accountTypeIdentifier) const;
  // An access request with options of the account type's service (a
  // dictionary). The answer may come on any thread. By default the options
  // are ignored and the plain request answers, without an error.
  virtual void requestAccessToAccountsWithOptions(const std::string& accountTypeIdentifier, const Value& options,
                                                  AccessWithOptionsCompletion completion);
  // Asks the account's service to renew its credentials; the answer
  // (an AccountCredentialRenewResult) may come on any thread. By default
  // renewal fails at once, without an error.
  virtual void renewCredentialsForAccount(const Account& account, RenewCompletion completion);

  // The system's store: access granted at once, on the calling thread, and
  // no accounts of any type.
  static std::unique_ptr<AccountStore> systemStore();
};

}  // namespace plat
