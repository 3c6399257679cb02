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
#include <string>
#include <vector>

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

  // Sets the account's "Authorization" field on the request (when it has one).
  void authorize(URLRequest& request) const;
  friend bool operator==(const Account&, const Account&) = default;
};

class AccountStore {
 public:
  // Whether the user allows this program the accounts of the type.
  using AccessCompletion = std::function<void(bool granted)>;

  virtual ~AccountStore() = default;
  // The answer may come on any thread, before or after the call returns.
  virtual void requestAccessToAccountsWithType(const std::string& accountTypeIdentifier,
                                               AccessCompletion completion) = 0;
  // The accounts of the type (after access was granted); safe from any thread.
  virtual std::vector<Account> accountsWithAccountType(const std::string& accountTypeIdentifier) const = 0;

  // The system's store: access granted at once, on the calling thread, and
  // no accounts of any type.
  static std::unique_ptr<AccountStore> systemStore();
};

}  // namespace plat
