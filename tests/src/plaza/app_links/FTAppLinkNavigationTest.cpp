/*
 * Checks how a link's target URL gets its data parameter and which URL navigation then opens. A
 * scripted backend replaces the system's URL opening while a test runs, so the tests see what
 * would have been opened and on which thread. Expected URLs are cut into a head and decoded JSON,
 * which lets the tests compare values instead of escaped text. The background tests put a resolver
 * with a prepared task in front of navigation and run the main loop where navigation has to happen
 * there. The backend and the default resolver are process-wide, so both are put back after use.
 */
#include "plaza/app_links/FTAppLinkNavigation.h"

#include <gtest/gtest.h>

#include <set>

#include "plaza/app_links/FTAppLinkResolving.h"
#include "plaza/app_links/FTWebViewAppLinkResolver.h"
#include "foundation/Json.h"
#include "foundation/URLOpener.h"
#include "support/TaskTestSupport.h"
#include "sys/Thread.h"

namespace {

using plat::Value;

// The system's URL opening, scripted: which schemes can be opened, which
// URLs (by prefix) are refused when opened, and what was opened where.
class ScriptedOpener {
 public:
  ScriptedOpener() {
    plat::URLOpener::shared().setBackend(
        {[this](const std::string& url) { return openable.count(url.substr(0, url.find(':'))) > 0; },
         [this](const std::string& url) {
           // Noted before the refusal check, so a refused attempt counts here but is missing from
           // `opened`.
           openedOnMain.push_back(plat::isMainThread());
           for (const std::string& prefix : refused) {
             if (url.rfind(prefix, 0) == 0) return false;
           }
           opened.push_back(url);
           return true;
         }});
  }
  // Puts back the empty backend, not the one found at construction, so two of these must not
  // overlap.
  ~ScriptedOpener() { plat::URLOpener::shared().setBackend({}); }

  std::set<std::string> openable{"http", "https"};
  std::vector<std::string> refused;
  std::vector<std::string> opened;
  std::vector<bool> openedOnMain;
};

// Turns "%41" into "A" one byte at a time, so a character of several UTF-8 bytes comes back whole
// from its separate escapes. A percent sign with fewer than two characters after it is copied as
// it stands, and so is a plus sign. Two characters that are not hex digits make `stoi` throw.
std::string percentDecode(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// Splits a URL built by navigation into what precedes the data and the data.
std::pair<std::string, Value> splitData(const std::string& url) {
  // The search runs from the end because the data is the last parameter, and its own equals signs
  // are escaped, so the last marker is the one navigation added. Without a marker the whole URL
  // comes back with a null value.
  const std::string marker = "al_applink_data=";
  const size_t at = url.rfind(marker);
  if (at == std::string::npos) return {url, Value()};
  const std::string encoded = url.substr(at + marker.size());
  for (char c : encoded) {
    // These are the characters that may stand unescaped in a URL part. A raw "&", "=" or "#" in
    // the data could end the parameter early.
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
    EXPECT_TRUE(plain || c == '%') << "reserved character " << c << " in " << encoded;
  }
  return {url.substr(0, at), plat::parseJson(percentDecode(encoded))};
}

// The two targets differ in scheme and the web URL differs from the source URL, so an opened URL's
// head shows which of them was chosen.
const FTAppLink kLink("https://zelvo.invalid/item/1",
                      {FTAppLinkTarget("zelvo://item/1", "1001", "Zelvo"), FTAppLinkTarget("other://item/1", {}, {})},
                      "https://web.zelvo.invalid/item/1");

TEST(FTAppLinkNavigationURL, AppendsTheDataAsTheLastParameter) {
  const FTAppLinkNavigation navigation(kLink, {}, {});
  // The joining character depends on whether the target already has a question mark: "?" if not,
  // "&" if so. The parameter goes at the very end of the string, behind a fragment too, so "#part"
  // becomes "#part?".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zelvo://item/1", "zelvo://item/1?"},
      {"zelvo://item/1?a=b", "zelvo://item/1?a=b&"},
      {"zelvo://item/1#part", "zelvo://item/1#part?"},
      {"zelvo://item/1?a=b#part", "zelvo://item/1?a=b#part&"},
  };
  for (const auto& [target, prefix] : cases) {
    plat::Error error;
    std::optional<std::string> url = navigation.appLinkURLWithTargetURL(target, &error);
    ASSERT_TRUE(url) << target;
    auto [head, data] = splitData(*url);
    EXPECT_EQ(head, prefix);
    // With an empty base, navigation fills in the user agent and the version itself, and the
    // extras appear as an empty dictionary instead of being left out.
    EXPECT_EQ(data, Value(Value::Dictionary{{"target_url", "https://zelvo.invalid/item/1"},
                                            {"extras", Value::Dictionary{}},
                                            {"user_agent", "FTLinks iOS 1.1.0"},
                                            {"version", "1.0"}}));
  }
}

TEST(FTAppLinkNavigationURL, KeepsOrReplacesTheKeysOfTheBase) {
  // The caller's user agent and version win over the defaults, while its target URL and extras are
  // replaced by those of the navigation. Keys such as "ref" pass through untouched.
  const Value base = Value::Dictionary{{"user_agent", "Caller 2"},
                                       {"version", "1.0-caller"},
                                       {"target_url", "https://elsewhere.invalid/"},
                                       {"extras", Value::Dictionary{{"old", true}}},
                                       {"ref", "banner"},
                                       {"referer_app_link", Value::Dictionary{{"url", "back://"}, {"app_name", "B"}}}};
  // The note mixes URL delimiters with a non-ASCII letter, so a missing escape either trips the
  // check in `splitData` or changes the decoded value.
  const Value extras = Value::Dictionary{{"note", "a&b=c/d:e?f é"}, {"n", 3}};
  const FTAppLinkNavigation navigation(kLink, extras, base);
  std::optional<std::string> url = navigation.appLinkURLWithTargetURL("zelvo://x", nullptr);
  ASSERT_TRUE(url);
  EXPECT_EQ(splitData(*url).second,
            Value(Value::Dictionary{{"user_agent", "Caller 2"},
                                    {"version", "1.0-caller"},
                                    {"target_url", "https://zelvo.invalid/item/1"},
                                    {"extras", extras},
                                    {"ref", "banner"},
                                    {"referer_app_link", Value::Dictionary{{"url", "back://"}, {"app_name", "B"}}}}));
}

TEST(FTAppLinkNavigationURL, RefusesDataJsonCannotCarry) {
  // Raw bytes and infinity have no JSON form. The infinity sits inside an array, so looking at the
  // top-level values alone would miss it.
  for (const Value& extras : {Value(Value::Dictionary{{"bytes", Value::Data{1, 2}}}),
                              Value(Value::Dictionary{{"n", Value::Array{std::numeric_limits<double>::infinity()}}})}) {
    ScriptedOpener opener;
    // With "zelvo" openable and https allowed by default, the failure can come from nothing but
    // the data. It also shows that bad data does not fall back to the web URL.
    opener.openable.insert("zelvo");
    plat::Error error;
    const FTAppLinkNavigation navigation(kLink, extras, {});
    EXPECT_FALSE(navigation.appLinkURLWithTargetURL("zelvo://x", &error));
    EXPECT_EQ(navigation.navigate(&error), FTAppLinkNavigationType::Failure);
    EXPECT_EQ(error.domain(), "ftlinks");
    EXPECT_TRUE(opener.opened.empty());
  }
}

TEST(FTAppLinkNavigationOpen, OpensTheFirstOpenableTargetElseTheWebURL) {
  const FTAppLink noWeb(kLink.sourceURL(), kLink.targets(), std::nullopt);
  struct Case {
    const char* what;
    FTAppLink link;
    std::set<std::string> openable;
    std::vector<std::string> refused;
    FTAppLinkNavigationType expected;
    std::string openedPrefix;  // empty: nothing opened
  };
  // Targets are asked in order whether they can be opened, and the first that can is tried. If
  // that one is then refused, navigation goes straight to the web URL: with "zelvo:" refused,
  // "other" is openable and still left alone.
  const std::vector<Case> cases = {
      {"first target", kLink, {"zelvo", "other", "https"}, {}, FTAppLinkNavigationType::App, "zelvo://item/1?"},
      {"second target", kLink, {"other", "https"}, {}, FTAppLinkNavigationType::App, "other://item/1?"},
      {"target refused: web, the later target untried", kLink, {"zelvo", "other", "https"}, {"zelvo:"},
       FTAppLinkNavigationType::Browser, "https://web.zelvo.invalid/item/1?"},
      {"no app: web", kLink, {"https"}, {}, FTAppLinkNavigationType::Browser, "https://web.zelvo.invalid/item/1?"},
      {"web refused", kLink, {"https"}, {"https:"}, FTAppLinkNavigationType::Failure, ""},
      {"nothing to open", noWeb, {"https"}, {}, FTAppLinkNavigationType::Failure, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedOpener opener;
    opener.openable = c.openable;
    opener.refused = c.refused;
    plat::Error error;
    EXPECT_EQ(FTAppLinkNavigation::navigateToAppLink(c.link, &error), c.expected);
    // Having nothing to open, or being refused, is reported through the returned type alone; the
    // error stays unset even for Failure.
    EXPECT_TRUE(error.domain().empty());
    if (c.openedPrefix.empty()) {
      EXPECT_TRUE(opener.opened.empty());
    } else {
      ASSERT_EQ(opener.opened.size(), 1u);
      EXPECT_EQ(splitData(opener.opened[0]).first, c.openedPrefix);
    }
  }
}

class FixedResolver : public FTAppLinkResolving {
 public:
  // Hands out the same task whatever URL is asked for, so a test can keep the task and complete it
  // when it likes.
  explicit FixedResolver(FTTaskPtr answer) : answer_(std::move(answer)) {}
  FTTaskPtr appLinkFromURLInBackground(const std::string&) override { return answer_; }

 private:
  FTTaskPtr answer_;
};

TEST(FTAppLinkNavigationBackground, NavigatesOnTheMainThreadOnceResolved) {
  ScriptedOpener opener;
  opener.openable.insert("zelvo");
  FTTaskPtr resolution = FTTask::create();
  FTTaskPtr navigated;
  std::thread caller([&] {
    navigated = FTAppLinkNavigation::navigateToURLInBackground(kLink.sourceURL(),
                                                               std::make_shared<FixedResolver>(resolution));
    resolution->setResult(kLink);  // completes off the main thread
  });
  // The join makes the thread's write to `navigated` visible here. The main loop has not run yet,
  // so the navigation is still to be done when the wait below starts.
  caller.join();
  ASSERT_TRUE(apptest::runMainLoopUntilCompleted(navigated));
  EXPECT_EQ(std::any_cast<FTAppLinkNavigationType>(navigated->result()), FTAppLinkNavigationType::App);
  EXPECT_EQ(opener.openedOnMain, std::vector<bool>{true});

  // A failed resolution passes through and opens nothing.
  const plat::Error failure("test", 9);
  FTTaskPtr failed = FTAppLinkNavigation::navigateToURLInBackground(
      "https://zelvo.invalid/", std::make_shared<FixedResolver>(FTTask::taskWithError(failure)));
  ASSERT_TRUE(apptest::runMainLoopUntilCompleted(failed));
  EXPECT_EQ(failed->error(), failure);
  // The one URL is from the successful navigation above.
  EXPECT_EQ(opener.opened.size(), 1u);
}

TEST(FTAppLinkNavigationBackground, TheDefaultResolverIsTheWebPageOneUntilSet) {
  EXPECT_EQ(FTAppLinkNavigation::defaultResolver(), FTWebViewAppLinkResolver::sharedInstance());
  auto mine = std::make_shared<FixedResolver>(FTTask::cancelledTask());
  FTAppLinkNavigation::setDefaultResolver(mine);
  EXPECT_EQ(FTAppLinkNavigation::defaultResolver(), mine);
  // The resolver's task is already cancelled, and the result is cancelled on return without the
  // main loop being run.
  EXPECT_TRUE(FTAppLinkNavigation::navigateToURLInBackground("https://zelvo.invalid/")->isCancelled());
  // Null brings back the shared web page resolver. Without this, later tests in the process would
  // get the fixed one.
  FTAppLinkNavigation::setDefaultResolver(nullptr);
  EXPECT_EQ(FTAppLinkNavigation::defaultResolver(), FTWebViewAppLinkResolver::sharedInstance());
}

}  // namespace
