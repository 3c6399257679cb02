// The Graph API app-link resolver against the stand-in's app-link index.

#include "plaza/dialogs/PZAppLinkResolver.h"

#include <gtest/gtest.h>

#include <any>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../support/PlazaLoadFixture.h"
#include "support/AppLinkPrinting.h"
#include "foundation/Json.h"
#include "plaza/app_links/FTAppLinkNavigation.h"
#include "plaza/core/PZErrorUtility.h"
#include "plaza/core/PZUtility.h"
#include "testsupport/PlazaServer.h"
#include "testsupport/RunLoopWait.h"
#include "ui/UIScreen.h"

namespace {

using testsupport::GraphCall;
using testsupport::Trouble;
using Links = PZAppLinkResolver::AppLinks;
using Target = FTAppLinkTarget;

// "&", "," and "=" in a URL must not split the request's query or its ids.
const std::string kTuner = "https://zelvo.invalid/tuner?x=1&y=2,3";
const std::string kNoFallback = "https://zelvo.invalid/no-fallback";
const std::string kFallback = "https://zelvo.invalid/fallback";
const std::string kUnknown = "https://zelvo.invalid/unknown";  // not in the index

const plat::Value::Dictionary& indexEntries() {
  static const plat::Value::Dictionary entries = {
      {kTuner, plat::parseJson(R"({
         "iphone": [{"url": "zelvo-phone://tuner", "app_store_id": "1001", "app_name": "Zelvo Phone"}],
         "ipad": [{"url": "zelvo-pad://tuner", "app_store_id": "1002", "app_name": "Zelvo Pad"}],
         "ios": [{"url": "zelvo://tuner", "app_store_id": "1000", "app_name": "Zelvo"}, "junk", {"url": "zelvo://bare"}],
         "web": {"url": "https://web.zelvo.invalid/tuner"}})")},
      {kNoFallback, plat::parseJson(R"({
         "ios": [{"url": "zelvo://nf", "app_store_id": "1000", "app_name": "Zelvo"}],
         "web": {"url": "https://web.zelvo.invalid/nf", "should_fallback": false}})")},
      {kFallback, plat::parseJson(R"({"web": {"url": "https://web.zelvo.invalid/fb", "should_fallback": true}})")},
  };
  return entries;
}

const Target kPhoneTarget("zelvo-phone://tuner", "1001", "Zelvo Phone");
const Target kPadTarget("zelvo-pad://tuner", "1002", "Zelvo Pad");
const Target kIosTarget("zelvo://tuner", "1000", "Zelvo");
// A missing store ID or name leaves the field empty; the target itself is kept.
const Target kBareTarget("zelvo://bare", std::nullopt, std::nullopt);

// Only the targets depend on the idiom. The web URL stays, because the tuner's entry says nothing
// about should_fallback and that counts as true.
FTAppLink tunerLink(std::vector<Target> targets) {
  return FTAppLink(kTuner, std::move(targets), "https://web.zelvo.invalid/tuner");
}
// should_fallback is false, so the entry's web URL is dropped and nothing takes its place.
const FTAppLink kNoFallbackLink(kNoFallback, {Target("zelvo://nf", "1000", "Zelvo")}, std::nullopt);
const FTAppLink kFallbackLink(kFallback, {}, "https://web.zelvo.invalid/fb");
// Without an entry there is no web URL to go by, and the page's own URL becomes the fallback.
const FTAppLink kUnknownLink(kUnknown, {}, kUnknown);

// Each test starts a lookup, turns the main loop until its task completes, and then compares three
// things: the task's result, the resolver's cache and the requests the server saw.
class PZAppLinkResolverTest : public plazatest::PlazaLoadFixture {
 protected:
  void SetUp() override {
    PlazaLoadFixture::SetUp();
    useGraphApp();
    server.serveAppLinks(indexEntries());
  }
  void TearDown() override {
    // The idiom is process-wide and one test sets it to Pad, so it is put back for the tests that
    // follow.
    plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Phone);
    PlazaLoadFixture::TearDown();
  }

  // Turns the main loop instead of blocking on the task, because the lookup itself needs that loop
  // to make progress.
  static void finish(const FTTaskPtr& task) {
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return task->isCompleted(); }));
  }
  // An error is recorded as a failure without stopping the test, and a task without a result gives
  // an empty map, so the comparison that follows reports the difference as well.
  static Links linksOf(const FTTaskPtr& task) {
    if (task->error()) ADD_FAILURE() << task->error()->localizedDescription();
    return task->result().has_value() ? std::any_cast<Links>(task->result()) : Links{};
  }
  // The URLs of the app-link lookups, split and decoded as the index does.
  std::vector<GraphCall> lookups() const {
    std::vector<GraphCall> found;
    for (const GraphCall& call : server.graphCalls()) {
      // Keeps only direct requests to the root, so other Graph traffic does not disturb the
      // counts. The calls are copied, oldest first, which makes back() the latest lookup.
      if (call.path == "/" && !call.inBatch) found.push_back(call);
    }
    return found;
  }
  static std::vector<std::string> idsOf(const GraphCall& call) {
    std::vector<std::string> ids;
    // Works on the raw query because a comma between ids stands as it is, while a comma inside an
    // id is encoded; after decoding the two would look alike and the tuner's URL would fall apart
    // at "2,3".
    const std::string& raw = call.rawQuery;
    const size_t at = raw.find("ids=");
    if (at == std::string::npos) return ids;
    // For "type=al&ids=a,b&fields=ios" the name is found at 8 and the next "&" at 15, which gives
    // the three characters "a,b". When ids comes last, no "&" is found and the length becomes very
    // large, which substr cuts to the end of the text.
    const std::string list = raw.substr(at + 4, raw.find('&', at) - at - 4);
    // The last id has no comma after it, so its end is the list's size. For "a,b" start goes 0, 2,
    // 4 and the loop stops past the size of 3. An empty piece still counts as an id.
    for (size_t start = 0; start <= list.size();) {
      const size_t end = std::min(list.find(',', start), list.size());
      // An id that cannot be decoded shows up as "?", so the comparison fails visibly instead of
      // missing an entry.
      ids.push_back(PZUtility::stringByURLDecodingString(list.substr(start, end - start)).value_or("?"));
      start = end + 1;
    }
    return ids;
  }
};

TEST_F(PZAppLinkResolverTest, AsksOnceForWhatIsNotCachedAndReadsTheReplyForTheIdiom) {
  struct Case {
    const char* name;
    int64_t idiom;
    Links cached;                   // put in the cache first
    std::vector<std::string> urls;  // asked for
    const char* fields;             // the lookup's fields; none: no request
    std::vector<std::string> ids;   // the lookup's ids, in order
    Links expected;
  };
  // What the cache gives back must win over the index.
  const FTAppLink cachedTuner(kTuner, {Target("zelvo-old://tuner", {}, {})}, std::nullopt);
  // The order of targets matters: those of the idiom come first, then the generic ones. Idiom 2 is
  // neither phone nor pad and asks for the generic field alone. The cached tuner has a target that
  // the index does not know and no web URL, so the result shows which source it came from.
  const std::vector<Case> cases = {
      {"phone: own targets, then generic ones; junk skipped", PZAppLinkResolver::kIdiomPhone, {}, {kTuner},
       "ios,iphone", {kTuner}, {{kTuner, tunerLink({kPhoneTarget, kIosTarget, kBareTarget})}}},
      {"pad: pad targets first", PZAppLinkResolver::kIdiomPad, {}, {kTuner}, "ios,ipad", {kTuner},
       {{kTuner, tunerLink({kPadTarget, kIosTarget, kBareTarget})}}},
      {"other idiom: generic targets alone", 2, {}, {kTuner}, "ios", {kTuner},
       {{kTuner, tunerLink({kIosTarget, kBareTarget})}}},
      {"should_fallback false drops the web URL, true keeps it", PZAppLinkResolver::kIdiomPhone, {},
       {kNoFallback, kFallback}, "ios,iphone", {kNoFallback, kFallback},
       {{kNoFallback, kNoFallbackLink}, {kFallback, kFallbackLink}}},
      {"no entry: no targets, the URL itself as fallback", PZAppLinkResolver::kIdiomPhone, {}, {kUnknown},
       "ios,iphone", {kUnknown}, {{kUnknown, kUnknownLink}}},
      {"one of two cached: only the other is asked for", PZAppLinkResolver::kIdiomPhone, {{kTuner, cachedTuner}},
       {kUnknown, kTuner}, "ios,iphone", {kUnknown}, {{kTuner, cachedTuner}, {kUnknown, kUnknownLink}}},
      {"all cached: no request", PZAppLinkResolver::kIdiomPhone, {{kTuner, cachedTuner}, {kUnknown, kUnknownLink}},
       {kTuner, kUnknown}, nullptr, {}, {{kTuner, cachedTuner}, {kUnknown, kUnknownLink}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new resolver for each case, so its cache holds just what the case puts there.
    auto resolver = PZAppLinkResolver::create(c.idiom);
    resolver->setCachedLinks(c.cached);
    // The server keeps the requests of the earlier cases, so only the difference counts.
    const size_t before = lookups().size();
    FTTaskPtr task = resolver->appLinksFromURLsInBackground(c.urls);
    if (!c.fields) {
      // With everything cached the task is already complete when it is returned, before the loop
      // has turned.
      EXPECT_TRUE(task->isCompleted());
    }
    finish(task);
    EXPECT_EQ(linksOf(task), c.expected);
    EXPECT_EQ(resolver->cachedLinks(), c.expected);  // the cache held nothing else

    const std::vector<GraphCall> calls = lookups();
    if (!c.fields) {
      EXPECT_EQ(calls.size(), before);
      continue;
    }
    ASSERT_EQ(calls.size(), before + 1);
    const GraphCall& call = calls.back();
    EXPECT_EQ(call.method, "GET");
    EXPECT_EQ(call.version, "");  // the root without a version part
    EXPECT_EQ(call.query.at("type"), "al");
    EXPECT_EQ(call.query.at("fields"), c.fields);
    // The tuner coming back as a single id shows that its "&", "=" and "," were encoded in the
    // request.
    EXPECT_EQ(idsOf(call), c.ids);
    EXPECT_EQ(call.query.at("access_token"), "123|CT");  // the client token
  }
}

TEST_F(PZAppLinkResolverTest, TheCacheOnlyGrowsAndAFailedLookupAddsNothing) {
  auto resolver = PZAppLinkResolver::create(PZAppLinkResolver::kIdiomPhone);
  FTTaskPtr first = resolver->appLinksFromURLsInBackground({kUnknown});
  finish(first);
  ASSERT_EQ(linksOf(first), (Links{{kUnknown, kUnknownLink}}));

  // The index now knows the URL; the resolver keeps its empty answer.
  plat::Value::Dictionary entries = indexEntries();
  entries[kUnknown] = plat::parseJson(R"({"ios": [{"url": "zelvo://late"}]})");
  server.serveAppLinks(entries);
  // Fails the next request only; the retry below gets through without this being lifted.
  server.setTrouble("/", Trouble{.status = 500});
  FTTaskPtr failed = resolver->appLinksFromURLsInBackground({kUnknown, kTuner});
  finish(failed);
  ASSERT_TRUE(failed->error());
  // The unknown URL was cached with an empty answer, and that still counts as cached, so only the
  // tuner is asked for.
  EXPECT_EQ(idsOf(lookups().back()), std::vector<std::string>{kTuner});
  // The failure adds nothing for the tuner, and leaves the earlier entry as it was.
  EXPECT_EQ(resolver->cachedLinks(), (Links{{kUnknown, kUnknownLink}}));

  FTTaskPtr retried = resolver->appLinksFromURLsInBackground({kTuner, kUnknown});
  finish(retried);
  EXPECT_EQ(idsOf(lookups().back()), std::vector<std::string>{kTuner});
  // The unknown URL keeps its first answer although the index now has a target for it: what is
  // cached is not asked for again.
  const Links all = {{kUnknown, kUnknownLink}, {kTuner, tunerLink({kPhoneTarget, kIosTarget, kBareTarget})}};
  EXPECT_EQ(linksOf(retried), all);
  EXPECT_EQ(resolver->cachedLinks(), all);
  // The first lookup, the failed one and the retry. None of the three was repeated by the resolver
  // itself.
  EXPECT_EQ(lookups().size(), 3u);
}

TEST_F(PZAppLinkResolverTest, WithoutAClientTokenLogsWhenAskedAndStillSends) {
  const std::string entry = "PZSDKLog: clientToken is missing for PZAppLinkResolver";
  struct Case {
    bool developerErrors;
    std::vector<std::string> expectedLog;
  };
  for (const Case& c : {Case{true, {entry}}, Case{false, {}}}) {
    SCOPED_TRACE(c.developerErrors ? "developer_errors on" : "developer_errors off");
    // The token is cleared in each pass, and the log below emptied, so both passes differ only in
    // the logging behaviour.
    PZSettings::setClientToken(std::nullopt);
    PZSettings::setLoggingBehavior(c.developerErrors ? std::set<std::string>{PZLoggingBehaviorDeveloperErrors}
                                                     : std::set<std::string>{});
    log.clear();
    const size_t before = lookups().size();
    // The test keeps no reference to this resolver, only to the task, which must still complete.
    FTTaskPtr task = PZAppLinkResolver::create(PZAppLinkResolver::kIdiomPhone)->appLinkFromURLInBackground(kTuner);
    finish(task);
    EXPECT_EQ(log.lines(), c.expectedLog);
    ASSERT_EQ(lookups().size(), before + 1);  // the request went out without a token
    EXPECT_EQ(lookups().back().query.count("access_token"), 0u);
    ASSERT_TRUE(task->error());  // and the service refused it
    EXPECT_EQ(task->error()->userInfo()[PZErrorHTTPStatusCodeKey].integerValue(), 400);
  }
}

TEST_F(PZAppLinkResolverTest, ResolvesOneURLForNavigationOnTheDevicesIdiom) {
  plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Pad);
  // The shared way to get a resolver takes the idiom from the screen at this moment, so the screen
  // must be set first.
  auto resolver = PZAppLinkResolver::resolver();
  EXPECT_EQ(resolver->userInterfaceIdiom(), PZAppLinkResolver::kIdiomPad);
  FTTaskPtr task = FTAppLinkNavigation::resolveAppLinkInBackground(kTuner, resolver);
  finish(task);
  ASSERT_FALSE(task->error());
  // For one URL the result is the link itself, not a map from URLs to links.
  EXPECT_EQ(std::any_cast<FTAppLink>(task->result()), tunerLink({kPadTarget, kIosTarget, kBareTarget}));
  // A failed lookup fails the one URL's task too.
  server.setTrouble("/", Trouble{.status = 500});
  // Uses a URL that is not cached yet; the tuner would be answered from the cache and never meet
  // the trouble.
  FTTaskPtr failed = resolver->appLinkFromURLInBackground(kNoFallback);
  finish(failed);
  EXPECT_TRUE(failed->error());
  EXPECT_FALSE(failed->result().has_value());

  plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Phone);
  EXPECT_EQ(PZAppLinkResolver::resolver()->userInterfaceIdiom(), PZAppLinkResolver::kIdiomPhone);
}

}  // namespace
