/*
 * Checks the HTML reader on its own and the web view as a whole, against a loopback server,
 * temporary files and literal markup. The reader's tests compare the parsed page directly; the
 * view's tests start a navigation, turn the main loop until it has ended, then compare the
 * delegate's log with the view's page, history and drawn areas. The log runs on through a test
 * unless it is cleared, so entries are picked out by their distance from its start or end. A load
 * that is neither redirected, refused nor failed leaves three entries: ask, start, finish.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/HTMLElements.h"
#include "foundation/RunLoop.h"
#include "graphics/Image.h"
#include "net/HTTPCookieStorage.h"
#include "sys/HostTime.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/TempDir.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"
#include "web/WebView.h"

namespace plat {
namespace {

// Reads in binary so that the bytes reach the parser unaltered. A file that cannot be opened gives
// an empty string, so a missing fixture shows up as failed expectations in the test that uses it.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ZELVO_FIXTURES_DIR) + "/web/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the delegate heard, in order.
struct Recorder : WebViewDelegate {
  std::vector<std::string> log;
  // Whole requests, kept because the log holds just the URL and the type; a form's body can be
  // checked only here.
  std::vector<URLRequest> asked;
  bool refuse = false;
  // Records before it answers, so a refused navigation still leaves its "ask" entry. The answer is
  // read from the flag at the moment of asking, which lets a test accept a request and then refuse
  // the redirect that follows it.
  bool shouldStartLoadWithRequest(WebView&, const URLRequest& request, WebViewNavigationType type) override {
    asked.push_back(request);
    log.push_back("ask " + request.url() + " " + std::to_string(int(type)));
    return !refuse;
  }
  void webViewDidStartLoad(WebView&) override { log.push_back("start"); }
  void webViewDidFinishLoad(WebView& view) override { log.push_back("finish " + view.pageURL()); }
  void didFailLoadWithError(WebView&, const Error& error) override {
    log.push_back("fail " + std::to_string(error.code()));
  }
  bool ended() const {
    // rfind from position 0 can match at the start only, so it is a prefix test. The empty check
    // must come first, as back() on an empty log is undefined.
    return !log.empty() && (log.back().rfind("finish", 0) == 0 || log.back().rfind("fail", 0) == 0);
  }
};

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server answers in real time, so the loop must run on the real clock whichever clock an
    // earlier test left set.
    Clock::useRealTime();
    view_->setDelegate(&delegate_);
  }
  // Runs until the navigation under way ends.
  bool settle() {
    // Both conditions are needed: the log may still end with the "finish" of an earlier navigation
    // while a new one loads, and a view that is not loading may not have reported an end yet.
    const bool ended = testsupport::runMainLoopUntil([&] { return !view_->isLoading() && delegate_.ended(); }, 20);
    return ended;
  }
  // Declared before the view, so it is destroyed after the fixture lets go of the view that points
  // to it.
  Recorder delegate_;
  std::shared_ptr<WebView> view_ = std::make_shared<WebView>(CGRect{0, 0, 320, 300});
};

TEST(HTMLPage, ReadsTitleTextBlocksAndLinksWithoutRunningAnything) {
  const HTMLPage page = htmlPage(fixture("help.html"), "");
  EXPECT_EQ(page.title, "Tuning help");
  std::vector<std::string> texts;
  for (const HTMLBlock& b : page.blocks) texts.push_back(b.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Getting started",
                                             "Hold the instrument close to the microphone and play one note.",
                                             "Strings", "Winds", "See the questions people ask.", "Or write to us."}));
  EXPECT_TRUE(page.blocks[0].heading);
  // A block's link is an index into page.links, and -1 means that the block is not itself a link.
  // Block 4 has -1 although the word "questions" in it is listed as link 2.
  EXPECT_EQ(page.blocks[2].link, 0);
  EXPECT_EQ(page.blocks[4].link, -1);
  ASSERT_EQ(page.links.size(), 3u);
  EXPECT_EQ(page.links[1].href, "/winds.html");
  EXPECT_EQ(page.links[2].text, "questions");
}

TEST(HTMLPage, ReadsTheNamedCharsetElseTheDeclaredElseUTF8) {
  struct Case {
    std::string bytes, charset, text;
  };
  // The letter è is the single byte E8 in ISO-8859-1 and the pair C3 A8 in UTF-8, and the text
  // expected is UTF-8 in each row. The third row shows that an unknown charset name falls back to
  // UTF-8 instead of failing.
  const Case cases[] = {
      {"<p>cr\xe8me</p>", "ISO-8859-1", "cr\xc3\xa8me"},
      {"<p>cr\xc3\xa8me</p>", "", "cr\xc3\xa8me"},
      {"<p>cr\xc3\xa8me</p>", "no-such-charset", "cr\xc3\xa8me"},
      {"<meta charset=\"iso-8859-1\"><p>cr\xe8me</p>", "", "cr\xc3\xa8me"},
  };
  for (const Case& c : cases) {
    const HTMLPage page = htmlPage(c.bytes, c.charset);
    ASSERT_EQ(page.blocks.size(), 1u) << c.charset;
    EXPECT_EQ(page.blocks[0].text, c.text) << c.charset;
  }
  // Deep nesting reads without recursion.
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "<div>";
  deep += "x";
  // Either keeping or dropping the text is accepted; what counts is that 20000 unclosed elements
  // are read to the end without exhausting the stack.
  EXPECT_LE(htmlPage(deep, "").blocks.size(), 1u);
}

TEST_F(WebViewTest, KeepsABackForwardListAndReloads) {
  testsupport::LoopbackServer server;
  server.serve("/one", testsupport::Body("<title>One</title><p>first</p>", "text/html"));
  server.serve("/two", testsupport::Body("<title>Two</title><a href=\"/one\">back to one</a>", "text/html"));
  view_->loadRequest(URLRequest(server.url("/one")));
  // The view counts as loading as soon as loadRequest returns, before the loop has turned once.
  EXPECT_TRUE(view_->isLoading());
  ASSERT_TRUE(settle());
  view_->loadRequest(URLRequest(server.url("/two")));
  ASSERT_TRUE(settle());
  EXPECT_EQ(view_->page().title, "Two");
  EXPECT_TRUE(view_->canGoBack());
  EXPECT_FALSE(view_->canGoForward());

  view_->goBack();
  ASSERT_TRUE(settle());
  EXPECT_EQ(view_->page().title, "One");
  EXPECT_FALSE(view_->canGoBack());
  EXPECT_TRUE(view_->canGoForward());
  view_->reload();
  ASSERT_TRUE(settle());
  // The first visit, going back and the reload make three requests: going back fetches the page
  // again instead of showing a stored copy.
  EXPECT_EQ(server.hits("/one"), 3);
  EXPECT_EQ(view_->historyIndex(), 0);

  view_->goForward();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(view_->followLink(0));  // a new page drops what lay ahead
  ASSERT_TRUE(settle());
  // The same URL may stand in the list twice, since following a link adds an entry even for a page
  // visited before.
  EXPECT_EQ(view_->historyURLs(),
            (std::vector<std::string>{server.url("/one"), server.url("/two"), server.url("/one")}));
  // With three entries for each load, every third one is an "ask": entries 0 and 3 are the two
  // requests, 6 is going back and 9 is the reload. The digit at the end is the navigation type as
  // an integer.
  const std::vector<std::string> types = {delegate_.log[0], delegate_.log[3], delegate_.log[6], delegate_.log[9]};
  EXPECT_EQ(types, (std::vector<std::string>{"ask " + server.url("/one") + " 5", "ask " + server.url("/two") + " 5",
                                             "ask " + server.url("/one") + " 2", "ask " + server.url("/one") + " 3"}));
  EXPECT_EQ(delegate_.log.back(), "finish " + server.url("/one"));
}

TEST_F(WebViewTest, AFailureOrARefusalLeavesThePageAsItWas) {
  view_->loadHTMLString("<p>kept</p>", "");
  ASSERT_TRUE(settle());
  view_->loadRequest(URLRequest("http://127.0.0.1:9/refused"));  // nothing listens there
  ASSERT_TRUE(settle());
  // Only the prefix is compared, so the test does not depend on which code a refused connection
  // gives.
  EXPECT_EQ(delegate_.log.back().rfind("fail", 0), 0u);
  view_->loadRequest(URLRequest("mailto:someone@example.com"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(delegate_.log.back(), "fail -1002");
  // Both failures came after this page was shown, and its text is still there. at() throws if the
  // page was emptied, which fails the test instead of reading out of bounds.
  EXPECT_EQ(view_->page().blocks.at(0).text, "kept");

  // A page's own navigation goes to the delegate, body and all; refused,
  // nothing happens.
  delegate_.refuse = true;
  const size_t before = delegate_.log.size();
  URLRequest form("event:close");
  form.setHTTPMethod("POST");
  form.setHTTPBody("a=1&b=2");
  view_->navigateFromPage(form, WebViewNavigationType::FormSubmitted);
  // Exactly one more entry, the "ask", and it is there without turning the loop: a navigation
  // refused before it starts reports neither a start nor a failure.
  EXPECT_EQ(delegate_.log.size(), before + 1);
  EXPECT_EQ(delegate_.asked.back().httpBody(), std::optional<std::string>("a=1&b=2"));
  EXPECT_FALSE(view_->isLoading());
  // One entry, the page loaded first: the failed navigations were not added to the history either.
  EXPECT_EQ(view_->historyURLs().size(), 1u);
}

TEST_F(WebViewTest, DataWithABaseURLAndFilePagesResolveTheirLinks) {
  testsupport::LoopbackServer server;
  server.serve("/docs/strings.html", testsupport::Body("<title>Strings</title>", "text/html"));
  // The base URL stands as the request's URL, though nothing is fetched from it.
  view_->loadData(fixture("help.html"), "text/html", "", server.url("/docs/index.html"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(view_->request()->url(), server.url("/docs/index.html"));
  ASSERT_TRUE(view_->followLink(0));  // "strings.html", read against the base
  ASSERT_TRUE(settle());
  EXPECT_EQ(view_->page().title, "Strings");
  // The server has no /docs/index.html to give, so going back works only if the view kept the data
  // itself.
  view_->goBack();  // the data page comes back from the list
  ASSERT_TRUE(settle());
  EXPECT_EQ(view_->page().title, "Tuning help");

  testsupport::TempDir dir;
  const std::string path = dir.path() + "/event page.html";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load reads it.
  std::ofstream(path) << "<title>Event</title><p>today</p>";
  // The name on disk has a space and the URL has %20, so the path must be percent-decoded before
  // the file is opened.
  view_->loadRequest(URLRequest("file://" + dir.path() + "/event%20page.html"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(view_->page().title, "Event");
  view_->loadRequest(URLRequest("file://" + dir.path() + "/missing.html"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(delegate_.log.back(), "fail -1100");
  // A folder is no page (its read would throw from a stream).
  view_->loadRequest(URLRequest("file://" + dir.path()));
  ASSERT_TRUE(settle());
  EXPECT_EQ(delegate_.log.back(), "fail -1100");
}

TEST_F(WebViewTest, DrawsTitleTextAndLinksAndATapFollowsOne) {
  view_->loadData(fixture("help.html"), "text/html", "UTF-8", "http://127.0.0.1:9/docs/");
  ASSERT_TRUE(settle());
  // The view is drawn before its link areas are read, the same order the form test keeps for its
  // button.
  Image picture = renderView(*view_, 2);
  ASSERT_FALSE(picture.isNull());
  if (const char* out = std::getenv("ZELVO_WEB_SNAPSHOT")) picture.writePNG(out);
  ASSERT_EQ(view_->linkAreas().size(), 3u);
  // A tap on "Winds" asks to go there as a clicked link.
  auto window = std::make_shared<UIWindow>(CGRect{0, 0, 320, 300});
  window->addSubview(view_);
  // Refusing keeps the tap from starting a load, so the "ask" stays the last entry in the log.
  delegate_.refuse = true;
  const CGRect winds = view_->linkAreas()[1].second;
  // The view fills the window from its origin, so a point in the view's coordinates is the same
  // point in the window's.
  window->touchDown({winds.midX(), winds.midY()});
  window->touchUp({winds.midX(), winds.midY()});
  // The link's href is "/winds.html"; its leading slash replaces the base's whole path, so
  // "/docs/" is gone from the result.
  EXPECT_EQ(delegate_.log.back(), "ask http://127.0.0.1:9/winds.html 0");
}

TEST_F(WebViewTest, OffersEachRedirectBeforeFollowingItAndNeverFetchesOtherSchemes) {
  testsupport::LoopbackServer server;
  server.serve("/b", testsupport::Body("<title>B</title>", "text/html"));
  server.redirect("/a", server.url("/b"));
  server.redirect("/out", "pzconnect://success#access_token=T");
  view_->loadRequest(URLRequest(server.url("/a")));
  ASSERT_TRUE(settle());
  // The redirect is asked about again but brings no second "start": it belongs to the load already
  // under way.
  EXPECT_EQ(delegate_.log, (std::vector<std::string>{"ask " + server.url("/a") + " 5", "start",
                                                     "ask " + server.url("/b") + " 5", "finish " + server.url("/b")}));

  struct Case {
    bool refuse;
    std::string ends;
  };
  for (const Case& c : {Case{true, "fail 102"}, Case{false, "fail -1002"}}) {
    SCOPED_TRACE(c.ends);
    delegate_.log.clear();
    delegate_.refuse = false;
    // The first "ask" must be accepted, so the flag is still false here. Set earlier, it would
    // stop the load before the server could send its redirect.
    view_->loadRequest(URLRequest(server.url("/out")));
    // Only the redirect's target, offered as "other", meets the refusal.
    delegate_.refuse = c.refuse;
    ASSERT_TRUE(settle());
    delegate_.refuse = false;
    ASSERT_GE(delegate_.log.size(), 3u);
    EXPECT_EQ(delegate_.log[delegate_.log.size() - 2], "ask pzconnect://success#access_token=T 5");
    EXPECT_EQ(delegate_.log.back(), c.ends);
  }
  // The page loaded before the loop is still shown after both failed loads.
  EXPECT_EQ(view_->page().title, "B");
}

TEST_F(WebViewTest, ANewerNavigationEndsTheLoadInProgressWithCancelled) {
  testsupport::LoopbackServer server;
  testsupport::Body held("<title>Slow</title>", "text/html");
  // Keeps the server from completing its reply until release(), so the load is sure to be still
  // under way when the newer one begins.
  held.holdAfter = 0;
  server.serve("/slow", held);
  view_->loadRequest(URLRequest(server.url("/slow")));
  ASSERT_TRUE(view_->isLoading());
  view_->loadHTMLString("<title>Now</title>", "");
  ASSERT_TRUE(settle());
  server.release();
  // The newer navigation is asked about first, and only then does the old load end with its
  // failure, ahead of the new "start".
  EXPECT_EQ(delegate_.log, (std::vector<std::string>{"ask " + server.url("/slow") + " 5", "start",
                                                     "ask about:blank 5", "fail -999", "start",
                                                     "finish about:blank"}));
  view_->stopLoading();  // nothing under way: nothing to hear
  EXPECT_EQ(delegate_.log.back(), "finish about:blank");
}

TEST(HTMLPage, ReadsFormsWithTheirFieldsInPlace) {
  const HTMLPage page = htmlPage(R"(<p>Sign in</p>
    <form action="/login" method="POST"><input type="hidden" name="lsd" value="x y">
      <label>Email</label><input name="email"><input type="password" name="pass" value="pw">
      <input type="checkbox" name="keep" checked><select name="lang"><option>en</option><option selected value="de">Deutsch</option></select>
      <textarea name="note">hi</textarea><button name="go" value="1">Log In</button></form>
    <a href="pzconnect://cancel">Cancel</a><input name="outside">)", "UTF-8");
  ASSERT_EQ(page.forms.size(), 1u);
  const HTMLForm& form = page.forms[0];
  EXPECT_EQ(form.action, "/login");
  EXPECT_EQ(form.method, "post");
  std::vector<std::string> fields;
  for (const HTMLFormField& f : form.fields) fields.push_back(f.type + ":" + f.name + "=" + f.value + (f.checked ? "*" : ""));
  // An input without a type reads as text and a button without one as submit. The select takes its
  // chosen option's value, "de", not the label "Deutsch", and the input after the form's end is
  // not among the fields.
  EXPECT_EQ(fields, (std::vector<std::string>{"hidden:lsd=x y", "text:email=", "password:pass=pw", "checkbox:keep=*",
                                              "select:lang=de", "textarea:note=hi", "submit:go=1"}));
  EXPECT_EQ(form.fields.back().label, "Log In");
  // Visible controls stand where they are written, between the text blocks.
  std::vector<std::string> blocks;
  // The number is the field's index in its form. The hidden input is field 0 and has no block, so
  // the visible ones begin at 1.
  for (const HTMLBlock& b : page.blocks) blocks.push_back(b.form >= 0 ? "field " + std::to_string(b.field) : b.text);
  EXPECT_EQ(blocks, (std::vector<std::string>{"Sign in", "Email", "field 1", "field 2", "field 3", "field 4",
                                              "field 5", "field 6", "Cancel"}));
}

TEST_F(WebViewTest, SubmitsFormsAsFormNavigationsAndKeepsCookies) {
  testsupport::LoopbackServer server;
  server.handle("/form", [&](const testsupport::RecordedRequest&) {
    testsupport::Reply reply(200, R"(<form action="/login" method="post"><input type="hidden" name="lsd" value="a&b">
      <input name="email"><input type="submit" name="go" value="Log In"></form>
      <form action="/find?old=1#top"><input name="q" value="x y"></form>)", "text/html");
    reply.headers["Set-Cookie"] = "datr=abc; Path=/; HttpOnly";
    return reply;
  });
  std::vector<testsupport::RecordedRequest> seen;
  // Guards the list of requests, which the server's handlers fill and the test body reads.
  std::mutex mutex;
  auto answer = [&](const testsupport::RecordedRequest& request) {
    std::lock_guard lock(mutex);
    seen.push_back(request);
    return testsupport::Reply(200, "<title>done</title>", "text/html");
  };
  server.handle("/login", answer);
  server.handle("/find", answer);
  // The cookie storage is shared by the process: a cookie left by another test would change the
  // Cookie header compared below. It is cleared again at the end for the tests that follow.
  HTTPCookieStorage::shared().removeAllCookies();
  view_->loadRequest(URLRequest(server.url("/form")));
  ASSERT_TRUE(settle());
  ASSERT_EQ(view_->page().forms.size(), 2u);
  EXPECT_TRUE(view_->setFormValue(0, "email", "me@example.com"));
  EXPECT_FALSE(view_->setFormValue(0, "missing", "x"));

  // The drawn button submits its form, naming itself.
  Image picture = renderView(*view_, 2);
  if (const char* out = std::getenv("ZELVO_WEB_FORM_SNAPSHOT")) picture.writePNG(out);
  // The second form has no submit control and so no button area; it is sent below by its index
  // instead.
  ASSERT_EQ(view_->buttonAreas().size(), 1u);
  auto window = std::make_shared<UIWindow>(CGRect{0, 0, 320, 300});
  window->addSubview(view_);
  const CGRect button = view_->buttonAreas()[0].area;
  window->touchDown({button.midX(), button.midY()});
  window->touchUp({button.midX(), button.midY()});
  ASSERT_TRUE(settle());
  EXPECT_EQ(delegate_.log[delegate_.log.size() - 3], "ask " + server.url("/login") + " 1");
  view_->goBack();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(view_->submitForm(1));
  ASSERT_TRUE(settle());
  // The form's fields replace the query in the action, so "old=1" is gone, while the fragment
  // "#top" is kept in the URL offered to the delegate.
  EXPECT_EQ(delegate_.log[delegate_.log.size() - 3], "ask " + server.url("/find?q=x+y#top") + " 1");

  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  // Fields go in document order, with & sent as %26, @ as %40 and a space as +. The email is the
  // value set above, and "go" is there because its button was tapped.
  EXPECT_EQ(seen[0].body, "lsd=a%26b&email=me%40example.com&go=Log+In");
  EXPECT_EQ(seen[0].header("Content-Type"), std::optional<std::string>("application/x-www-form-urlencoded"));
  EXPECT_EQ(seen[0].header("Cookie"), std::optional<std::string>("datr=abc"));
  EXPECT_EQ(seen[1].method, "GET");
  // The fragment stays with the view; the server sees only the query.
  EXPECT_EQ(seen[1].query, "q=x+y");
  HTTPCookieStorage::shared().removeAllCookies();
}

TEST_F(WebViewTest, RecordsScriptsAndRunsNone) {
  // The script is noted but has no effect, so the result is an empty string.
  EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.title = 'x'"), "");
  EXPECT_EQ(view_->evaluatedScripts(), std::vector<std::string>{"document.title = 'x'"});
}

}  // namespace
}  // namespace plat
