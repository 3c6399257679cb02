// Views bound to requests: spinners and refresh controls, error alerts,
// progress bars, remote images for image views and buttons, web pages
// loaded through an operation. Requests go to servers started here.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "networking/NKButtonImageLoader.h"
#include "networking/NKHTTPRequestOperation.h"
#include "networking/NKImageCache.h"
#include "networking/NKImageViewLoader.h"
#include "networking/NKOperationErrorAlert.h"
#include "networking/NKOperationStatusBinding.h"
#include "networking/NKProgressBinding.h"
#include "networking/NKWebViewLoader.h"
#include "support/LoopbackWait.h"
#include "sys/HostTime.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/TestImages.h"
#include "ui/Alert.h"
#include "ui/UIActivityIndicatorView.h"
#include "ui/UIApplication.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UIProgressView.h"
#include "ui/UIRefreshControl.h"
#include "web/WebView.h"

namespace {

using networkingtest::runUntil;
using testsupport::Body;
using testsupport::LoopbackServer;

std::string png(int side) {
  testsupport::ImageBytes bytes = testsupport::makePNG(side, side);
  return std::string(bytes.begin(), bytes.end());
}

// A test of when an operation's blocks have all run: its completion work
// goes into a group of its own (set while the request is still on its way),
// and the completion block is let go once that group is done.
std::function<bool()> completed(const std::shared_ptr<NKHTTPRequestOperation>& operation) {
  operation->setCompletionGroup(std::make_shared<plat::DispatchGroup>());
  // The closure owns the operation, so it can still be asked after a view or button has let go of
  // it.
  return [operation] { return operation->isFinished() && !operation->completionBlock(); };
}

class RequestBoundViews : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Clock::useRealTime();
    // The default cache is shared by the whole process. An image left over from an earlier test
    // would be a hit and spoil the counts of server requests.
    NKImageCache::defaultCache()->removeAllObjects();
    server_.serve("/a.png", Body(png(4), "image/png"));
    server_.serve("/b.png", Body(png(6), "image/png"));
  }
  void TearDown() override {
    while (!plat::AlertPresenter::current().visibleAlerts().empty()) plat::AlertPresenter::current().pressButton(0);
    NKImageViewLoader::setSharedImageCache(nullptr);
  }
  LoopbackServer server_;
};

TEST_F(RequestBoundViews, SpinnerAndRefreshControlFollowTheOperationUntilUnbound) {
  Body held(std::string(4096, 'x'));
  // After 100 bytes the server waits, which keeps the operation executing until release() and
  // gives time to pause and resume it.
  held.holdAfter = 100;
  server_.serve("/held", held);
  auto operation = std::make_shared<NKHTTPRequestOperation>(plat::URLRequest(server_.url("/held")));
  auto spinner = std::make_shared<plat::UIActivityIndicatorView>();
  auto refresh = std::make_shared<plat::UIRefreshControl>();
  NKOperationStatusBinding::setAnimatingWithStateOfOperation(*spinner, operation);
  NKOperationStatusBinding::setRefreshingWithStateOfOperation(*refresh, operation);
  EXPECT_FALSE(spinner->isAnimating());  // ready, not executing
  operation->start();
  ASSERT_TRUE(runUntil([&] { return spinner->isAnimating() && refresh->isRefreshing(); }));
  operation->pause();  // counts as finished
  ASSERT_TRUE(runUntil([&] { return !spinner->isAnimating() && !refresh->isRefreshing(); }));
  operation->resume();
  ASSERT_TRUE(runUntil([&] { return spinner->isAnimating(); }));

  // Unbound, the spinner keeps its state through the finish.
  NKOperationStatusBinding::setAnimatingWithStateOfOperation(*spinner, nullptr);
  server_.release();
  // The refresh control is still bound to the same operation. Once it has stopped, the finish has
  // been delivered, so a spinner still animating proves the unbinding and not a notification that
  // is merely late.
  ASSERT_TRUE(runUntil([&] { return operation->isFinished() && !refresh->isRefreshing(); }));
  EXPECT_TRUE(spinner->isAnimating());

  // A finished operation changes nothing; a bound view may go first.
  NKOperationStatusBinding::setAnimatingWithStateOfOperation(*spinner, operation);
  EXPECT_TRUE(spinner->isAnimating());
  auto other = std::make_shared<NKHTTPRequestOperation>(plat::URLRequest(server_.url("/a.png")));
  auto gone = std::make_shared<plat::UIActivityIndicatorView>();
  NKOperationStatusBinding::setAnimatingWithStateOfOperation(*gone, other);
  // The view goes before its operation starts, so the start and finish that follow find no view to
  // change.
  gone.reset();
  other->start();
  ASSERT_TRUE(runUntil([&] { return other->isFinished(); }));
}

// The rule behind the table: a description with a reason or suggestion becomes the title, and the
// message is the suggestion if there is one, otherwise the reason. A description alone becomes the
// message under "Error". Without a description, domain and code make up the message, "D Error: 7",
// even when a reason is given.
TEST_F(RequestBoundViews, AlertTextsFollowWhatTheErrorSays) {
  struct Case {
    const char* description;
    const char* reason;
    const char* suggestion;
    const char* title;
    const char* message;
  };
  // No "NKNetworking" table is in the test bundle: the keys show.
  const Case cases[] = {
      {"Down", "Server gone", nullptr, "Down", "Server gone"},
      {"Down", "Server gone", "Try later", "Down", "Try later"},
      {"Down", nullptr, "Try later", "Down", "Try later"},
      {"Down", nullptr, nullptr, "Error", "Down"},
      {nullptr, "Server gone", "Try later", "Error", "D Error: 7"},
      {nullptr, nullptr, nullptr, "Error", "D Error: 7"},
  };
  for (const Case& c : cases) {
    plat::Value::Dictionary info;
    if (c.description) info[plat::kErrorDescriptionKey] = c.description;
    if (c.reason) info[plat::kErrorFailureReasonKey] = c.reason;
    if (c.suggestion) info[plat::kErrorRecoverySuggestionKey] = c.suggestion;
    const auto texts = NKOperationErrorAlert::textsForError(plat::Error("D", 7, plat::Value(info)));
    EXPECT_EQ(texts.title, c.title) << (c.description ? c.description : "-");
    EXPECT_EQ(texts.message, c.message) << (c.description ? c.description : "-");
  }
}

TEST_F(RequestBoundViews, AnAlertShowsOnceForAFailedOperationWithOnlyTheFirstFurtherButton) {
  server_.serve("/missing", Body("no", "text/plain"));
  auto ok = std::make_shared<NKHTTPRequestOperation>(plat::URLRequest(server_.url("/a.png")));
  // A successful operation with an alert bound to it must finish without showing one.
  NKOperationErrorAlert::showAlertViewForRequestOperationWithErrorOnCompletion(ok, nullptr);
  ok->start();
  ASSERT_TRUE(runUntil([&] { return ok->isFinished(); }));
  EXPECT_TRUE(plat::AlertPresenter::current().visibleAlerts().empty());

  // Nothing listens on this port: the connection is refused.
  auto refused = std::make_shared<NKHTTPRequestOperation>(plat::URLRequest("http://127.0.0.1:9/x"));
  int answered = -1;
  // The cancel title takes index 0 and the first further title index 1, so pressing button 1
  // answers "Retry". "Later" is left out.
  NKOperationErrorAlert::showAlertViewForRequestOperationWithErrorOnCompletion(
      refused, [&](plat::Alert&, int index) { answered = index; }, "Close", {"Retry", "Later"});
  refused->start();
  ASSERT_TRUE(runUntil([&] { return !plat::AlertPresenter::current().visibleAlerts().empty(); }));
  const auto& alert = plat::AlertPresenter::current().visibleAlerts().back();
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Close", "Retry"}));
  EXPECT_EQ(alert->title(), NKOperationErrorAlert::textsForError(*refused->error()).title);
  plat::AlertPresenter::current().pressButton(1);
  EXPECT_EQ(answered, 1);
  // The watch ended with the first finish.
  plat::NotificationCenter::defaultCenter().post(NKOperationFinishedNotification, refused.get());
  EXPECT_TRUE(plat::AlertPresenter::current().visibleAlerts().empty());
}

// The test calls the progress block directly, with chosen numbers, so no request is made. Each
// binding wraps the block it finds: the second calls the first, which calls the counting block set
// at the start.
TEST_F(RequestBoundViews, ProgressBindingsChainAndSkipAnUnknownTotal) {
  auto operation = std::make_shared<NKHTTPRequestOperation>(plat::URLRequest(server_.url("/a.png")));
  int earlier = 0;
  operation->setDownloadProgressBlock([&](int64_t, int64_t, int64_t) { ++earlier; });
  auto first = std::make_shared<plat::UIProgressView>();
  auto second = std::make_shared<plat::UIProgressView>();
  NKProgressBinding::setProgressWithDownloadProgressOfOperation(*first, operation, false);
  NKProgressBinding::setProgressWithDownloadProgressOfOperation(*second, operation, true);
  auto progress = operation->downloadProgressBlock();
  // The arguments are the bytes of this step, the bytes so far and the expected total, so the bars
  // show 25 / 100 = 0.25.
  progress(10, 25, 100);
  runUntil([] { return true; });
  EXPECT_EQ(earlier, 1);
  EXPECT_FLOAT_EQ(first->progress(), 0.25f);
  EXPECT_FLOAT_EQ(second->progress(), 0.25f);
  // Totals of 0 and -1 give no fraction, so the bars are left alone, but the earlier block is
  // still called.
  progress(10, 35, 0);  // unknown total
  progress(10, 45, -1);
  second.reset();  // a view gone is not reached
  progress(5, 50, 100);
  runUntil([] { return true; });
  // Four calls in all, the two without a total included. The last one moved the first bar to 50 /
  // 100 even though the second view in the chain was gone.
  EXPECT_EQ(earlier, 4);
  EXPECT_FLOAT_EQ(first->progress(), 0.5f);
}

TEST_F(RequestBoundViews, ImageViewsLoadThroughTheSharedCache) {
  auto view = std::make_shared<plat::UIImageView>();
  NKImageViewLoader::setImageWithURL(*view, server_.url("/a.png"));
  ASSERT_TRUE(runUntil([&] { return !view->image().isNull(); }));
  EXPECT_EQ(view->image().pixelWidth(), 4);
  EXPECT_EQ(server_.hits("/a.png"), 1);
  // Once the image is set, the view no longer keeps a request operation.
  EXPECT_EQ(NKImageViewLoader::imageRequestOperation(*view), nullptr);

  // A hit: at once, no request, placeholder not shown.
  auto again = std::make_shared<plat::UIImageView>();
  plat::Image placeholder(2, 2);
  // Starts out with a value, so an empty request afterwards proves that the block ran and was
  // given none. Starting empty, the check would pass even if the block had not been called.
  std::optional<plat::URLRequest> hitRequest{plat::URLRequest("x")};
  plat::Image hitImage;
  NKImageViewLoader::setImageWithURLRequest(
      *again, NKImageViewLoader::imageRequestForURL(server_.url("/a.png")), placeholder,
      [&](const std::optional<plat::URLRequest>& r, const std::optional<plat::URLResponse>&, const plat::Image& i) {
        hitRequest = r;
        hitImage = i;
      },
      nullptr);
  EXPECT_EQ(hitImage.pixelWidth(), 4);
  EXPECT_FALSE(hitRequest.has_value());
  // With a success block given, setting the image is left to the block, so the view shows neither
  // the cached image nor the placeholder.
  EXPECT_TRUE(again->image().isNull());
  EXPECT_EQ(server_.hits("/a.png"), 1);

  // Ignoring local data always loads, and still stores.
  NKImageCache::defaultCache()->removeAllObjects();
  plat::URLRequest reload = NKImageViewLoader::imageRequestForURL(server_.url("/b.png"));
  reload.setCachePolicy(NKURLRequestReloadIgnoringLocalCacheData);
  for (int round = 1; round <= 2; ++round) {
    NKImageViewLoader::setImageWithURLRequest(*again, reload, placeholder, nullptr, nullptr);
    // In the second round this also proves a fresh load: the view goes from 6 pixels back to the
    // placeholder's 2 before the image arrives again.
    EXPECT_EQ(again->image().pixelWidth(), 2) << "the placeholder shows while it loads";
    ASSERT_TRUE(runUntil([&] { return again->image().pixelWidth() == 6; }));
    EXPECT_EQ(server_.hits("/b.png"), round);
  }
  // Two loads of one URL fill a single entry: the second store replaces the first.
  EXPECT_EQ(NKImageCache::defaultCache()->count(), 1u);

  // A memory warning empties the default cache.
  plat::UIApplication::sharedApplication().receiveMemoryWarning();
  EXPECT_EQ(NKImageCache::defaultCache()->count(), 0u);
}

TEST_F(RequestBoundViews, ASecondQuickLoadWinsAndAViewGoneGetsNothing) {
  Body slow(png(4), "image/png");
  // The delay keeps the first request on its way while the second one starts; that second load has
  // to take the view over.
  slow.delaySeconds = 0.3;
  server_.serve("/slow.png", slow);
  auto view = std::make_shared<plat::UIImageView>();
  NKImageViewLoader::setImageWithURL(*view, server_.url("/slow.png"));
  NKImageViewLoader::setImageWithURL(*view, server_.url("/b.png"));
  ASSERT_TRUE(runUntil([&] { return view->image().pixelWidth() == 6; }));
  EXPECT_EQ(view->image().pixelWidth(), 6);

  // A view that goes before its image arrives: no success, nothing cached;
  // the cancellation reaches the failure block.
  NKImageCache::defaultCache()->removeAllObjects();
  auto doomed = std::make_shared<plat::UIImageView>();
  bool succeeded = false;
  std::optional<plat::Error> failed;
  NKImageViewLoader::setImageWithURLRequest(
      *doomed, NKImageViewLoader::imageRequestForURL(server_.url("/slow.png")), {},
      [&](const auto&, const auto&, const plat::Image&) { succeeded = true; },
      [&](const plat::URLRequest&, const std::optional<plat::URLResponse>&, const plat::Error& e) { failed = e; });
  // This was the only owner of the view. Its going cancels the load, which ends in the failure
  // block with -999, the code for a cancelled request.
  doomed.reset();
  ASSERT_TRUE(runUntil([&] { return failed.has_value(); }));
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(failed->code(), -999);
  // Looked up with a request built the same way as the load, so an image stored under that URL
  // would be found.
  EXPECT_TRUE(NKImageCache::defaultCache()
                  ->cachedImageForRequest(NKImageViewLoader::imageRequestForURL(server_.url("/slow.png")))
                  .isNull());
}

TEST_F(RequestBoundViews, ButtonsCallTheFailureBlockOnlyForAResponseOfTheURLAsked) {
  Body missing("no such picture", "image/png");
  missing.status = 404;
  server_.serve("/broken.png", missing);
  server_.redirect("/moved.png", "/broken.png");
  auto button = std::make_shared<plat::UIButton>();
  plat::Image placeholder(3, 3);
  // At 5 pixels this image can be told from the 3 pixel placeholder that replaces it when the
  // first load begins.
  button->setImage(plat::Image(5, 5), plat::kControlStateNormal);

  struct Case {
    std::string url;
    bool failureCalled;
  };
  const Case cases[] = {
      {server_.url("/broken.png"), true},      // a response for this very URL
      {"http://127.0.0.1:9/none.png", false},  // refused: no response
      {server_.url("/moved.png"), false},      // answered from elsewhere
  };
  for (const Case& c : cases) {
    bool failure = false;
    NKButtonImageLoader::setImageForState(*button, plat::kControlStateNormal,
                                          NKImageViewLoader::imageRequestForURL(c.url), placeholder, nullptr,
                                          [&](const plat::Error&) { failure = true; });
    EXPECT_EQ(button->imageForState(plat::kControlStateNormal).pixelWidth(), 3) << "placeholder first";
    // Two of the cases expect no call, so it is not enough that the operation has finished: the
    // wait lasts until its completion work is done and a call would have happened.
    ASSERT_TRUE(runUntil(completed(NKButtonImageLoader::imageRequestOperation(*button))));
    EXPECT_EQ(failure, c.failureCalled) << c.url;
  }

  // Without a placeholder the state's image is cleared; the image arrives.
  NKButtonImageLoader::setBackgroundImageForState(*button, plat::kControlStateNormal, server_.url("/a.png"));
  EXPECT_TRUE(button->backgroundImageForState(plat::kControlStateNormal).isNull());
  ASSERT_TRUE(runUntil([&] { return !button->backgroundImageForState(plat::kControlStateNormal).isNull(); }));

  // A cancelled load calls nothing.
  Body slow(png(4), "image/png");
  slow.delaySeconds = 0.3;
  server_.serve("/slow.png", slow);
  bool called = false;
  // Both blocks set the same flag, so a call to either one is noticed.
  NKButtonImageLoader::setImageForState(
      *button, plat::kControlStateNormal, NKImageViewLoader::imageRequestForURL(server_.url("/slow.png")), {},
      [&](const auto&, const plat::Image&) { called = true; }, [&](const plat::Error&) { called = true; });
  // Taken before the cancel, while the button still has its operation to hand out.
  auto until = completed(NKButtonImageLoader::imageRequestOperation(*button));
  NKButtonImageLoader::cancelImageRequestOperation(*button);
  ASSERT_TRUE(runUntil(until));
  EXPECT_FALSE(called);
}

TEST_F(RequestBoundViews, WebViewsLoadPagesThroughAnOperationInTheirCharset) {
  // In Latin-1 the byte e9 is an accented e, which UTF-8 writes as c3 a9. The checks below look
  // for the UTF-8 form and so prove a conversion.
  server_.serve("/latin1", Body("<html><title>caf\xe9</title><p>cr\xe8me</p></html>", "text/html; charset=ISO-8859-1"));
  server_.serve("/unknown", Body("<p>na\xc3\xafve</p>", "text/html; charset=x-no-such-set"));
  server_.serve("/gone", Body("gone", "text/html"));
  auto view = std::make_shared<plat::WebView>(plat::CGRect{0, 0, 320, 200});

  std::string seen;
  NKWebViewLoader::loadRequest(
      *view, plat::URLRequest(server_.url("/latin1")), nullptr,
      [&](const std::optional<plat::URLResponse>&, const std::string& text) {
        seen = text;
        return text + "<p>\xc3\xa0 bient\xc3\xb4t</p>";
      },
      nullptr);
  ASSERT_TRUE(runUntil([&] { return view->page().title == "caf\xc3\xa9"; }));
  EXPECT_NE(seen.find("caf\xc3\xa9"), std::string::npos) << "decoded from Latin-1";
  // One paragraph from the server and one from the block.
  ASSERT_EQ(view->page().blocks.size(), 2u);
  EXPECT_EQ(view->page().blocks[1].text, "\xc3\xa0 bient\xc3\xb4t") << "encoded back in Latin-1 and read so";
  EXPECT_EQ(view->pageURL(), server_.url("/latin1"));

  NKWebViewLoader::loadRequest(*view, plat::URLRequest(server_.url("/unknown")), nullptr, nullptr, nullptr);
  // The page before this one had a title and this one has none, so an empty title marks the moment
  // the new page is in.
  ASSERT_TRUE(runUntil([&] { return !view->page().blocks.empty() && view->page().title.empty(); }));
  // No encoding goes by the declared name, and the text still comes out right when the bytes are
  // read as UTF-8.
  EXPECT_EQ(view->page().blocks[0].text, "na\xc3\xafve");

  // A failure leaves the page as it was.
  std::optional<plat::Error> failure;
  auto strict = NKHTTPResponseSerializer::serializer();
  // The server answers /gone normally but as text/html. Accepting JSON alone makes the serializer
  // reject it, so the failure comes from the content type and not from the connection.
  strict->setAcceptableContentTypes(std::set<std::string>{"application/json"});
  NKWebViewLoader::setResponseSerializer(*view, strict);
  NKWebViewLoader::loadRequest(*view, plat::URLRequest(server_.url("/gone")), nullptr, nullptr,
                               [&](const plat::Error& e) { failure = e; });
  ASSERT_TRUE(runUntil([&] { return failure.has_value(); }));
  EXPECT_EQ(view->page().blocks[0].text, "na\xc3\xafve");
  // The view still hands out its operation after the failure.
  EXPECT_NE(NKWebViewLoader::HTTPRequestOperation(*view), nullptr);
}

}  // namespace
