#include "plaza/dialogs/PZProfilePictureView.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/PlazaLoadFixture.h"
#include "foundation/RunLoop.h"
#include "graphics/GraphicsContext.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionManualTokenCachingStrategy.h"
#include "plaza/core/PZURLConnection.h"
#include "plaza/core/PZUtility.h"
#include "testsupport/PlazaServer.h"
#include "testsupport/ReferencePicture.h"
#include "testsupport/RunLoopWait.h"
#include "ui/UIImageView.h"
#include "ui/UIScreen.h"
#include "ui/ViewRenderer.h"

namespace {

using testsupport::GraphFixture;
using testsupport::LoggedRequest;
using testsupport::Reply;
using testsupport::Trouble;

// A picture of the given pixel size: four coloured quarters and a white
// ring, so that a crop, a stretch or a turn shows.
plat::Image drawPicture(int width, int height) {
  plat::Image image(width, height);
  plat::GraphicsContext ctx(image);
  const double w = width, h = height;
  ctx.setFillColor(plat::Color::rgb255(200, 40, 40));
  ctx.fillRect({0, 0, w / 2, h / 2});
  ctx.setFillColor(plat::Color::rgb255(40, 160, 60));
  ctx.fillRect({w / 2, 0, w / 2, h / 2});
  ctx.setFillColor(plat::Color::rgb255(40, 70, 200));
  ctx.fillRect({0, h / 2, w / 2, h / 2});
  ctx.setFillColor(plat::Color::rgb255(230, 190, 30));
  ctx.fillRect({w / 2, h / 2, w / 2, h / 2});
  ctx.setStrokeColor(plat::Color::rgb255(255, 255, 255));
  ctx.setLineWidth(w / 16);
  ctx.beginPath();
  ctx.addEllipseInRect({w / 4, h / 4, w / 2, h / 2});
  ctx.strokePath();
  return image;
}

std::string png(int width, int height) {
  const std::vector<uint8_t> bytes = drawPicture(width, height).pngData();
  return std::string(bytes.begin(), bytes.end());
}

class ProfilePictureTest : public plazatest::PlazaLoadFixture {
 protected:
  void SetUp() override {
    PlazaLoadFixture::SetUp();
    writeInfo(plat::Value::Dictionary{
        {"PlazaAppID", plat::Value("42")},
        {"PlazaLoggingBehavior", plat::Value(plat::Value::Array{plat::Value("pzurl_connections")})}});
    PZUtility::setBaseDomain(server.baseDomain());
    // The view reads the scale once for the process; every test here runs
    // on a 2x screen.
    plat::UIScreen::mainScreen().configure({320, 480}, 2);
    PZSession::resetActiveSessionForTesting();
  }
  void TearDown() override {
    PZSession::resetActiveSessionForTesting();
    PlazaLoadFixture::TearDown();
  }

  static std::shared_ptr<PZProfilePictureView> makeView(double width, double height,
                                                        int32_t cropping = PZProfilePictureCroppingSquare) {
    auto view = std::make_shared<PZProfilePictureView>(plat::CGRect{0, 0, width, height});
    view->setPictureCropping(cropping);
    view->layoutIfNeeded();
    return view;
  }
  // Until the download in flight has answered and its picture has decoded.
  static void settle(const PZProfilePictureView& view) {
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return view.connection() == nullptr && !view.decoding(); }));
  }
  // Until every picture decoded so far has reached the main loop and been
  // handed over, or dropped.
  static void drainDecodes() {
    PZProfilePictureView::pictureQueue().sync([] {});
    bool reached = false;
    plat::RunLoop::main().post([&] { reached = true; });
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return reached; }));
  }
  // The picture requests the stand-in answered, in order.
  std::vector<LoggedRequest> pictureRequests() const {
    std::vector<LoggedRequest> found;
    for (const LoggedRequest& request : server.requestLog()) {
      if (request.path.ends_with("/picture")) found.push_back(request);
    }
    return found;
  }
  // Any picture for any size of the profile.
  void servePicture(const std::string& id, const std::string& bytes, const std::string& type = "image/png") {
    server.addGraphFixture(GraphFixture{"GET", "/" + id + "/picture", {}, Reply(200, bytes, type), {}});
  }
  static bool shows(const PZProfilePictureView& view, const plat::Image& image) {
    return plat::largestDifference(view.imageView().image(), image) == 0;
  }
};

TEST_F(ProfilePictureTest, AsksForTheSizeTheWidthAndScreenScaleCallFor) {
  servePicture("4", png(10, 10));
  using Params = std::map<std::string, std::string>;
  struct Case {
    double width;
    int32_t cropping;
    Params params;
  };
  const Case cases[] = {
      {32, PZProfilePictureCroppingSquare, {{"width", "64"}, {"height", "64"}}},
      {32.7, PZProfilePictureCroppingSquare, {{"width", "65"}, {"height", "65"}}},  // 65.4 pixels
      {25, PZProfilePictureCroppingOriginal, {{"type", "small"}}},                  // 50 pixels
      {25.5, PZProfilePictureCroppingOriginal, {{"type", "normal"}}},               // 51
      {50, PZProfilePictureCroppingOriginal, {{"type", "normal"}}},                 // 100
      {50.5, PZProfilePictureCroppingOriginal, {{"type", "large"}}},                // 101
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const size_t before = pictureRequests().size();
    auto view = makeView(c.width, 40, c.cropping);
    view->setProfileID("4");
    settle(*view);
    const std::vector<LoggedRequest> requests = pictureRequests();
    ASSERT_EQ(requests.size(), before + 1);
    const LoggedRequest& sent = requests.back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.host, testsupport::PlazaServer::kGraphHost);
    EXPECT_EQ(sent.path, "/4/picture");
    // No session token: nothing but the size.
    EXPECT_EQ(sent.params, c.params);
  }
}

TEST_F(ProfilePictureTest, FetchesAgainOnlyForANewSizeIdOrCropping) {
  servePicture("4", png(64, 64));
  servePicture("5", png(64, 64));
  auto view = makeView(32, 32);
  EXPECT_EQ(pictureRequests().size(), 0u);  // no id: the placeholder, no request
  view->setProfileID("4");
  settle(*view);
  struct Step {
    const char* what;
    void (*change)(PZProfilePictureView&);
    int pictures4, pictures5;
  };
  const Step steps[] = {
      {"a layout of the same width", [](PZProfilePictureView& v) { v.setNeedsLayout(); }, 1, 0},
      {"taller, as wide", [](PZProfilePictureView& v) { v.setFrame({0, 0, 32, 48}); }, 1, 0},
      {"the same id", [](PZProfilePictureView& v) { v.setProfileID("4"); }, 1, 0},
      {"the same cropping", [](PZProfilePictureView& v) { v.setPictureCropping(PZProfilePictureCroppingSquare); }, 1, 0},
      {"wider", [](PZProfilePictureView& v) { v.setFrame({0, 0, 40, 48}); }, 2, 0},
      {"uncropped", [](PZProfilePictureView& v) { v.setPictureCropping(PZProfilePictureCroppingOriginal); }, 3, 0},
      // 90 pixels is still "normal".
      {"a little wider, uncropped", [](PZProfilePictureView& v) { v.setFrame({0, 0, 45, 48}); }, 3, 0},
      {"another id", [](PZProfilePictureView& v) { v.setProfileID("5"); }, 3, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(*view);
    view->layoutIfNeeded();
    settle(*view);
    EXPECT_EQ(server.graphHits("/4/picture"), step.pictures4);
    EXPECT_EQ(server.graphHits("/5/picture"), step.pictures5);
  }
}

TEST_F(ProfilePictureTest, ShowsThePlaceholderForNoIdNoImageAndKeepsThePictureOnAFailedDownload) {
  const plat::Image picture = drawPicture(64, 64);
  const std::vector<uint8_t> pictureBytes = picture.pngData();
  servePicture("4", std::string(pictureBytes.begin(), pictureBytes.end()));
  // 40 points wide: another picture.
  const plat::Image wider = drawPicture(80, 40);
  const std::vector<uint8_t> widerBytes = wider.pngData();
  server.addGraphFixture(GraphFixture{"GET", "/4/picture", {{"width", "80"}},
                                      Reply(200, std::string(widerBytes.begin(), widerBytes.end()), "image/png"), {}});
  servePicture("6", "<html>not a picture</html>", "text/html");
  auto view = makeView(32, 32);
  const plat::Image square = view->placeholderImage();
  EXPECT_TRUE(shows(*view, square));

  view->setProfileID("4");
  settle(*view);
  EXPECT_TRUE(shows(*view, picture));

  // The connection drops part-way, then the server fails outright; the
  // first is no reply and keeps the picture, the second is a reply that
  // holds no picture.
  server.setTrouble("/4/picture", Trouble{.closeAfter = 10});
  view->setFrame({0, 0, 40, 40});
  view->layoutIfNeeded();
  settle(*view);
  EXPECT_TRUE(shows(*view, picture));
  server.setTrouble("/4/picture", Trouble{.status = 500});
  view->setFrame({0, 0, 32, 32});
  view->layoutIfNeeded();
  settle(*view);
  EXPECT_TRUE(shows(*view, square));

  view->setProfileID("4");  // the same id: nothing happens
  EXPECT_EQ(view->connection(), nullptr);
  view->setFrame({0, 0, 40, 40});
  view->layoutIfNeeded();
  settle(*view);
  EXPECT_TRUE(shows(*view, wider));

  view->setProfileID("6");
  settle(*view);
  EXPECT_TRUE(shows(*view, square));

  view->setProfileID(std::nullopt);
  EXPECT_EQ(view->connection(), nullptr);
  EXPECT_TRUE(shows(*view, square));
  view->setPictureCropping(PZProfilePictureCroppingOriginal);
  EXPECT_TRUE(shows(*view, view->placeholderImage()));
  EXPECT_EQ(view->placeholderImage().pixelHeight(), 240);
  EXPECT_EQ(server.graphHits("/4/picture"), 4);
}

TEST_F(ProfilePictureTest, ASessionTokenGoesWithTheRequest) {
  servePicture("4", png(64, 64));
  auto cache = std::make_shared<PZSessionManualTokenCachingStrategy>();
  cache->setAccessToken("T0KEN");
  cache->setExpirationDate(PZUtility::currentDate() + std::chrono::hours(24));
  PZSession::setActiveSession(PZSession::create("42", std::nullopt, PZSessionDefaultAudienceNone, std::nullopt, cache));
  ASSERT_EQ(PZSession::activeSession()->accessToken(), "T0KEN");
  auto view = makeView(32, 32);
  view->setProfileID("4");
  settle(*view);
  ASSERT_EQ(pictureRequests().size(), 1u);
  EXPECT_EQ(pictureRequests()[0].params,
            (std::map<std::string, std::string>{{"access_token", "T0KEN"}, {"width", "64"}, {"height", "64"}}));
}

TEST_F(ProfilePictureTest, ANewDownloadCancelsTheOneInFlight) {
  servePicture("4", png(64, 64));
  servePicture("5", png(80, 80));
  server.setTrouble("/4/picture", Trouble{.hold = true});  // held until release
  auto view = makeView(32, 32);
  view->setProfileID("4");
  ASSERT_NE(view->connection(), nullptr);
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return server.graphHits("/4/picture") == 1; }));
  const PZURLConnection* first = view->connection().get();
  view->setProfileID("5");
  EXPECT_NE(view->connection().get(), first);
  settle(*view);
  server.release();
  EXPECT_EQ(view->imageView().image().pixelWidth(), 80);
  // No word of an inconsistent state: the cancelled answer was the one held.
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("Inconsistent"), std::string::npos) << line;

  // Taking the id away while a picture loads cancels the load: nothing can
  // land over the placeholder later.
  view->setFrame({0, 0, 40, 40});
  view->layoutIfNeeded();
  ASSERT_NE(view->connection(), nullptr);
  view->setProfileID(std::nullopt);
  EXPECT_EQ(view->connection(), nullptr);
  EXPECT_TRUE(shows(*view, view->placeholderImage()));
}

// A downloaded picture is decoded off the main thread: while its decode
// waits, the main loop runs and the view shows what it showed. When it
// comes, it is dropped if the view has asked for another picture since.
TEST_F(ProfilePictureTest, APictureDecodesOffTheMainThreadAndOneAskedForBeforeAnotherIsDropped) {
  servePicture("4", png(64, 64));
  servePicture("5", png(80, 80));
  server.addGraphFixture(GraphFixture{"GET", "/6/picture", {}, Reply(200, png(90, 90), "image/png"), {}});
  server.setTrouble("/6/picture", Trouble{.closeAfter = 10});
  struct Case {
    const char* since;
    std::optional<std::string> id;
    int shownWidth;  // 200: the placeholder
  };
  const Case cases[] = {
      {"nothing", "4", 64},
      {"no id", std::nullopt, 200},
      {"another id whose download fails", "6", 200},
      {"another id", "5", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since);
    auto view = makeView(32, 32);
    std::promise<void> release;
    PZProfilePictureView::pictureQueue().async([held = release.get_future().share()] { held.wait(); });
    {
      struct Releaser {
        std::promise<void>& p;
        ~Releaser() { p.set_value(); }
      } releaser{release};
      view->setProfileID("4");
      EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return view->connection() == nullptr; })) << "the answer";
      EXPECT_TRUE(view->decoding());
      EXPECT_TRUE(shows(*view, view->placeholderImage())) << "decoded on the main thread";
      if (c.id != "4") {
        view->setProfileID(c.id);
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return view->connection() == nullptr; })) << "the answer";
      }
    }
    drainDecodes();
    EXPECT_FALSE(view->decoding());
    EXPECT_EQ(view->imageView().image().pixelWidth(), c.shownWidth);
  }
}

TEST_F(ProfilePictureTest, PicturesComeFromTheDiskCacheWhenItHoldsThem) {
  // The Graph endpoint sends the client to the image network, whose
  // pictures the disk cache keeps: a second view is answered from there
  // when the redirect comes back.
  const std::string cdn = server.imageURL("/p/7.png");
  Reply moved(302, "moved");
  moved.headers["Location"] = cdn;
  server.addGraphFixture(GraphFixture{"GET", "/7/picture", {}, moved, {}});
  server.serveImage("/p/7.png", png(50, 50));
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto view = makeView(32, 32);
    view->setProfileID("7");
    settle(*view);
    EXPECT_EQ(view->imageView().image().pixelWidth(), 50);
  }
  EXPECT_EQ(server.graphHits("/7/picture"), 2);
  EXPECT_EQ(server.hits("/p/7.png"), 1);

  // A picture the cache holds under the request's own URL answers before
  // the id is set, with nothing left in flight and nothing amiss logged;
  // it is decoded off the main thread as a download is.
  const std::string url = "https://graph." + server.baseDomain() + "/v2.0/8/picture?height=64&width=64";
  const std::vector<uint8_t> bytes = drawPicture(30, 30).pngData();
  cache().setData(PZDataDiskCache::Data(bytes.begin(), bytes.end()), url);
  auto view = makeView(32, 32);
  view->setProfileID("8");
  EXPECT_EQ(view->connection(), nullptr);
  settle(*view);
  EXPECT_EQ(view->imageView().image().pixelWidth(), 30);
  EXPECT_EQ(server.graphHits("/8/picture"), 0);
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("Inconsistent"), std::string::npos) << line;
}

TEST_F(ProfilePictureTest, ASmallPictureIsCentredAndALargerOneFitted) {
  servePicture("4", png(200, 200));
  struct Case {
    plat::CGSize size;
    plat::ContentMode mode;
  };
  const Case cases[] = {
      {{300, 300}, plat::ContentMode::Center},
      {{300, 150}, plat::ContentMode::ScaleAspectFit},
      {{200, 300}, plat::ContentMode::ScaleAspectFit},  // as wide: not smaller
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size.width * 1000 + c.size.height);
    auto view = makeView(c.size.width, c.size.height);
    view->setProfileID("4");
    settle(*view);
    ASSERT_EQ(view->imageView().image().pixelWidth(), 200);
    EXPECT_EQ(view->imageView().contentMode(), c.mode);
  }
}

TEST_F(ProfilePictureTest, ReferencePicturesOfThePlaceholderAndAFetchedPicture) {
  auto blank = makeView(100, 100);
  const plat::Image placeholder = plat::snapshotView(*blank, 2);
  placeholder.writePNG(std::string(ZELVO_BINARY_DIR) + "/profile_picture_placeholder.png");
  // 200 pixels fitted into 100 points at 2x: the blank picture as it is.
  EXPECT_LE(plat::largestDifference(placeholder, blank->placeholderImage()), 8);

  server.addGraphFixture(
      GraphFixture{"GET", "/4/picture", {{"width", "128"}, {"height", "128"}}, Reply(200, png(128, 128), "image/png"), {}});
  auto view = makeView(64, 64);
  view->setProfileID("4");
  settle(*view);
  const plat::Image fetched = plat::snapshotView(*view, 2);
  fetched.writePNG(std::string(ZELVO_BINARY_DIR) + "/profile_picture_fetched.png");
  bool wrote = false;
  EXPECT_EQ(testsupport::compareWithReference(fetched, "plaza/profile_picture_fetched.png", wrote), "");

  // Uncropped in a wide view: the tall picture fitted, centred, unstretched.
  server.addGraphFixture(
      GraphFixture{"GET", "/4/picture", {{"type", "large"}}, Reply(200, png(150, 200), "image/png"), {}});
  auto wide = makeView(100, 60, PZProfilePictureCroppingOriginal);
  wide->setBackgroundColor(plat::Color::rgb255(90, 90, 90));
  wide->setProfileID("4");
  settle(*wide);
  const plat::Image fitted = plat::snapshotView(*wide, 2);
  fitted.writePNG(std::string(ZELVO_BINARY_DIR) + "/profile_picture_fitted.png");
  EXPECT_EQ(testsupport::compareWithReference(fitted, "plaza/profile_picture_fitted.png", wrote), "");
}

}  // namespace
