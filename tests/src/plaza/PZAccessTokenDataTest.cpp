/*
 * Builds token data from loose parts, from a dictionary and from a reply URL, and checks which
 * inputs give no token at all. The same token data is then sent through the default, null and
 * manual caches to see what comes back from them. The default cache lives in the user defaults,
 * which outlast a single object, so the last test stores a token, starts this very test program
 * again as a child and compares the line the child prints. That child is the test just before it,
 * which skips itself in an ordinary run.
 */
#include "plaza/core/PZAccessTokenData.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "foundation/UserDefaults.h"
#include "plaza/core/PZSessionManualTokenCachingStrategy.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "plaza/core/PZUtility.h"
#include "support/PlazaFixture.h"
#include "testsupport/SpawnedProgram.h"

namespace {

using Date = plat::Value::Date;
using std::chrono::seconds;

class PZAccessTokenDataTest : public plazatest::PlazaFixture {
 protected:
  // Expected dates come from the same clock as the code under test. The exact comparisons with
  // now() hold only while that clock gives the same value for the length of a test.
  Date now() const { return PZUtility::currentDate(); }
};

TEST_F(PZAccessTokenDataTest, CreationFromPartsKeepsTheTokenAndFillsMissingDates) {
  struct Case {
    std::optional<std::string> token;
    bool made;
  };
  // A missing, empty or all-blank token makes nothing, while blanks around real text do no harm.
  // The blank check decides on acceptance and does not trim what is stored.
  const Case cases[] = {{std::nullopt, false}, {"", false}, {" \t\n ", false}, {" tok ", true}, {"tok", true}};
  for (const Case& c : cases) {
    const auto token = PZAccessTokenData::createTokenFromString(c.token, std::nullopt, std::nullopt,
                                                                PZSessionLoginTypeSafari, std::nullopt);
    ASSERT_EQ(token.has_value(), c.made) << c.token.value_or("(none)");
    if (!token) continue;
    EXPECT_EQ(token->accessToken(), *c.token);  // blanks kept
    // The dates left out get different defaults: expiry far ahead, so that the token does not
    // count as expired, refresh at the present moment, and permissions refresh far in the past, as
    // if it had never happened.
    EXPECT_EQ(token->expirationDate(), PZUtility::distantFuture());
    EXPECT_EQ(token->refreshDate(), now());
    EXPECT_EQ(token->permissionsRefreshDate(), PZUtility::distantPast());
    EXPECT_EQ(token->loginType(), PZSessionLoginTypeSafari);
    // Permissions that were not given stay absent; they do not turn into an empty list.
    EXPECT_FALSE(token->permissions());
  }
}

TEST_F(PZAccessTokenDataTest, EqualityTakesPermissionsAsSetsAndTheHashAgrees) {
  const Date expires = now() + seconds(60);
  // Varies token, permissions and login type while the dates stay fixed, so an inequality below
  // can come only from the argument that was changed.
  const auto make = [&](std::string token, std::vector<std::string> permissions, PZSessionLoginType type) {
    return PZAccessTokenData(std::move(token), std::move(permissions), expires, type, now(), PZUtility::distantPast());
  };
  const PZAccessTokenData a = make("T", {"email", "user_likes"}, PZSessionLoginTypePlazaApp);
  // Other order and a repeated entry, yet the same set as in a: {email, user_likes}.
  const PZAccessTokenData b = make("T", {"user_likes", "email", "email"}, PZSessionLoginTypePlazaApp);
  EXPECT_TRUE(a == b);
  // Equal values must hash alike or hashed containers would miss them, so neither the order nor
  // the repeats of permissions may enter the hash.
  EXPECT_EQ(a.hash(), b.hash());
  // These three differ from a in exactly one part: the token, then the permissions, then the login
  // type.
  EXPECT_FALSE(a == make("U", {"email", "user_likes"}, PZSessionLoginTypePlazaApp));
  EXPECT_FALSE(a == make("T", {"email"}, PZSessionLoginTypePlazaApp));
  EXPECT_FALSE(a == make("T", {"email", "user_likes"}, PZSessionLoginTypeSafari));
  // Unequal values may share a hash by right; this pair shows that the token text takes part in
  // it.
  EXPECT_NE(a.hash(), make("U", {"email", "user_likes"}, PZSessionLoginTypePlazaApp).hash());
  // A date missing on the left is unequal, except to the very same value.
  const PZAccessTokenData undated("T", std::nullopt, std::nullopt, PZSessionLoginTypeNone, std::nullopt, std::nullopt);
  // Same contents in another object. With the dates missing, that is no longer enough for
  // equality.
  const PZAccessTokenData copy = undated;
  EXPECT_TRUE(undated == undated);
  EXPECT_FALSE(undated == copy);
  EXPECT_EQ(undated.description(), "T");
}

TEST_F(PZAccessTokenDataTest, TheDictionaryFormRoundTripsAndReadsOnlyWellTypedMembers) {
  // The three dates are all different (3600 s ahead, 5 s ago, 9 s ago), so none can pass for
  // another.
  const PZAccessTokenData full("T", std::vector<std::string>{"email"}, now() + seconds(3600),
                               PZSessionLoginTypeSystemAccount, now() - seconds(5), now() - seconds(9));
  const auto back = PZAccessTokenData::createTokenFromDictionary(full.dictionary());
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == full);
  // Compared on its own because == treats permissions as a set and would not notice a changed
  // order or a dropped repeat.
  EXPECT_EQ(back->permissions(), full.permissions());

  // Absent members must leave no key behind, not even one with a null value.
  const PZAccessTokenData bare("T", std::nullopt, now(), PZSessionLoginTypeNone, std::nullopt, std::nullopt);
  EXPECT_FALSE(bare.dictionary().find(PZTokenInformationPermissionsKey));
  EXPECT_FALSE(bare.dictionary().find(PZTokenInformationRefreshDateKey));

  using D = plat::Value::Dictionary;
  // A well-formed expiry for the case whose token is a number, so that the refusal there is due to
  // the token alone.
  const plat::Value date(now() + seconds(10));
  struct Case {
    const char* name;
    plat::Value dictionary;
    std::optional<PZSessionLoginType> loginType;  // none: no token data
  };
  // An explicit type wins over the plaza flag: the flag alone gives the plaza app type, but flag
  // plus type 3 gives Safari. A type stored as the text "3" is ignored and reads as none, without
  // costing the token. The token itself is stricter: a number or blank text there means no token
  // data.
  const Case cases[] = {
      {"plaza login without a type", plat::Value(D{{PZTokenInformationTokenKey, plat::Value("T")},
                                                   {PZTokenInformationIsPlazaLoginKey, plat::Value(true)}}),
       PZSessionLoginTypePlazaApp},
      {"plaza login with type 3", plat::Value(D{{PZTokenInformationTokenKey, plat::Value("T")},
                                                {PZTokenInformationLoginTypeLoginKey, plat::Value(int64_t{3})},
                                                {PZTokenInformationIsPlazaLoginKey, plat::Value(true)}}),
       PZSessionLoginTypeSafari},
      {"type as text", plat::Value(D{{PZTokenInformationTokenKey, plat::Value("T")},
                                     {PZTokenInformationLoginTypeLoginKey, plat::Value("3")}}),
       PZSessionLoginTypeNone},
      {"token as a number", plat::Value(D{{PZTokenInformationTokenKey, plat::Value(int64_t{7})},
                                          {PZTokenInformationExpirationDateKey, date}}),
       std::nullopt},
      {"blank token", plat::Value(D{{PZTokenInformationTokenKey, plat::Value("  ")}}), std::nullopt},
      {"not a dictionary", plat::Value("T"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto token = PZAccessTokenData::createTokenFromDictionary(c.dictionary);
    ASSERT_EQ(token.has_value(), c.loginType.has_value());
    if (token) {
      EXPECT_EQ(token->loginType(), *c.loginType);
    }
  }
}

TEST_F(PZAccessTokenDataTest, AReplyURLGivesATokenOnlyOnTheAppsOwnScheme) {
  struct Case {
    const char* url;
    std::optional<std::string> appID, suffix;
    std::optional<std::string> token;
    std::optional<int> expiresIn;  // none: the distant future
  };
  // The accepted scheme is "pz", the app ID and the suffix run together, so 123 with "free" needs
  // pz123free, and app ID 456 refuses a pz123 URL. The token may sit in the fragment or in the
  // query and is percent-decoded, so Q%20R becomes "Q R". An expires_in of 0 means no known
  // expiry, not a token already expired.
  const Case cases[] = {
      {"pz123://authorize#access_token=ABC&expires_in=3600", "123", std::nullopt, "ABC", 3600},
      {"pz123://authorize#access_token=ABC&expires_in=3600", "456", std::nullopt, std::nullopt, {}},
      {"pz123free://authorize?access_token=Q%20R", "123", "free", "Q R", {}},
      {"pz123://authorize#access_token=ABC&expires_in=0", "123", std::nullopt, "ABC", {}},
      {"pz123://authorize#expires_in=60", "123", std::nullopt, std::nullopt, {}},
      {"https://authorize#access_token=ABC", "123", std::nullopt, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto token = PZAccessTokenData::createTokenFromPlazaURL(c.url, c.appID, c.suffix);
    ASSERT_EQ(token.has_value(), c.token.has_value());
    if (!token) continue;
    EXPECT_EQ(token->accessToken(), *c.token);
    EXPECT_EQ(token->loginType(), PZSessionLoginTypePlazaApp);
    EXPECT_EQ(token->expirationDate(), c.expiresIn ? now() + seconds(*c.expiresIn) : PZUtility::distantFuture());
  }
}

TEST_F(PZAccessTokenDataTest, TheCachesKeepWhatTheyShould) {
  const PZAccessTokenData token("T", std::vector<std::string>{"email"}, now() + seconds(60),
                                PZSessionLoginTypePlazaApp, now(), PZUtility::distantPast());
  // Default cache: the user defaults under its key, read back whole.
  auto defaults = PZSessionTokenCachingStrategy::defaultInstance();
  // The key is spelled out because saved tokens are found under it; under a new name they would no
  // longer be read.
  EXPECT_EQ(defaults->accessTokenInformationKeyName(), "PZAccessTokenInformationKey");
  defaults->cachePZAccessTokenData(token);
  EXPECT_TRUE(plat::UserDefaults::standardUserDefaults().objectForKey("PZAccessTokenInformationKey").isDictionary());
  ASSERT_TRUE(defaults->fetchPZAccessTokenData());
  EXPECT_TRUE(*defaults->fetchPZAccessTokenData() == token);
  // Malformed entries give nothing and stay.
  using D = plat::Value::Dictionary;
  // First an empty token with a proper date, then a proper token whose expiry is a number. The
  // number is not converted to a date, so both entries are refused.
  for (const plat::Value& malformed :
       {plat::Value(D{{PZTokenInformationTokenKey, plat::Value("")},
                      {PZTokenInformationExpirationDateKey, plat::Value(now())}}),
        plat::Value(D{{PZTokenInformationTokenKey, plat::Value("T")},
                      {PZTokenInformationExpirationDateKey, plat::Value(1.7e9)}})}) {
    defaults->cacheTokenInformation(malformed);
    EXPECT_FALSE(defaults->fetchPZAccessTokenData());
    // Fetching does not clean up: the raw entry is still there after the refusal and goes away
    // with clearToken() below.
    EXPECT_EQ(defaults->fetchTokenInformation(), malformed);
  }
  defaults->clearToken();
  EXPECT_TRUE(defaults->fetchTokenInformation().isNull());

  // Null cache: nothing.
  auto null = PZSessionTokenCachingStrategy::nullCacheInstance();
  null->cachePZAccessTokenData(token);
  // An empty dictionary, unlike the default cache, which gives null once cleared.
  EXPECT_EQ(null->fetchTokenInformation(), plat::Value(D{}));
  EXPECT_FALSE(null->fetchPZAccessTokenData());

  // Manual cache: the token and its expiry only.
  PZSessionManualTokenCachingStrategy manual;
  EXPECT_EQ(manual.fetchTokenInformation(), plat::Value(D{}));
  manual.setAccessToken("M");
  // Without an expiry date its key is left out.
  EXPECT_EQ(manual.fetchTokenInformation(), plat::Value(D{{PZTokenInformationTokenKey, plat::Value("M")}}));
  // Replaces the hand-set "M" with the token and expiry of the cached data.
  manual.cachePZAccessTokenData(token);
  const auto fetched = manual.fetchPZAccessTokenData();
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->accessToken(), "T");
  EXPECT_EQ(fetched->expirationDate(), token.expirationDate());
  // The plaza app type went in, but this cache has no place for it, so the rebuilt token data
  // falls back to none.
  EXPECT_EQ(fetched->loginType(), PZSessionLoginTypeNone);
  EXPECT_FALSE(fetched->permissions());
  EXPECT_EQ(fetched->permissionsRefreshDate(), PZUtility::distantPast());
  manual.clearToken();
  EXPECT_FALSE(manual.accessToken());
  EXPECT_FALSE(manual.expirationDate());
}

// Run as a child by the next test: prints what the default cache holds.
TEST(PZTokenCacheChild, PrintsTheCachedToken) {
  // The variable is set by the parent alone, so an ordinary run of the whole suite skips this
  // test.
  if (!std::getenv("ZELVO_PZ_TOKEN_CHILD")) GTEST_SKIP() << "run by DefaultCacheIsReadBackByAnotherProcess";
  const plat::Value information = PZSessionTokenCachingStrategy::defaultInstance()->fetchTokenInformation();
  const auto seconds = [](const plat::Value& v) {
    return std::chrono::duration_cast<std::chrono::seconds>(v.dateValue().time_since_epoch()).count();
  };
  const plat::Value& expiration = information[PZTokenInformationExpirationDateKey];
  const plat::Value& refresh = information[PZTokenInformationPermissionsRefreshDateKey];
  // Prints a 1 or 0 before each date to say whether it is one, with 0 standing in for a missing
  // date, so the line keeps its five values and the parent can match it as text.
  std::cout << "CHILD " << information[PZTokenInformationTokenKey].stringValue() << " " << expiration.isDate() << " "
            << (expiration.isDate() ? seconds(expiration) : 0) << " " << refresh.isDate() << " "
            << (refresh.isDate() ? seconds(refresh) : 0) << "\n"
            << std::flush;
}

TEST_F(PZAccessTokenDataTest, DefaultCacheIsReadBackByAnotherProcess) {
  writeInfo(plat::Value(plat::Value::Dictionary{{"CFBundleIdentifier", plat::Value("com.zelvo.pztest")}}));
  const Date expires = now() + seconds(3600);
  // Must come before the child starts: the two processes share no memory, so the child can see
  // just what has been stored.
  PZSessionTokenCachingStrategy::defaultInstance()->cachePZAccessTokenData(
      PZAccessTokenData("CHILDTOKEN", std::nullopt, expires, PZSessionLoginTypePlazaApp, now(),
                        PZUtility::distantPast()));
  // /proc/self/exe is the running test binary, and the filter limits it to the one child test.
  // ZELVO_HOME gives the child this test's home; with another home it would look for the token
  // elsewhere.
  auto child = testsupport::spawnProgram(
      "/proc/self/exe", {"--gtest_filter=PZTokenCacheChild.PrintsTheCachedToken"},
      {"ZELVO_PZ_TOKEN_CHILD=1", "ZELVO_HOME=" + plat::homeDirectory(), "ZELVO_RESOURCES=" + (dir / "bundle")});
  ASSERT_NE(child.pid, 0);
  // Read to the end before finishing the child, so that it cannot be held up by output nobody
  // takes.
  const std::string output = testsupport::readAll(child.out);
  testsupport::finishProgram(child, false);
  const auto secondsOf = [](Date d) { return std::chrono::duration_cast<seconds>(d.time_since_epoch()).count(); };
  // Dates are cut to whole seconds here just as in the child, or fractions would spoil the match.
  const std::string expected = "CHILD CHILDTOKEN 1 " + std::to_string(secondsOf(expires)) + " 1 " +
                               std::to_string(secondsOf(PZUtility::distantPast()));
  // A search, not a comparison, since the test framework prints its own lines around the child's.
  EXPECT_NE(output.find(expected), std::string::npos) << output;
}

}  // namespace
