// Plaza following through a like screen the test makes, and sharing,
// through the social object.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graphics/Image.h"
#include "services/DUDIzi.h"
#include "services/social/KOVSocialUtils.h"
#include "support/SocialFixture.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScopedPaths.h"
#include "testsupport/TempDir.h"

namespace {

using servicestest::SocialFixture;

// A like screen that records its delegate.
class StandInLikeScreen : public plat::UIViewController {
 public:
  // Keeps a plain pointer to the delegate and does not own it; the social object must outlive the
  // screen. Tests call the delegate through it, as a real screen would report.
  explicit StandInLikeScreen(KOVPZLikeViewControllerDelegate& d) : delegate(&d) {}
  KOVPZLikeViewControllerDelegate* delegate;
};

// The fixture for following adds one thing to the shared one: it takes back the like screen maker.
class PlazaFollowing : public SocialFixture {
 protected:
  void TearDown() override {
    // The maker is set on the class, not on an object, so it would carry over into the next test.
    // The test without a like screen depends on there being none.
    KOVSocialUtils::setLikeScreenMaker(nullptr);
    SocialFixture::TearDown();
  }
};

TEST_F(PlazaFollowing, WithoutALikeScreenItFailsAtOnceAndSaysWhy) {
  testsupport::LogCapture log("Plaza following");
  int successes = 0, failures = 0;
  // Both callbacks count, and the checks follow without running the main loop, so the failure has
  // to be reported before followPlaza returns.
  social().followPlaza(
      {}, [&] { ++successes; }, [&] { ++failures; });
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(successes, 0);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Plaza following: this build has no like screen to follow with"});
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  // The user sees neither a screen nor an alert; the caller learns of the failure from the
  // callback, and the log gives the reason.
  EXPECT_TRUE(alertTitles().empty());
  // The outcome was consumed.
  social().plazaDidLike();
  EXPECT_EQ(successes, 0);
}

TEST_F(PlazaFollowing, TheLikeScreenReportsToThePendingOutcome) {
  KOVSocialUtils::setLikeScreenMaker(
      [](KOVPZLikeViewControllerDelegate& d) { return std::make_shared<StandInLikeScreen>(d); });
  int successes = 0, failures = 0;
  social().followPlaza(
      {}, [&] { ++successes; }, [&] { ++failures; });
  // The cast gives null both when nothing is presented and when some other controller is, so one
  // check covers the two.
  auto* screen = dynamic_cast<StandInLikeScreen*>(root_->presentedViewController());
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->delegate, &social());

  // Closing and unliking report nothing; a like reports success once.
  screen->delegate->plazaViewDidClose();
  screen->delegate->plazaDidUnlike();
  EXPECT_EQ(successes + failures, 0);
  screen->delegate->plazaDidLike();
  screen->delegate->plazaDidLike();
  EXPECT_EQ(successes, 1);
  // Events and callbacks are counted differently: both likes are logged, though only the first
  // found an outcome to report to. Closing logs nothing.
  EXPECT_EQ(events(),
            (std::vector<std::string>{"Plaza_UnLike_Successful", "Plaza_Like_Successful", "Plaza_Like_Successful"}));

  // An error reports failure and warns; the screen stays.
  int selectorFailures = 0;
  // A new request sets a new pending outcome. The success selector may be null when the caller
  // cares only for failure.
  social().followPlazaWithSelectors({}, nullptr, [&](KOVSocialUtils&) { ++selectorFailures; });
  social().plazaLikeError();
  EXPECT_EQ(selectorFailures, 1);
  // The error goes to the newer request; the failure callback of the first one, already used up by
  // the like, stays silent.
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(alertTitles(), std::vector<std::string>{"Network Error"});
  EXPECT_EQ(events().back(), "Plaza_Like_Fail");
  EXPECT_NE(root_->presentedViewController(), nullptr);
}

using Sharing = SocialFixture;

TEST_F(Sharing, WithoutShareSheetsEachShareSaysNoAccountAndReportsNothing) {
  int reported = 0;
  const auto count = [&] { ++reported; };
  // Success and failure share one counter, so a total of 0 shows that neither was called for any
  // of the three services.
  social().tweetMe("Try it", count, count);
  social().plazaMeWithSelectors(
      "Try it", [&](KOVSocialUtils&) { ++reported; }, nullptr);
  social().weiboMe("Try it", count, count);
  EXPECT_EQ(reported, 0);
  // The click is logged even though the share goes no further than the missing account.
  EXPECT_EQ(events(), (std::vector<std::string>{"TweetMe_Click", "PlazaMe_Click", "WeiboMe_Click"}));
  EXPECT_EQ(alertTitles(), (std::vector<std::string>{"No Twitter Accounts", "No Plaza Accounts", "No Weibo Accounts"}));
  EXPECT_EQ(root_->presentedViewController(), nullptr);

  // The hub is a shared object, so the link set here is cleared again at the end of the test.
  DUDIzi& hub = DUDIzi::sharedDUDIzi();
  hub.setTwittURL("https://zelvo.test/t");
  EXPECT_EQ(KOVSocialUtils::shareLink(KOVSocialUtils::Service::Twitter),
            std::optional<std::string>("https://zelvo.test/t"));
  // Plaza uses the link set for Twitter, while Weibo takes the application's own address even when
  // that link is set.
  EXPECT_EQ(KOVSocialUtils::shareLink(KOVSocialUtils::Service::Plaza),
            std::optional<std::string>("https://zelvo.test/t"));
  EXPECT_EQ(KOVSocialUtils::shareLink(KOVSocialUtils::Service::Weibo), std::optional<std::string>(hub.APPURL()));
  hub.setTwittURL(std::nullopt);
}

// Image widths tell the sources apart: 480 is the bundled picture, 12 the delivered one.
TEST_F(Sharing, TheShareImageIsTheDeliveredOneElseTheBundles) {
  testsupport::TempDir home;
  // The new home is empty, so the first call has no delivered picture to find and falls back to
  // the bundle.
  testsupport::ScopedHome scoped(home.path());
  const plat::Image bundled = social().getTADImage();
  ASSERT_FALSE(bundled.isNull());
  EXPECT_EQ(bundled.pixelWidth(), 480);

  std::filesystem::create_directories(home / "Library/Caches/config");
  // A delivered file that cannot be read as a picture counts as none, and the bundled one is used.
  std::ofstream(home / "Library/Caches/config/TAD.jpg") << "not a picture";
  EXPECT_EQ(social().getTADImage().pixelWidth(), 480);
  // PNG data under a .jpg name still loads, so the content decides and not the extension. The new
  // width also shows that the earlier fallback was not remembered.
  ASSERT_TRUE(plat::Image(12, 7).writePNG(home / "Library/Caches/config/TAD.jpg"));
  EXPECT_EQ(social().getTADImage().pixelWidth(), 12);
}

}  // namespace
