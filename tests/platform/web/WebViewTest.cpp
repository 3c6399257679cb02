#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/HTMLElements.h"
#include "foundation/RunLoop.h"
#include "graphics/Image.h"
#include "sys/HostTime.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/TempDir.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"
#include "web/WebView.h"

namespace plat {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ZELVO_FIXTURES_DIR) + "/web/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the delegate heard, in order.
struct Recorder : WebViewDelegate {
  std::vector<std::string> log;
  std::vector<URLRequest> asked;
  bool refuse = false;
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
    return !log.empty() && (log.back().rfind("finish", 0) == 0 || log.back().rfind("fail", 0) == 0);
  }
};

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock::useRealTime();
    view_->setDelegate(&delegate_);
  }
  // Runs until the navigation under way ends.
  bool settle() {
    const bool ended = testsupport::runMainLoopUntil([&] { return !view_->isLoading() && delegate_.ended(); }, 20);
    return ended;
  }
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
  EXPECT_LE(htmlPage(deep, "").blocks.size(), 1u);
}

TEST_F(WebViewTest, KeepsABackForwardListAndReloads) {
  testsupport::LoopbackServer server;
  server.serve("/one", testsupport::Body("<title>One</title><p>first</p>", "text/html"));
  server.serve("/two", testsupport::Body("<title>Two</title><a href=\"/one\">back to one</a>", "text/html"));
  view_->loadRequest(URLRequest(server.url("/one")));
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
  EXPECT_EQ(server.hits("/one"), 3);
  EXPECT_EQ(view_->historyIndex(), 0);

  view_->goForward();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(view_->followLink(0));  // a new page drops what lay ahead
  ASSERT_TRUE(settle());
  EXPECT_EQ(view_->historyURLs(),
            (std::vector<std::string>{server.url("/one"), server.url("/two"), server.url("/one")}));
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
  EXPECT_EQ(delegate_.log.back().rfind("fail", 0), 0u);
  view_->loadRequest(URLRequest("mailto:someone@example.com"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(delegate_.log.back(), "fail -1002");
  EXPECT_EQ(view_->page().blocks.at(0).text, "kept");

  // A page's own navigation goes to the delegate, body and all; refused,
  // nothing happens.
  delegate_.refuse = true;
  const size_t before = delegate_.log.size();
  URLRequest form("event:close");
  form.setHTTPMethod("POST");
  form.setHTTPBody("a=1&b=2");
  view_->navigateFromPage(form, WebViewNavigationType::FormSubmitted);
  EXPECT_EQ(delegate_.log.size(), before + 1);
  EXPECT_EQ(delegate_.asked.back().httpBody(), std::optional<std::string>("a=1&b=2"));
  EXPECT_FALSE(view_->isLoading());
  EXPECT_EQ(view_->historyURLs().size(), 1u);
}

TEST_F(WebViewTest, DataWithABaseURLAndFilePagesResolveTheirLinks) {
  testsupport::LoopbackServer server;
  server.serve("/docs/strings.html", testsupport::Body("<title>Strings</title>", "text/html"));
  view_->loadData(fixture("help.html"), "text/html", "", server.url("/docs/index.html"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(view_->request()->url(), server.url("/docs/index.html"));
  ASSERT_TRUE(view_->followLink(0));  // "strings.html", read against the base
  ASSERT_TRUE(settle());
  EXPECT_EQ(view_->page().title, "Strings");
  view_->goBack();  // the data page comes back from the list
  ASSERT_TRUE(settle());
  EXPECT_EQ(view_->page().title, "Tuning help");

  testsupport::TempDir dir;
  const std::string path = dir.path() + "/event page.html";
  std::ofstream(path) << "<title>Event</title><p>today</p>";
  view_->loadRequest(URLRequest("file://" + dir.path() + "/event%20page.html"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(view_->page().title, "Event");
  view_->loadRequest(URLRequest("file://" + dir.path() + "/missing.html"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(delegate_.log.back(), "fail -1100");
}

TEST_F(WebViewTest, DrawsTitleTextAndLinksAndATapFollowsOne) {
  view_->loadData(fixture("help.html"), "text/html", "UTF-8", "http://127.0.0.1:9/docs/");
  ASSERT_TRUE(settle());
  Image picture = renderView(*view_, 2);
  ASSERT_FALSE(picture.isNull());
  if (const char* out = std::getenv("ZELVO_WEB_SNAPSHOT")) picture.writePNG(out);
  ASSERT_EQ(view_->linkAreas().size(), 3u);
  // A tap on "Winds" asks to go there as a clicked link.
  auto window = std::make_shared<UIWindow>(CGRect{0, 0, 320, 300});
  window->addSubview(view_);
  delegate_.refuse = true;
  const CGRect winds = view_->linkAreas()[1].second;
  window->touchDown({winds.midX(), winds.midY()});
  window->touchUp({winds.midX(), winds.midY()});
  EXPECT_EQ(delegate_.log.back(), "ask http://127.0.0.1:9/winds.html 0");
}

}  // namespace
}  // namespace plat
