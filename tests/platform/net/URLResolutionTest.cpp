/*
 * Runs plat::urlParts over a table of URLs and compares all four parts of each result, printing
 * the URL when one differs.
 */
#include "net/URLResolution.h"

#include <gtest/gtest.h>

namespace {

TEST(URLParts, SchemeSpecifierHostAndPath) {
  struct Case {
    const char* url;
    plat::URLParts parts;
  };
  const Case cases[] = {
      {"EVENT:edge.create", {"event", "edge.create", "", ""}},
      {"about:blank", {"about", "blank", "", ""}},
      {"https://WWW.Plaza.invalid", {"https", "//WWW.Plaza.invalid", "www.plaza.invalid", "/"}},
      {"https://user@m.plaza.invalid:8443/plugins/like/connect?x=1#f",
       {"https", "//user@m.plaza.invalid:8443/plugins/like/connect?x=1#f", "m.plaza.invalid", "/plugins/like/connect"}},
      {"http://[::1]:80/a", {"http", "//[::1]:80/a", "::1", "/a"}},
      {"x-custom://open", {"x-custom", "//open", "open", "/"}},
      {"not a url", {}},
      {"1abc:x", {}},
      {":x", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const plat::URLParts p = plat::urlParts(c.url);
    EXPECT_EQ(p.scheme, c.parts.scheme) << c.url;
    EXPECT_EQ(p.resourceSpecifier, c.parts.resourceSpecifier) << c.url;
    EXPECT_EQ(p.host, c.parts.host) << c.url;
    EXPECT_EQ(p.path, c.parts.path) << c.url;
  }
}

}  // namespace
