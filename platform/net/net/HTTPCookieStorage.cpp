/*
 * Reads Set-Cookie fields into a list of cookies and picks from it those that a request to a given
 * URL should carry. A field is split into single cookies, each is checked against the URL it came
 * from, and it then replaces, removes or joins the stored ones. Lookups drop expired cookies
 * first, then match host, path and scheme. The list is shared between threads under one mutex, and
 * its order is the order in which cookies were first stored.
 */
#include "net/HTTPCookieStorage.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "sys/HostTime.h"

namespace plat {

namespace {

// The cast matters: std::tolower is undefined for negative values, which a plain char above 0x7f
// may give.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct URLParts {
  bool secure = false;
  std::string host;
  std::string path = "/";
};

// Scheme, host and path of an http(s) URL; none for anything else.
std::optional<URLParts> parts(const std::string& url) {
  URLParts p;
  std::string_view rest(url);
  const std::string scheme = lower(rest.substr(0, rest.find(':')));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  p.secure = scheme == "https";
  rest.remove_prefix(scheme.size() + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // User information goes before the port is cut off; otherwise "user:pw@host" would end at its
  // first colon and leave "user" as the host.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with("[")) {
    // A bracketed IPv6 address holds colons itself, so it is kept up to its "]". Without one, npos
    // + 1 wraps to 0, the host comes out empty and the URL is turned down.
    authority = authority.substr(0, authority.find(']') + 1);
  } else {
    authority = authority.substr(0, authority.find(':'));
  }
  p.host = lower(authority);
  if (p.host.empty()) return std::nullopt;
  // A URL that goes straight from the host to a query or fragment keeps the path "/".
  if (end != std::string_view::npos && rest[end] == '/') {
    std::string_view path = rest.substr(end);
    p.path = std::string(path.substr(0, path.find_first_of("?#")));
  }
  return p;
}

bool domainMatches(const std::string& host, const HTTPCookie& cookie) {
  if (host == cookie.domain) return true;
  return !cookie.hostOnly && host.size() > cookie.domain.size() && host.ends_with(cookie.domain) &&
         host[host.size() - cookie.domain.size() - 1] == '.';
}

bool pathMatches(const std::string& path, const std::string& cookiePath) {
  if (path == cookiePath) return true;
  if (!path.starts_with(cookiePath)) return false;
  // The prefix must end at a path segment: "/docs" covers "/docs/a" but not "/docsearch". Indexing
  // is in range because an equal path has already returned, so `path` is longer here.
  return cookiePath.back() == '/' || path[cookiePath.size()] == '/';
}

// "Wdy, DD Mon YYYY HH:MM:SS GMT" (and the same with dashes); none when the
// text is not such a date.
std::optional<double> parseCookieDate(std::string_view text) {
  static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
  const size_t comma = text.find(',');
  if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
  std::string s(trimmed(text));
  std::replace(s.begin(), s.end(), '-', ' ');
  char month[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // The width of 3 keeps the month within its four-byte buffer. Whatever follows the seconds, such
  // as "GMT", is not read.
  if (std::sscanf(s.c_str(), "%d %3s %d %d:%d:%d", &day, month, &year, &hour, &minute, &second) != 6) {
    return std::nullopt;
  }
  // Two-digit years pivot at 70: 69 becomes 2069 and 70 becomes 1970.
  if (year < 100) year += year < 70 ? 2000 : 1900;
  int m = -1;
  for (int i = 0; i < 12; ++i) {
    if (lower(month) == months[i]) m = i;
  }
  if (m < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || year < 1601 || year > 9999) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = m;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm takes the fields as UTC, so the machine's time zone has no effect.
  return double(timegm(&tm));
}

// Name, domain and path together identify a cookie; a new value or expiry updates the stored one
// instead of adding another.
bool sameCookie(const HTTPCookie& a, const HTTPCookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

}  // namespace

std::vector<std::string> splitSetCookieField(std::string_view field) {
  std::vector<std::string> out;
  size_t start = 0;
  // The loop runs one step past the end so that the last cookie, which no comma follows, is also
  // emitted.
  for (size_t i = 0; i <= field.size(); ++i) {
    if (i < field.size() && field[i] != ',') continue;
    if (i < field.size()) {
      // A comma starts a new cookie only when "name=" follows before the
      // next separator; the comma after an Expires weekday does not.
      std::string_view next = field.substr(i + 1);
      next = next.substr(0, next.find_first_of(";,"));
      const size_t eq = next.find('=');
      // In "a=1; Expires=Wed, 09 Jun 2027 10:18:14 GMT, b=2" the text after the first comma has no
      // "=" before the next separator, so the scan goes on; after the second comma the name "b"
      // qualifies and a new cookie begins.
      if (eq == std::string_view::npos || trimmed(next.substr(0, eq)).empty() ||
          trimmed(next.substr(0, eq)).find(' ') != std::string_view::npos) {
        continue;
      }
    }
    const std::string_view one = trimmed(field.substr(start, i - start));
    if (!one.empty()) out.emplace_back(one);
    start = i + 1;
  }
  return out;
}

HTTPCookieStorage& HTTPCookieStorage::shared() {
  static auto* storage = new HTTPCookieStorage;  // lives until the process ends
  return *storage;
}

// Nothing is stored unless the URL is http or https with a host. A cookie that fails a check is
// skipped alone, and the others in the field still count.
void HTTPCookieStorage::setCookiesFromField(std::string_view field, const std::string& url) {
  const std::optional<URLParts> from = parts(url);
  if (!from) return;
  const double now = calendarTimeSeconds();
  std::lock_guard lock(mutex_);
  for (const std::string& text : splitSetCookieField(field)) {
    std::string_view rest(text);
    const std::string_view pair = rest.substr(0, rest.find(';'));
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    HTTPCookie cookie;
    cookie.name = std::string(trimmed(pair.substr(0, eq)));
    cookie.value = std::string(trimmed(pair.substr(eq + 1)));
    // A name or value that could not stand in a header line is refused.
    auto isControl = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
    if (cookie.name.empty() || std::any_of(cookie.name.begin(), cookie.name.end(), isControl) ||
        std::any_of(cookie.value.begin(), cookie.value.end(), isControl)) {
      continue;
    }
    cookie.domain = from->host;
    // The default path: the request's directory.
    const size_t slash = from->path.rfind('/');
    // A request for "/a/b" gives "/a"; one for "/a" gives "/", since its only slash is at index 0.
    cookie.path = slash == 0 || slash == std::string::npos ? "/" : from->path.substr(0, slash);
    bool refused = false;
    std::optional<double> maxAge;
    size_t at = rest.find(';');
    while (at != std::string_view::npos) {
      rest.remove_prefix(at + 1);
      at = rest.find(';');
      const std::string_view attribute = rest.substr(0, at);
      const size_t aeq = attribute.find('=');
      const std::string key = lower(trimmed(attribute.substr(0, aeq)));
      const std::string_view value = aeq == std::string_view::npos ? std::string_view() : trimmed(attribute.substr(aeq + 1));
      if (key == "domain" && !value.empty()) {
        std::string domain = lower(value);
        if (domain.front() == '.') domain.erase(0, 1);
        HTTPCookie probe;
        probe.domain = domain;
        probe.hostOnly = false;
        if (domain.empty() || !domainMatches(from->host, probe)) refused = true;
        cookie.domain = domain;
        cookie.hostOnly = false;
      } else if (key == "path" && value.starts_with("/")) {
        cookie.path = std::string(value);
      } else if (key == "secure") {
        cookie.secure = true;
      } else if (key == "max-age") {
        char* end = nullptr;
        const std::string digits(value);
        const double seconds = std::strtod(digits.c_str(), &end);
        // The whole value must parse as a number, or the attribute is ignored. Zero or a negative
        // number yields a time that is not after `now`, which deletes the cookie below.
        if (!digits.empty() && end && *end == '\0') maxAge = now + seconds;
      } else if (key == "expires" && !cookie.expires) {
        cookie.expires = parseCookieDate(value);
      }
    }
    // A secure cookie is accepted only from an https URL.
    if (refused || (cookie.secure && !from->secure)) continue;
    // Max-Age overrides Expires whichever came first, which is why it is held apart until the
    // attributes are read.
    if (maxAge) cookie.expires = maxAge;
    auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const HTTPCookie& c) { return sameCookie(c, cookie); });
    // An already expired cookie is the server's way to delete one: it removes its stored match and
    // is never added.
    if (cookie.expires && *cookie.expires <= now) {
      if (same != cookies_.end()) cookies_.erase(same);
      continue;
    }
    if (same != cookies_.end()) {
      *same = std::move(cookie);  // a replaced cookie keeps its place
      continue;
    }
    cookies_.push_back(std::move(cookie));
    // One cookie is added at a time, so erasing one restores the limit. The front is the cookie
    // stored longest ago, even if its value was replaced since.
    if (cookies_.size() > kMostCookies) cookies_.erase(cookies_.begin());
  }
}

// Takes no lock itself; callers hold `mutex_`. Cookies without an expiry stay.
void HTTPCookieStorage::dropExpired() const {
  const double now = calendarTimeSeconds();
  std::erase_if(cookies_, [&](const HTTPCookie& c) { return c.expires && *c.expires <= now; });
}

// Returns copies, so the result stays valid when the store changes. Paths of equal length keep
// their stored order because the sort is stable.
std::vector<HTTPCookie> HTTPCookieStorage::cookiesForURL(const std::string& url) const {
  std::vector<HTTPCookie> found;
  const std::optional<URLParts> to = parts(url);
  if (!to) return found;
  std::lock_guard lock(mutex_);
  dropExpired();
  for (const HTTPCookie& cookie : cookies_) {
    if (domainMatches(to->host, cookie) && pathMatches(to->path, cookie.path) && (!cookie.secure || to->secure)) {
      found.push_back(cookie);
    }
  }
  // Longer paths first, as servers expect.
  std::stable_sort(found.begin(), found.end(),
                   [](const HTTPCookie& a, const HTTPCookie& b) { return a.path.size() > b.path.size(); });
  return found;
}

// Builds "a=1; b=2" from the matching cookies, or an empty string when there are none. The locking
// happens inside cookiesForURL.
std::string HTTPCookieStorage::cookieFieldForURL(const std::string& url) const {
  std::string field;
  for (const HTTPCookie& cookie : cookiesForURL(url)) {
    if (!field.empty()) field += "; ";
    field += cookie.name;
    field += '=';
    field += cookie.value;
  }
  return field;
}

std::vector<HTTPCookie> HTTPCookieStorage::cookies() const {
  std::lock_guard lock(mutex_);
  dropExpired();
  return cookies_;
}

// Compares identity only, so a copy with an outdated value still deletes the stored cookie; one
// that is not stored changes nothing.
void HTTPCookieStorage::deleteCookie(const HTTPCookie& cookie) {
  std::lock_guard lock(mutex_);
  std::erase_if(cookies_, [&](const HTTPCookie& c) { return sameCookie(c, cookie); });
}

void HTTPCookieStorage::removeAllCookies() {
  std::lock_guard lock(mutex_);
  cookies_.clear();
}

}  // namespace plat
