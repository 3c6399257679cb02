#pragma once
// The cookies the web view keeps between pages: set by "Set-Cookie" fields
// of the responses it loads, sent back as "Cookie" with its requests to the
// same host (and its subdomains, for a cookie set with a domain) and path.
// Plain URL connections neither send nor keep cookies.
//
// One shared store for the process, in memory only. Expiry follows the
// calendar time of the one clock (plat::calendarTimeSeconds). Any thread.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct HTTPCookie {
  std::string name, value;
  std::string domain;  // lower case, without a leading dot
  std::string path = "/";
  bool hostOnly = true;  // set without a Domain attribute: that host only
  bool secure = false;
  std::optional<double> expires;  // calendar seconds; none: for the process's life
};

class HTTPCookieStorage {
 public:
  // Cookies past this are not kept (the oldest go first).
  static constexpr size_t kMostCookies = 512;

  static HTTPCookieStorage& shared();

  // Reads the "Set-Cookie" field of a response from `url` (several cookies
  // joined by ", " as repeated fields combine). A cookie for a domain the
  // URL's host is not in, or already expired, replaces nothing: an expired
  // one deletes its namesake.
  void setCookiesFromField(std::string_view field, const std::string& url);
  // The "Cookie" field for a request to `url`; empty when none applies.
  std::string cookieFieldForURL(const std::string& url) const;
  std::vector<HTTPCookie> cookiesForURL(const std::string& url) const;
  std::vector<HTTPCookie> cookies() const;
  void deleteCookie(const HTTPCookie& cookie);
  void removeAllCookies();

 private:
  void dropExpired() const;
  mutable std::mutex mutex_;
  mutable std::vector<HTTPCookie> cookies_;  // guarded by mutex_, oldest first
};

// One "Set-Cookie" field split into its cookies (commas inside an Expires
// date stay where they are).
std::vector<std::string> splitSetCookieField(std::string_view field);

}  // namespace plat
