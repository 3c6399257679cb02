// Incoming URLs: their query parameters, and the app-link data that a
// sender put in them, valid or not.
#include "plaza/app_links/FTURL.h"

#include <gtest/gtest.h>

#include "plaza/app_links/FTAppLinkNavigation.h"

namespace {

using plat::Value;
using Params = FTURL::QueryParameters;

// The URL with `json` as its app-link data, escaped as navigation does.
std::string withData(const std::string& url, const std::string& json) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "al_applink_data=" +
         FTAppLinkNavigation::stringByEscapingQueryString(json);
}

// A name without "=" maps to nullopt, while "b=" maps to an empty string. Only the first "="
// splits a pair, a repeated name keeps its last value, and "&&" yields a pair with an empty name.
// Nothing after "#" is read as query. In the row with "a=%zz" the earlier a=1 is lost too, which
// leaves only b and c.
TEST(FTURLQuery, SplitsDecodesAndReplacesPairs) {
  const std::vector<std::pair<std::string, Params>> cases = {
      {"zelvo://x", {}},
      {"zelvo://x?", {}},
      {"zelvo://x?a=1&b&c=x=y", {{"a", "1"}, {"b", std::nullopt}, {"c", "x=y"}}},
      {"zelvo://x?a=1&a=2&a", {{"a", std::nullopt}}},
      {"zelvo://x?a=1&&b=", {{"a", "1"}, {"", std::nullopt}, {"b", ""}}},
      {"zelvo://x?n%20ame=%E2%82%AC+1%2B%3D%26", {{"n ame", "€+1+=&"}}},
      {"zelvo://x?a=%00", {{"a", std::string(1, '\0')}}},
      {"zelvo://x?a=1#b=2", {{"a", "1"}}},
      {"zelvo://x#f?a=1", {}},
      // A malformed value drops its pair and the one before it; a malformed
      // name (or bytes that are not UTF-8) only its own.
      {"zelvo://x?a=1&b=2&a=%zz&c=3", {{"b", "2"}, {"c", "3"}}},
      {"zelvo://x?a=1&a=%E2%82", {}},
      {"zelvo://x?a=1&%zz=2&%4=3&%FF&b=4", {{"a", "1"}, {"b", "4"}}},
      {"zelvo://x?a=1&a=%", {}},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(FTURL::queryParametersForURL(url), expected) << url;
    const FTURL parsed(url);
    EXPECT_EQ(parsed.inputQueryParameters(), expected) << url;
    // Without app-link data the target is the input URL itself, so both parameter maps have to
    // agree.
    EXPECT_EQ(parsed.targetURL(), url);
    EXPECT_EQ(parsed.targetQueryParameters(), expected) << url;
    EXPECT_TRUE(parsed.appLinkData().isNull()) << url;
  }
}

TEST(FTURLQuery, DecodesEscapesButNotPlus) {
  // A literal plus stays a plus and is not read as a space. Hex digits are accepted in either
  // case.
  EXPECT_EQ(FTURL::decodeURLString("a+b%2Bc%2fd"), "a+b+c/d");
  EXPECT_EQ(FTURL::decodeURLString(""), "");
  EXPECT_EQ(FTURL::decodeURLString("%C3%A9"), "é");
  // One byte that starts a two-byte sequence: the escape is well formed, but the decoded bytes are
  // not UTF-8. The next two lines fail earlier, on a digit that is not hex and on a "%" with
  // nothing after it.
  EXPECT_EQ(FTURL::decodeURLString("%C3"), std::nullopt);
  EXPECT_EQ(FTURL::decodeURLString("%G0"), std::nullopt);
  EXPECT_EQ(FTURL::decodeURLString("50%"), std::nullopt);
}

// The version must be the string "1.0" or be absent. The number 1.0 and an explicit null are both
// refused, so a null is not treated like a missing key.
TEST(FTURLData, TakesOnlyAnObjectOfVersionOneOrNone) {
  struct Case {
    const char* what;
    std::string json;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"version 1.0", R"({"version":"1.0","target_url":"https://t.invalid/"})", true},
      {"no version", R"({"target_url":"https://t.invalid/"})", true},
      {"version 2.0", R"({"version":"2.0","target_url":"https://t.invalid/"})", false},
      {"version the number 1.0", R"({"version":1.0,"target_url":"https://t.invalid/"})", false},
      {"version null", R"({"version":null,"target_url":"https://t.invalid/"})", false},
      {"an array", R"([{"target_url":"https://t.invalid/"}])", false},
      {"a string", R"("https://t.invalid/")", false},
      {"not JSON", R"({"target_url":"https://t.invalid/")", false},
      {"not UTF-8", "{\"target_url\":\"https://t.invalid/\xff\"}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The extra x=1 tells the two outcomes apart. With the data taken, the target has no
    // parameters; with the data refused, the target is the input and x shows up again.
    const std::string input = withData("zelvo://in?x=1", c.json);
    const FTURL url(input);
    EXPECT_EQ(url.inputURL(), input);
    EXPECT_EQ(url.inputQueryParameters().at("x"), "1");
    if (c.taken) {
      EXPECT_TRUE(url.appLinkData().isDictionary());
      EXPECT_EQ(url.targetURL(), "https://t.invalid/");
      EXPECT_TRUE(url.targetQueryParameters().empty());
    } else {
      EXPECT_TRUE(url.appLinkData().isNull());
      EXPECT_EQ(url.targetURL(), input);
      // Refused data is ignored as a whole, yet it stays visible as an ordinary query parameter of
      // the input.
      EXPECT_EQ(url.targetQueryParameters(), url.inputQueryParameters());
    }
    // Holds in both branches, since no row has extras or a referer.
    EXPECT_TRUE(url.appLinkExtras().isNull());
    EXPECT_FALSE(url.appLinkReferer());
  }
  // The parameter without "=" carries no data.
  EXPECT_TRUE(FTURL("zelvo://in?al_applink_data").appLinkData().isNull());
}

// A field of the wrong type is dropped on its own. The data as a whole is still taken, so each row
// expects a dictionary even if nothing useful is left in it.
TEST(FTURLData, ReadsTargetExtrasAndRefererAndIgnoresWhatHasTheWrongType) {
  struct Case {
    const char* what;
    std::string json;
    std::string target;  // empty: the input URL
    Value extras;
    std::optional<FTAppLink> referer;
  };
  // The referer's url is used twice, as the source of the link and as the URL of its single
  // target. Both url and name must be present, though the name may be empty.
  const FTAppLink back("back://item/9", {FTAppLinkTarget("back://item/9", std::nullopt, "Back App")}, std::nullopt);
  const std::vector<Case> cases = {
      {"everything",
       R"({"target_url":"https://t.invalid/p?q=1&r","extras":{"k":[1,"v"]},)"
       R"("referer_app_link":{"url":"back://item/9","app_name":"Back App"}})",
       "https://t.invalid/p?q=1&r", Value::Dictionary{{"k", Value::Array{1, "v"}}}, back},
      {"extras an array, no target", R"({"extras":[1]})", "", {}, std::nullopt},
      {"referer with only a url", R"({"referer_app_link":{"url":"back://item/9"}})", "", {}, std::nullopt},
      {"referer with only a name", R"({"referer_app_link":{"app_name":"Back App"}})", "", {}, std::nullopt},
      {"target a number, referer a string", R"({"target_url":7,"referer_app_link":"back://item/9"})", "", {},
       std::nullopt},
      {"referer fields of the wrong type", R"({"referer_app_link":{"url":["back://"],"app_name":"B"}})", "", {},
       std::nullopt},
      {"texts that are no URL", R"({"target_url":"a b","referer_app_link":{"url":"","app_name":"B"}})", "", {},
       std::nullopt},
      {"a referer named empty", R"({"referer_app_link":{"url":"back://item/9","app_name":""}})", "", {},
       FTAppLink("back://item/9", {FTAppLinkTarget("back://item/9", std::nullopt, "")}, std::nullopt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = withData("zelvo://in?x=1", c.json);
    const FTURL url(input);
    EXPECT_TRUE(url.appLinkData().isDictionary());
    EXPECT_EQ(url.targetURL(), c.target.empty() ? input : c.target);
    // The target's parameters are parsed from whichever URL was chosen, so they must match a
    // direct parse of it.
    EXPECT_EQ(url.targetQueryParameters(), FTURL::queryParametersForURL(url.targetURL()));
    EXPECT_EQ(url.appLinkExtras(), c.extras);
    EXPECT_EQ(url.appLinkReferer(), c.referer);
  }
  // Without a target the target's parameters are the input's, data and all.
  const FTURL noTarget(withData("zelvo://in?x=1", "{}"));
  // The parameter is stored decoded, hence the bare braces.
  EXPECT_EQ(noTarget.targetQueryParameters().at("al_applink_data"), "{}");
  EXPECT_EQ(noTarget.targetQueryParameters().at("x"), "1");
}

// Round trip: navigation builds the URL and FTURL reads it back, so the two must agree on escaping
// and on key names.
TEST(FTURLData, ReadsWhatNavigationWrites) {
  const FTAppLink link("https://zelvo.invalid/song?id=4#top", {FTAppLinkTarget("zelvo://song/4", {}, "Zelvo")},
                       std::nullopt);
  // These characters have a meaning in a query or fall outside ASCII. If one were left unescaped,
  // the data would be cut short or split into other parameters.
  const Value extras = Value::Dictionary{{"note", "a&b=c/d:e?f é%"}};
  const Value base = Value::Dictionary{
      {"referer_app_link", Value::Dictionary{{"url", "sender://home?from=zelvo"}, {"app_name", "Sender & Co"}}}};
  const FTAppLinkNavigation navigation(link, extras, base);
  // The target already has a query, so the data has to be joined to it without losing play=1.
  const std::optional<std::string> opened = navigation.appLinkURLWithTargetURL("zelvo://song/4?play=1", nullptr);
  ASSERT_TRUE(opened);

  const FTURL url(*opened);
  // The data names the web source of the link, fragment included, and not the app URL that was
  // opened.
  EXPECT_EQ(url.targetURL(), "https://zelvo.invalid/song?id=4#top");
  EXPECT_EQ(url.targetQueryParameters(), (Params{{"id", "4"}}));
  // play belongs to the URL that was opened and id to the target inside the data, so the two maps
  // must not mix.
  EXPECT_EQ(url.inputQueryParameters().at("play"), "1");
  EXPECT_EQ(url.appLinkExtras(), extras);
  // Neither the extras nor the base data holds this key, so navigation adds it.
  EXPECT_EQ(url.appLinkData()["user_agent"], Value("FTLinks iOS 1.1.0"));
  ASSERT_TRUE(url.appLinkReferer());
  EXPECT_EQ(url.appLinkReferer()->sourceURL(), "sender://home?from=zelvo");
  EXPECT_EQ(url.appLinkReferer()->targets().at(0).appName(), "Sender & Co");
}

}  // namespace
