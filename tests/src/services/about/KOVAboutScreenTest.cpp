// The about screen and its buttons panel, over delivered promoted apps:
// the layouts of the phone in portrait and landscape and of the tablet's
// sheet, docking, the panel's rows and columns, the online event
// parameters, the account routing and the rate alert.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AboutAppFixture.h"
#include "foundation/UserDefaults.h"
#include "net/AccountStore.h"
#include "services/KOVAnalyticsClients.h"
#include "services/about/KOVAboutBtnsView.h"
#include "services/about/KOVAboutViewController2.h"
#include "services/social/KOVSocialAccountsView.h"
#include "services/social/KOVSocialUtils.h"
#include "services/social/KOVWebViewController.h"
#include "services/ui/HDProgressHUD.h"
#include "support/ReferencePicture.h"
#include "support/SocialFixture.h"
#include "testsupport/RunLoopWait.h"
#include "ui/Alert.h"
#include "ui/UIButton.h"
#include "ui/UILabel.h"
#include "ui/UINavigationController.h"
#include "ui/ViewRenderer.h"
#include "web/WebView.h"

namespace {

using namespace abouttest;
using plat::CGPoint;
using plat::CGSize;

// Joins the delivered app lists with the social fixture, from which the window, its root
// controller, social() and the logged events come. Each test starts with two square cards and a
// wide one, and without online parameters.
class AboutScreenTest : public AboutAppFixture<servicestest::SocialFixture> {
 protected:
  void SetUp() override {
    AboutAppFixture::SetUp();
    // The parameters are kept in the user defaults, so a value left over would give the panel a
    // sixth button. They are removed again in TearDown.
    plat::UserDefaults::standardUserDefaults().removeObjectForKey(kOnlineParamsKey);
    writePicture("pics/a.png", 256, 256, Color::rgb255(230, 120, 40));
    writePicture("pics/b.png", 256, 256, Color::rgb255(60, 150, 220));
    writePicture("pics/wide.png", 552, 200, Color::rgb255(90, 170, 80));
    writeApps({{true, "pics/a.png", "metronome"}, {true, "pics/b.png", "tuner"}, {false, "pics/wide.png", "free"}});
  }
  void TearDown() override {
    // A test that stopped at a failed assertion may leave its screen up. Anything presented over
    // it has to go before the screen itself.
    if (KOVAboutViewController2* screen = KOVAboutViewController2::currentKOVAboutViewController()) {
      if (screen->presentedViewController()) screen->dismissViewController(false);
      screen->dismissSelf();
    }
    // The screen remains current until its dismissal has run its course, and that takes time on
    // the virtual clock. It must therefore happen before the base TearDown returns to real time.
    run(1);
    KOVSocialUtils::setLikeScreenMaker(nullptr);
    plat::UserDefaults::standardUserDefaults().removeObjectForKey(kOnlineParamsKey);
    plat::UIScreen::mainScreen().configure({320, 480}, 2);
    AboutAppFixture::TearDown();
  }

  static void run(double seconds) { plat::RunLoop::main().runFor(seconds); }

  static void setParams(Value::Dictionary params) {
    plat::UserDefaults::standardUserDefaults().setObject(Value(std::move(params)), kOnlineParamsKey);
  }

  // The screen presented over the window's root, settled. The screen is a
  // phone of the given points (portrait) unless the idiom is the tablet's.
  std::shared_ptr<KOVAboutViewController2> open(CGSize window, Idiom idiom = Idiom::Phone, CGSize screen = {320, 480}) {
    // Idiom, screen and window are all set before the controller is made, because its layout
    // depends on them.
    plat::UIScreen::setUserInterfaceIdiom(idiom);
    plat::UIScreen::mainScreen().configure(screen, 2);
    window_->setFrame({0, 0, window.width, window.height});
    root_->view()->setFrame(window_->bounds());
    auto about = KOVAboutViewController2::kovAboutViewController();
    root_->presentViewController(about, false);
    run(2);
    // The cards' pictures are decoded off the main thread, in real time.
    std::vector<KOVAboutAppCard*> cards;
    // A std::function and not a plain lambda, since it has to call itself for the subviews.
    const std::function<void(plat::UIView&)> collect = [&](plat::UIView& view) {
      if (auto* card = dynamic_cast<KOVAboutAppCard*>(&view)) cards.push_back(card);
      for (const auto& sub : view.subviews()) collect(*sub);
    };
    collect(*about->view());
    for (KOVAboutAppCard* card : cards) pictureShown(*card);
    return about;
  }

  // The "Done" HUD's task waits on the run loop's clock from a thread of
  // its own: the loop turns (moving the clock) until the thread has handed
  // the HUD back and it has gone, bounded in real time.
  static bool untilDoneHUDGone(const KOVAboutBtnsView& panel) {
    // Measured on the steady clock: the virtual clock moves with each turn of the loop and could
    // not limit a wait for a thread that hangs.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (panel.doneHUD() != nullptr) {
      if (std::chrono::steady_clock::now() > bound) return false;
      // Moves the virtual clock on by a small step; the yield below then lets the HUD's thread run
      // and notice it.
      plat::RunLoop::main().runOnce(0.05);
      std::this_thread::yield();
    }
    return true;
  }

  // Also writes the drawn picture to the temporary folder under the reference's name, for looking
  // at when the two differ.
  static void matchesReference(const char* name, const std::shared_ptr<KOVAboutViewController2>& about) {
    const plat::Image picture = plat::renderView(*about->view(), 2.0);
    picture.writePNG(testing::TempDir() + name);
    EXPECT_REFERENCE_PICTURE(picture, name);
  }

  static bool hudOn(const plat::UIView& view) { return HDProgressHUD::HUDForView(view) != nullptr; }

  static void expectFrame(const plat::UIView& view, CGRect frame, const char* what) {
    EXPECT_EQ(view.frame(), frame) << what;
  }
};

// --- The panel

TEST_F(AboutScreenTest, ThePanelPlacesItsButtonsByShapeAndSlidesThemInOneAfterAnother) {
  // The points in "at" are the top left corners of the 54-point buttons, so the centres compared
  // below lie 27 points further on.
  struct Case {
    Idiom idiom;
    double width;
    bool portrait;
    bool event;
    std::vector<CGPoint> at;
  };
  // Each button stands in the middle of an equal share of the width. Five on 320 points get 64
  // each, which leaves (64 - 54) / 2 = 5 on either side; five on 540 get 108 and leave 27. In
  // landscape two columns share 208 points, with (104 - 54) / 2 = 25 at the side and rows 54
  // points apart.
  const std::vector<Case> cases = {
      {Idiom::Phone, 320, true, false, {{5, 0}, {69, 0}, {133, 0}, {197, 0}, {261, 0}}},
      // (320 / 6 − 54) × 0.5 is −0.33: no gap at all.
      {Idiom::Phone, 320, true, true, {{0, 0}, {54, 0}, {108, 0}, {162, 0}, {216, 0}, {270, 0}}},
      {Idiom::Pad, 540, true, false, {{27, 0}, {135, 0}, {243, 0}, {351, 0}, {459, 0}}},
      {Idiom::Pad, 540, true, true, {{18, 0}, {108, 0}, {198, 0}, {288, 0}, {378, 0}, {468, 0}}},
      {Idiom::Phone, 208, false, false, {{25, 0}, {129, 0}, {25, 54}, {129, 54}, {25, 108}}},
      {Idiom::Phone, 208, false, true, {{25, 0}, {129, 0}, {25, 54}, {129, 54}, {25, 108}, {129, 108}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << (c.portrait ? " portrait" : " landscape") << " event " << c.event);
    plat::UIScreen::setUserInterfaceIdiom(c.idiom);
    if (c.event) {
      setParams({{KOVAboutBtnsView::kEvNewParam, "1"}});
    } else {
      setParams({});
    }
    auto panel = KOVAboutBtnsView::create({0, 106, c.width, 54});
    // Read from the virtual clock, so the moments computed below are exact and do not depend on
    // the machine's speed.
    const double start = plat::hostTimeSeconds();
    panel->forceUpdateBtns(c.portrait);
    EXPECT_EQ(panel->currentBtnNum(), int(c.at.size()));
    // In landscape the three rows need 3 × 54 = 162 points, and the panel grows about its centre:
    // 106 + 27 = 52 + 81 = 133.
    EXPECT_EQ(panel->frame(), c.portrait ? CGRect(0, 106, c.width, 54) : CGRect(0, 52, c.width, 162));
    // Where the buttons are seen before the slide. The event button is included, although it may
    // not take part.
    std::vector<CGPoint> from;
    for (int k = 0; k < KOVAboutBtnsView::kMainButtonCount; ++k) {
      from.push_back(panel->mainButton(KOVAboutBtnsView::kShareTag + k)->presentationCenter());
    }
    // Button k starts moving 0.4 + 0.05 k seconds in and is there 0.2 s later.
    for (size_t k = 0; k < c.at.size(); ++k) {
      const plat::UIView& b = *panel->mainButton(KOVAboutBtnsView::kShareTag + int(k));
      // The centre is already the final one while the button is still seen at its start; only the
      // presentation moves over time.
      EXPECT_EQ(b.center(), (CGPoint{c.at[k].x + 27, c.at[k].y + 27})) << k;  // the event button may pop
      const double begins = start + 0.4 + 0.05 * double(k);
      // Runs to 10 ms before button k is due to move, so that starting too early would show.
      plat::RunLoop::main().runFor(begins - 0.01 - plat::hostTimeSeconds());
      EXPECT_EQ(b.presentationCenter(), from[k]) << k;
    }
    run(1);
    for (size_t k = 0; k < c.at.size(); ++k) {
      const plat::UIView& b = *panel->mainButton(KOVAboutBtnsView::kShareTag + int(k));
      EXPECT_EQ(b.presentationCenter(), (CGPoint{c.at[k].x + 27, c.at[k].y + 27})) << k;
    }
    // Without an event the event button stays outside the edge.
    if (!c.event) {
      const CGRect out = panel->mainButton(KOVAboutBtnsView::kEventTag)->frame();
      // It waits beyond the right edge in portrait and beyond the left edge in landscape, one
      // button width out.
      EXPECT_EQ(out.minX(), c.portrait ? c.width : -54);
    }
  }
}

TEST_F(AboutScreenTest, TheEventButtonFollowsTheOnlineParameters) {
  const std::string file = "file://" + home.path() + "/" + KOVAboutBtnsView::kEventFile;
  struct Case {
    Value::Dictionary params;
    int buttons;
    std::string caption;
    std::string page;
  };
  // Absent, empty and "None" all count as not given. Any other value of the first parameter, such
  // as "spring", brings the event button, and caption and page fall back to their defaults one by
  // one.
  const std::vector<Case> cases = {
      {{}, 5, "Event", file},
      {{{"dudiziEvNew", "None"}, {"dudiziEvBtnTitle", ""}, {"dudiziEvLink", "None"}}, 5, "Event", file},
      {{{"dudiziEvNew", "1"}, {"dudiziEvBtnTitle", "Gala"}, {"dudiziEvLink", "https://events.example/gala"}},
       6,
       "Gala",
       "https://events.example/gala"},
      {{{"dudiziEvNew", "spring"}}, 6, "Event", file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption + " " + c.page);
    setParams(c.params);
    auto panel = KOVAboutBtnsView::create({0, 106, 320, 54});
    panel->forceUpdateBtns(true);
    EXPECT_EQ(panel->currentBtnNum(), c.buttons);
    plat::UIView& event = *panel->mainButton(KOVAboutBtnsView::kEventTag);
    EXPECT_EQ(dynamic_cast<plat::UILabel&>(*event.viewWithTag(KOVAboutBtnsView::kEventCaptionTag)).text(), c.caption);
    EXPECT_EQ(KOVAboutBtnsView::eventPageURL(), c.page);
    // A shown event button pops 0.8 s in, and is back to its size 0.4 s later.
    run(0.9);
    // 0.1 s into the pop the button must be visibly enlarged if there are six buttons, and must
    // not be if there are five.
    EXPECT_EQ(event.presentationTransform().a > 1.01, c.buttons == 6);
    // Comes to 1.4 s in all, past the end of the pop at 1.2 s.
    run(0.5);
    EXPECT_EQ(event.presentationTransform(), plat::CGAffineTransform{});
  }
}

TEST_F(AboutScreenTest, TheEventPageOpensOverTheAboutScreenFromTheDeliveredFile) {
  {
    // The inner block closes the stream, so the page is fully on disk before it is opened.
    std::ofstream page(home.path() + "/" + KOVAboutBtnsView::kEventFile);
    page << "<html><body>Spring sale</body></html>";
  }
  written.push_back("event.html");
  auto about = open({320, 480});
  about->viewBtns()->doShowEvents();
  auto* page = dynamic_cast<KOVWebViewController*>(about->presentedViewController());
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->webView(), nullptr);
  // The request is not expected at once, so the loop turns until the web view has one.
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return page->webView()->request().has_value(); }));
  EXPECT_EQ(page->webView()->request()->url(), "file://" + home.path() + "/" + KOVAboutBtnsView::kEventFile);
}

TEST_F(AboutScreenTest, SubPanelsHideTheOtherButtonsAndBringThemBack) {
  auto panel = KOVAboutBtnsView::create({0, 106, 320, 54});
  panel->forceUpdateBtns(true);
  run(1);
  panel->doShownMoreFollows();
  run(1);
  plat::renderView(*panel, 2.0).writePNG(testing::TempDir() + "about-panel-follow.png");
  EXPECT_TRUE(panel->isFollowShowed());
  EXPECT_EQ(panel->viewFollow()->alpha(), 1);
  for (int k = 0; k < 6; ++k) {
    // Button 1 is the one that opened the sub-panel, and it alone stays visible.
    EXPECT_EQ(panel->mainButton(KOVAboutBtnsView::kShareTag + k)->alpha(), k == 1 ? 1 : 0) << k;
  }
  for (int k = 0; k < KOVAboutBtnsView::kFollowItemCount; ++k) {
    EXPECT_EQ(panel->viewFollow()->viewWithTag(KOVAboutBtnsView::kFollowItemTag + k)->alpha(), 1) << k;
  }
  panel->cancelFollow();
  // The state changes at once, while the buttons take until the end of the animation to come back.
  EXPECT_FALSE(panel->isFollowShowed());
  run(1);
  EXPECT_EQ(panel->viewFollow()->alpha(), 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(panel->mainButton(KOVAboutBtnsView::kShareTag + k)->alpha(), 1) << k;
  // The gift item shows below system 7.0 only, which this system is not.
  EXPECT_TRUE(panel->viewGift()->isHidden());
}

TEST_F(AboutScreenTest, AccountsRouteByTheirKindAndTheWaitingHUDNeverOutlivesTheRequest) {
  auto panel = KOVAboutBtnsView::create({0, 106, 320, 54});
  // Posts the choice as a notification, so the panel is reached without showing the accounts list.
  // The panel only has to be alive for this; it is in no window.
  auto choose = [](const char* type) {
    plat::NotificationCenter::defaultCenter().post(
        KOVSocialAccountsView::kAccountSel, nullptr,
        Value(Value::Dictionary{{"account", KOVSocialAccount{type, "@zelvo"}.toValue()}}));
  };
  // Another kind of account starts nothing and shows nothing.
  choose("zelvo.account.other");
  EXPECT_FALSE(hudOn(*window_));
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_TRUE(alertTitles().empty());

  // A Plaza follow that fails at once (this build has no like screen)
  // takes the waiting HUD down again.
  choose(plat::kAccountTypeIdentifierPlaza);
  run(1);
  EXPECT_FALSE(hudOn(*window_));

  // With a like screen the HUD waits for it; a like shows "Done" a while.
  KOVSocialUtils::setLikeScreenMaker(
      [](KOVPZLikeViewControllerDelegate&) { return std::make_shared<plat::UIViewController>(); });
  choose(plat::kAccountTypeIdentifierPlaza);
  // Checked without turning the loop: the HUD is up as soon as the account has been chosen.
  EXPECT_TRUE(hudOn(*window_));
  ASSERT_NE(root_->presentedViewController(), nullptr);
  root_->dismissViewController(false);
  // Reports the like by hand, as the maker above returns an empty controller that cannot do it.
  social().plazaDidLike();
  ASSERT_NE(panel->doneHUD(), nullptr);
  EXPECT_EQ(panel->doneHUD()->labelText(), KOVAboutBtnsView::kDone);
  EXPECT_EQ(panel->doneHUD()->mode(), HDProgressHUD::kModeCustomView);
  EXPECT_TRUE(untilDoneHUDGone(*panel));
  EXPECT_EQ(HDProgressHUD::allHUDsForView(*window_).size(), 0u);

  // The Plaza item shows no waiting HUD; its success still says "Done".
  panel->followPlaza();
  // The same follow, but started from the panel's own item and not from an account choice.
  EXPECT_FALSE(hudOn(*window_));
  root_->dismissViewController(false);
  social().plazaDidLike();
  EXPECT_NE(panel->doneHUD(), nullptr);
  EXPECT_TRUE(untilDoneHUDGone(*panel));
}

TEST_F(AboutScreenTest, TheRateAlertLogsEitherAnswerAndOnlyRateOpensTheStore) {
  auto panel = KOVAboutBtnsView::create({0, 106, 320, 54});
  // The answers are button indexes: 0 is Cancel and 1 is Rate/Review.
  for (int answer : {0, 1}) {
    SCOPED_TRACE(answer);
    opened.clear();
    // The log keeps growing over the test, so only the entries after this point belong to the
    // present round.
    const size_t before = events().size();
    panel->doRate();
    const auto& alerts = plat::AlertPresenter::current().visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.back()->buttonTitles(), (std::vector<std::string>{"Cancel", "Rate/Review"}));
    alerts.back()->clickButton(answer);
    const std::vector<std::string> all = events();
    // The same two events are expected for both answers; the difference lies in the opened address
    // alone.
    EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()),
              (std::vector<std::string>{"RateMe_Click", "RateMe_AgreeJump"}));
    EXPECT_EQ(opened, answer == 1 ? std::vector<std::string>{social().rateURL()} : std::vector<std::string>{});
  }
}

// --- The screen

TEST_F(AboutScreenTest, TheScreenLaysItselfOutForEachShape) {
  struct Case {
    const char* name;
    Idiom idiom;
    CGSize window, screen;
    CGRect header, panel, scroll, grid;
    bool closeShown;
  };
  // The grid of this delivery is 360 points high.
  const std::vector<Case> cases = {
      {"phone portrait",
       Idiom::Phone,
       {320, 480},
       {320, 480},
       {0, 0, 320, 160},
       {0, 106, 320, 54},
       {0, 0, 320, 480},
       {0, 160, 320, 360},
       true},
      {"3.5-inch landscape",
       Idiom::Phone,
       {480, 320},
       {320, 480},
       {0, 0, 160, 320},
       {0, 158, 160, 162},
       {160, 0, 320, 320},
       {0, 0, 320, 360},
       true},
      {"4-inch landscape",
       Idiom::Phone,
       {568, 320},
       {320, 568},
       {0, 0, 208, 320},
       {0, 158, 208, 162},
       {208, 0, 360, 320},
       {20, 0, 320, 360},
       true},
      {"tablet sheet",
       Idiom::Pad,
       {768, 1024},
       {768, 1024},
       {0, 44, 540, 160},
       {0, 134, 540, 70},
       {0, 44, 540, 576},
       {0, 160, 540, 0},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto about = open(c.window, c.idiom, c.screen);
    expectFrame(*about->viewHeaderBg(), c.header, "header");
    expectFrame(*about->viewBtns(), c.panel, "panel");
    expectFrame(*about->scContainer(), c.scroll, "scroll area");
    // On the tablet only the grid's width is compared, so the grid rectangle in that case is not
    // used in full.
    if (c.idiom == Idiom::Pad) {
      EXPECT_EQ(about->viewAppList()->frame().width(), 540);
      EXPECT_EQ(about->tabH(), 44);
      EXPECT_FALSE(about->nvTopBar()->isHidden());
      // The sheet of 540 × 620 is centred in the window: (768 - 540) / 2 = 114 and (1024 - 620) /
      // 2 = 202.
      EXPECT_EQ(about->view()->frame(), CGRect(114, 202, 540, 620));
    } else {
      expectFrame(*about->viewAppList(), c.grid, "grid");
      EXPECT_TRUE(about->nvTopBar()->isHidden());
    }
    EXPECT_EQ(about->btnClose()->isHidden(), !c.closeShown);
    // Two square cards and one wide card, shown.
    ASSERT_NE(about->viewAppList()->viewWithTag(KOVAboutAppView::kCardTagBase + 2), nullptr);
    EXPECT_EQ(about->viewAppList()->viewWithTag(KOVAboutAppView::kCardTagBase + 2)->alpha(), 1);
    // The root can take the next case's screen only when this one has gone, hence the second of
    // running time.
    about->dismissSelf();
    run(1);
  }
}

TEST_F(AboutScreenTest, InPortraitThePanelDocksAtTheTopAndTheHeaderScrollsAway) {
  // Eight square cards make four rows, a grid of 70 + 4 × 150 - 22 + 40 = 688 points, which is
  // tall enough to scroll by 300.
  std::vector<Entry> many(8, Entry{true, "pics/a.png", "tuner"});
  writeApps(many);
  auto about = open({320, 480});
  plat::UIScrollView& scroll = *about->scContainer();
  plat::UIView& panel = *about->viewBtns();
  plat::UIView& header = *about->viewHeaderBg();

  scroll.setContentOffset({0, 50});
  // 106 - 50 = 56: until it docks, the panel moves up point for point with the content.
  EXPECT_EQ(panel.frame(), CGRect(0, 56, 320, 54));  // follows the content
  EXPECT_EQ(header.frame().minY(), -50);
  scroll.setContentOffset({0, 106});
  run(0.1);
  // A centre at 27 means that the 54-point panel touches the top edge. Docking is animated, so the
  // presentation is what counts.
  EXPECT_EQ(panel.presentationCenter().y, 27);  // docked within 0.1 s
  EXPECT_EQ(header.frame().minY(), -106);
  scroll.setContentOffset({0, 300});
  run(0.1);
  EXPECT_EQ(panel.presentationCenter().y, 27);
  // The header does not dock; it goes on with the content and is entirely out of view by now.
  EXPECT_EQ(header.frame(), CGRect(0, -300, 320, 160));
  scroll.setContentOffset({0, 20});
  // 106 - 20 = 86, checked at once: undocking needs no running time.
  EXPECT_EQ(panel.frame().minY(), 86);  // back with the content

  // Nothing moves when the column scrolls in landscape.
  about->dismissSelf();
  run(1);
  auto wide = open({480, 320});
  const CGRect before = wide->viewBtns()->frame(), headerBefore = wide->viewHeaderBg()->frame();
  wide->scContainer()->setContentOffset({0, 200});
  run(0.2);
  EXPECT_EQ(wide->viewBtns()->frame(), before);
  EXPECT_EQ(wide->viewHeaderBg()->frame(), headerBefore);
}

TEST_F(AboutScreenTest, TheScreenIsCurrentUntilItsDismissalCompletes) {
  EXPECT_EQ(KOVAboutViewController2::currentKOVAboutViewController(), nullptr);
  auto about = open({320, 480});
  EXPECT_EQ(KOVAboutViewController2::currentKOVAboutViewController(), about.get());
  EXPECT_EQ(social().presenter(), about.get());  // sheets go over it
  int closed = 0;
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [&](const plat::Notification&) { ++closed; }, KOVAboutViewController2::kAboutViewClosed);
  about->btnClose()->sendActionsForControlEvents(plat::kControlEventTouchUpInside);
  // Removed directly after the tap, so the count of one shows that the closing notice is posted
  // during the tap and not when the dismissal ends.
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(KOVAboutViewController2::currentKOVAboutViewController(), about.get());  // still going
  run(1);
  EXPECT_EQ(KOVAboutViewController2::currentKOVAboutViewController(), nullptr);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  // With the screen gone, social sheets go over the window's root again.
  EXPECT_EQ(social().presenter(), root_.get());
}

// Each layout with two square cards and one wide card.
TEST_F(AboutScreenTest, ThePhoneInPortraitMatchesItsReferencePicture) {
  matchesReference("about-screen-phone.png", open({320, 480}));
}

TEST_F(AboutScreenTest, TheTallPhoneInLandscapeMatchesItsReferencePicture) {
  // The window has the turned size, while the screen is always given in its portrait points.
  matchesReference("about-screen-landscape.png", open({568, 320}, Idiom::Phone, {320, 568}));
}

TEST_F(AboutScreenTest, TheTabletSheetMatchesItsReferencePicture) {
  matchesReference("about-screen-tablet.png", open({768, 1024}, Idiom::Pad, {768, 1024}));
}

}  // namespace
