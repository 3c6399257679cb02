/*
 * Resolves app links against a local HTTP server and checks the targets, fallback URL or error
 * that come out. A request goes through redirects, the size limit and charset decoding, and then
 * the page's al: tags become a tree from which targets are chosen by device idiom. Most tests
 * start a background task and run the main loop until it completes. The idiom and the URL opener
 * are shared state, so they are put back after use. The last test feeds tags straight to the tree
 * builder without a server.
 */
#include "plaza/app_links/FTWebViewAppLinkResolver.h"

#include <gtest/gtest.h>

#include "plaza/app_links/FTAppLinkNavigation.h"
#include "plaza/app_links/FTExecutor.h"
#include "foundation/URLOpener.h"
#include "net/URLError.h"
#include "support/TaskTestSupport.h"
#include "sys/HostTime.h"
#include "sys/Thread.h"
#include "testsupport/LoopbackServer.h"

// Pages come from a server started here on 127.0.0.1, most of them from
// tests/fixtures/app_links.
namespace {

using plat::Value;
using testsupport::Body;
using testsupport::LoopbackServer;
using testsupport::Reply;
using Target = FTAppLinkTarget;

// Gives each test its own server with the fixture pages and a resolver set for a phone.
class FTWebViewAppLinkResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pages arrive over real connections, so waiting has to follow the real clock whatever an
    // earlier test chose.
    plat::Clock::useRealTime();
    server_.serveFixtures(std::string(ZELVO_FIXTURES_DIR) + "/app_links");
  }
  // The idiom is static and would carry over into the next test, so it goes back to Phone here.
  void TearDown() override { FTWebViewAppLinkResolver::setUserInterfaceIdiom(FTUserInterfaceIdiom::Phone); }

  // Runs the main loop until the task is complete, so it must be called on the main thread. The
  // task is returned even when it failed, for tests that inspect the error.
  FTTaskPtr resolve(const std::string& path) {
    FTTaskPtr task = FTWebViewAppLinkResolver::sharedInstance()->appLinkFromURLInBackground(server_.url(path));
    EXPECT_TRUE(apptest::runMainLoopUntilCompleted(task)) << path;
    return task;
  }
  // On a failed task the message is recorded first. The cast then throws, because there is no link
  // to return, and that ends the test.
  static FTAppLink linkOf(const FTTaskPtr& task) {
    if (task->error()) ADD_FAILURE() << task->error()->localizedDescription();
    return std::any_cast<FTAppLink>(task->result());
  }

  LoopbackServer server_;
};

// The phone's own target comes before the two general ones, and those keep their page order. Tests
// that navigate rely on this order.
const std::vector<Target> kPhoneTargets = {Target("zelvo-phone://item/1", "1001", "Zelvo Phone"),
                                           Target("zelvo://item/a", {}, "Zelvo"), Target("zelvo://item/b", {}, {})};

TEST_F(FTWebViewAppLinkResolverTest, FollowsARedirectAndKeepsTheFirstURLAsSource) {
  server_.redirect("/start", "/fixtures/tagged.html", 301);
  FTTaskPtr task = FTWebViewAppLinkResolver::sharedInstance()->appLinkFromURLInBackground(server_.url("/start"));
  bool completedOnMain = false;
  // The immediate executor runs the block on the thread that completes the task, so the flag shows
  // whether completion happened on the main thread.
  FTTaskPtr seen = task->continueWithExecutor(FTExecutor::immediateExecutor(), [&](const FTTaskPtr&) -> std::any {
    completedOnMain = plat::isMainThread();
    return {};
  });
  // Waits on the continuation and not on the task itself, so the flag has been written before it
  // is read.
  ASSERT_TRUE(apptest::runMainLoopUntilCompleted(seen));
  EXPECT_TRUE(completedOnMain);
  EXPECT_EQ(linkOf(task), FTAppLink(server_.url("/start"), kPhoneTargets, "https://web.zelvo.invalid/item/1"));
  EXPECT_EQ(server_.hits("/start"), 1);
  // An assertion, because the next line indexes the first recorded request.
  ASSERT_EQ(server_.hits("/fixtures/tagged.html"), 1);
  EXPECT_EQ(server_.requests("/fixtures/tagged.html")[0].header("Prefer-Html-Meta-Tags"), "al");
}

TEST_F(FTWebViewAppLinkResolverTest, ChoosesTargetsAndFallbackByPageAndDevice) {
  struct Case {
    const char* path;
    FTUserInterfaceIdiom idiom;
    std::vector<Target> targets;
    std::optional<std::string> webURL;  // "=" stands for the page's own URL
  };
  // Unspecified gets the same targets as Phone. Pad puts its own target ahead of the general ones,
  // and Other gets just the general ones. An untagged page falls back to its own URL, while the
  // page in the row with nullopt yields no web URL at all.
  const std::vector<Case> cases = {
      {"/fixtures/tagged.html", FTUserInterfaceIdiom::Phone, kPhoneTargets, "https://web.zelvo.invalid/item/1"},
      {"/fixtures/tagged.html", FTUserInterfaceIdiom::Unspecified, kPhoneTargets, "https://web.zelvo.invalid/item/1"},
      {"/fixtures/tagged.html", FTUserInterfaceIdiom::Pad,
       {Target("zelvo-pad://item/1", {}, {}), Target("zelvo://item/a", {}, "Zelvo"), Target("zelvo://item/b", {}, {})},
       "https://web.zelvo.invalid/item/1"},
      {"/fixtures/tagged.html", FTUserInterfaceIdiom::Other,
       {Target("zelvo://item/a", {}, "Zelvo"), Target("zelvo://item/b", {}, {})}, "https://web.zelvo.invalid/item/1"},
      {"/fixtures/no_fallback.html", FTUserInterfaceIdiom::Phone, {Target("zelvo://item/2", {}, {})}, std::nullopt},
      {"/fixtures/untagged.html", FTUserInterfaceIdiom::Phone, {}, "="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " idiom " + std::to_string(static_cast<int>(c.idiom)));
    FTWebViewAppLinkResolver::setUserInterfaceIdiom(c.idiom);
    // The server's address is known only at run time, so the marker from the table is replaced
    // here.
    const std::optional<std::string> web = c.webURL == "=" ? std::optional(server_.url(c.path)) : c.webURL;
    EXPECT_EQ(linkOf(resolve(c.path)), FTAppLink(server_.url(c.path), c.targets, web));
  }
}

TEST_F(FTWebViewAppLinkResolverTest, RedirectsEndAtAPageAtTheCapOrAtATransportError) {
  const std::string tagged = "<meta property='al:ios:url' content='zelvo://final'>";
  // Seen from "/relative/start", the ".." leads to "/fixtures/no_fallback.html".
  server_.redirect("/relative/start", "../fixtures/no_fallback.html", 302);
  server_.redirect("/loop", "/loop", 307);
  server_.handle("/moved-nowhere", [tagged](const testsupport::RecordedRequest&) {
    return Reply(302, "<html><head>" + tagged + "</head></html>", "text/html");
  });
  // The opening tags take 12 bytes and the meta tag 52, so a whole target sits in the first 64
  // bytes of the body. A page cut short could still yield a link, and the test wants a failure
  // instead.
  Body cut("<html><head>" + tagged + std::string(4000, ' ') + "</head></html>", "text/html");
  cut.closeAfter = 100;
  server_.serve("/cut", cut);

  // A relative Location is read against the URL requested.
  EXPECT_EQ(linkOf(resolve("/relative/start")).targets(), std::vector<Target>{Target("zelvo://item/2", {}, {})});
  // A 3xx without a Location is the final page.
  EXPECT_EQ(linkOf(resolve("/moved-nowhere")).targets(), std::vector<Target>{Target("zelvo://final", {}, {})});

  // A loop stops after the cap: the first request and 20 redirects.
  FTTaskPtr loop = resolve("/loop");
  ASSERT_TRUE(loop->error());
  EXPECT_EQ(loop->error()->domain(), plat::kURLErrorDomain);
  EXPECT_EQ(loop->error()->code(), plat::kURLErrorHTTPTooManyRedirects);
  EXPECT_EQ(server_.hits("/loop"), FTWebViewAppLinkResolver::kMaxRedirects + 1);

  // A connection closed early fails the task.
  FTTaskPtr closed = resolve("/cut");
  ASSERT_TRUE(closed->error());
  EXPECT_EQ(closed->error()->domain(), plat::kURLErrorDomain);
  // The part received before the close must not come through as a link.
  EXPECT_FALSE(closed->result().has_value());
}

TEST_F(FTWebViewAppLinkResolverTest, APageLargerThanTheCapFailsInsteadOfBeingHeld) {
  const std::string head = "<html><head><meta property='al:ios:url' content='zelvo://big'></head><body>";
  const std::string tail = "</body></html>";
  const size_t cap = FTWebViewAppLinkResolver::kMaxPageBytes;
  // The spaces fill the page to exactly the cap, which must still be accepted: the limit is
  // inclusive.
  server_.serve("/at-cap", Body(head + std::string(cap - head.size() - tail.size(), ' ') + tail, "text/html"));
  // Twice the cap in spaces alone, so the page is over the limit wherever the check is made. Its
  // tag comes first, which shows that an early target does not rescue the page.
  server_.serve("/huge", Body(head + std::string(2 * cap, ' ') + tail, "text/html"));

  EXPECT_EQ(linkOf(resolve("/at-cap")).targets(), std::vector<Target>{Target("zelvo://big", {}, {})});

  FTTaskPtr huge = resolve("/huge");
  ASSERT_TRUE(huge->error());
  EXPECT_EQ(huge->error()->domain(), plat::kURLErrorDomain);
  EXPECT_EQ(huge->error()->code(), plat::kURLErrorDataLengthExceedsMaximum);
  // The error has to name the URL that was asked for.
  EXPECT_EQ(huge->error()->userInfo()[plat::kURLErrorFailingURLErrorKey].stringValue(), server_.url("/huge"));
  EXPECT_FALSE(huge->result().has_value());
}

TEST_F(FTWebViewAppLinkResolverTest, ReadsThePageInTheCharsetTheResponseNames) {
  // A Cyrillic "a" in KOI8-R, which a reader guessing Latin-1 takes for another letter.
  server_.handle("/koi8", [](const testsupport::RecordedRequest&) {
    return Reply(200, "<html><head><meta property=\"al:ios:url\" content=\"zelvo://x\">"
                      "<meta property=\"al:ios:app_name\" content=\"\xC1\"></head></html>",
                 "text/html; charset=KOI8-R");
  });
  // The expected name is the same letter in UTF-8, so the text must have been converted and not
  // passed through as raw bytes.
  EXPECT_EQ(linkOf(resolve("/koi8")).targets(), std::vector<Target>{Target("zelvo://x", {}, "\xD0\xB0")});
}

TEST_F(FTWebViewAppLinkResolverTest, ResolvesAndNavigatesWithTheDataAppended) {
  server_.redirect("/start", "/fixtures/tagged.html", 301);
  std::vector<std::string> opened;
  plat::URLOpener::shared().setBackend({[](const std::string& url) { return url.rfind("zelvo:", 0) == 0; },
                                        [&opened](const std::string& url) {
                                          opened.push_back(url);
                                          return true;
                                        }});
  FTTaskPtr navigated = FTAppLinkNavigation::navigateToURLInBackground(server_.url("/start"));
  ASSERT_TRUE(apptest::runMainLoopUntilCompleted(navigated));
  // The opener is shared and its backend refers to a local vector, so it must be taken out before
  // the test returns.
  plat::URLOpener::shared().setBackend({});
  EXPECT_EQ(std::any_cast<FTAppLinkNavigationType>(navigated->result()), FTAppLinkNavigationType::App);
  ASSERT_EQ(opened.size(), 1u);
  const std::string expectedPrefix = "zelvo://item/a?al_applink_data=";
  EXPECT_EQ(opened[0].substr(0, expectedPrefix.size()), expectedPrefix);
  // Looks for one escaped fragment, so the other members of the data do not matter. The target is
  // the URL first asked for, not the page it redirected to.
  EXPECT_NE(opened[0].find(FTAppLinkNavigation::stringByEscapingQueryString("\"target_url\":\"" + server_.url("/start"))),
            std::string::npos);
}

TEST(FTWebViewAppLinkTree, GroupsTagsByPathInDocumentOrder) {
  // Builds the tag list the parser takes. A tag with nullopt gets no "content" key at all, which
  // is not the same as empty content.
  const auto tags = [](std::vector<std::pair<std::string, std::optional<std::string>>> list) {
    Value array = Value::Array{};
    for (auto& [property, content] : list) {
      Value tag = Value::Dictionary{{"property", property}};
      if (content) tag.set("content", *content);
      array.append(tag);
    }
    return array;
  };
  // A leaf of the tree: the content of one tag, kept under "_value".
  const auto entry = [](const char* value) { return Value(Value::Dictionary{{"_value", value}}); };
  struct Case {
    const char* what;
    Value tags;
    Value tree;
  };
  // Each part of the name after "al" is one level down. In the second row the bare "al:ios" tag
  // has no content and leaves no value, but it closes the current dictionary, so "a" and "b" end
  // up in separate ones. In the third row "alx:ios:url" is skipped, because the first part must be
  // exactly "al".
  const std::vector<Case> cases = {
      {"consecutive tags share a dictionary; a repeated one appends",
       tags({{"al:ios:url", "a"}, {"al:ios:app_name", "N"}, {"al:ios:url", "b"}}),
       Value::Dictionary{{"ios", Value::Array{Value::Dictionary{{"url", Value::Array{entry("a"), entry("b")}},
                                                                {"app_name", Value::Array{entry("N")}}}}}}},
      {"a tag ending on the platform starts a new dictionary",
       tags({{"al:ios:url", "a"}, {"al:ios", std::nullopt}, {"al:ios:url", "b"}}),
       Value::Dictionary{{"ios", Value::Array{Value::Dictionary{{"url", Value::Array{entry("a")}}},
                                              Value::Dictionary{{"url", Value::Array{entry("b")}}}}}}},
      {"other prefixes and non-strings are skipped; al alone writes the root",
       tags({{"og:title", "t"}, {"alx:ios:url", "x"}, {"al", "root"}}), Value::Dictionary{{"_value", "root"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FTWebViewAppLinkResolver::parseALData(c.tags), c.tree);
  }
}

}  // namespace
