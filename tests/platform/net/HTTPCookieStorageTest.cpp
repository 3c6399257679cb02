/*
 * Feeds Set-Cookie fields to a cookie store as if they came from given URLs and checks the Cookie
 * field it would send back to others. The store tests run on a virtual clock, so that expiry
 * depends on a fixed date and on time the test moves itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/HTTPCookieStorage.h"
#include "sys/HostTime.h"

namespace plat {
namespace {

class HTTPCookieStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock::useVirtualTime();
    Clock::setVirtualCalendarTime(1'800'000'000);  // 2027-01-15
  }
  // The clock is shared by the whole process, so later tests need the real one back.
  void TearDown() override { Clock::useRealTime(); }
  HTTPCookieStorage store_;
};

TEST(SetCookieField, SplitsCookiesButNotTheCommaOfADate) {
  // The comma after "Wed" is followed by a date, those before b and c by a name and "=".
  EXPECT_EQ(splitSetCookieField("a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT, b=2; Path=/, c=3"),
            (std::vector<std::string>{"a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT", "b=2; Path=/", "c=3"}));
  EXPECT_TRUE(splitSetCookieField("").empty());
}

TEST_F(HTTPCookieStorageTest, SendsACookieOnlyWhereItsDomainPathAndSchemeAllow) {
  // No Path is given, so the cookie gets the directory of the URL, /dialog; without a Domain it
  // stays with this exact host.
  store_.setCookiesFromField("host=h", "https://m.plaza.invalid/dialog/oauth");
  store_.setCookiesFromField("wide=w; Domain=.plaza.invalid; Path=/", "https://m.plaza.invalid/dialog/oauth");
  store_.setCookiesFromField("deep=d; Path=/dialog/oauth; Secure", "https://m.plaza.invalid/x");
  // This cookie names a domain its sender does not belong to, and the next is Secure but comes
  // over plain http; neither turns up in a field below.
  store_.setCookiesFromField("alien=a; Domain=other.invalid", "https://m.plaza.invalid/");
  store_.setCookiesFromField("sneaky=s; Secure", "http://m.plaza.invalid/");
  struct Case {
    std::string url, field;
  };
  // Longer paths come first: /dialog/oauth, then /dialog, then /.
  for (const Case& c : std::vector<Case>{
           {"https://m.plaza.invalid/dialog/oauth/x", "deep=d; host=h; wide=w"},
           {"https://m.plaza.invalid/dialog/", "host=h; wide=w"},
           {"http://m.plaza.invalid/dialog/oauth", "host=h; wide=w"},  // the secure one stays off plain http
           {"https://graph.plaza.invalid/me", "wide=w"},
           {"https://xm.plaza.invalid/", "wide=w"},
           {"https://other.invalid/", ""},
           {"https://m.plaza.invalid/dialogue", "wide=w"},  // a path prefix is no path
           {"pzconnect://success", ""},
       }) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(store_.cookieFieldForURL(c.url), c.field);
  }
}

TEST_F(HTTPCookieStorageTest, ReplacesDeletesAndExpires) {
  const std::string url = "https://m.plaza.invalid/";
  store_.setCookiesFromField("a=1, b=2; Max-Age=60, c=3; Expires=Sun, 01 Jan 2040 00:00:00 GMT", url);
  store_.setCookiesFromField("a=one", url);
  EXPECT_EQ(store_.cookieFieldForURL(url), "a=one; b=2; c=3");
  // A date in the past removes c at once, while b lasts until the clock passes its 60 seconds.
  store_.setCookiesFromField("c=gone; Expires=Thu, 01 Jan 1970 00:00:00 GMT", url);
  Clock::advanceBy(61);
  EXPECT_EQ(store_.cookieFieldForURL(url), "a=one");
  for (const HTTPCookie& cookie : store_.cookiesForURL(url)) store_.deleteCookie(cookie);
  // Just a was deleted by hand, so an empty store also shows that b and c are no longer listed.
  EXPECT_TRUE(store_.cookies().empty());
}

}  // namespace
}  // namespace plat
