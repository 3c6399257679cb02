// The first-generation about screen: loading, the layout of either shape,
// what each action leads to, its page view, and its picture.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"
#include "foundation/UserDefaults.h"
#include "services/DUDIzi.h"
#include "services/about/KOVADExchangerTabelView.h"
#include "services/about/KOVAboutViewController.h"
#include "services/social/KOVWebViewController.h"
#include "support/ReferencePicture.h"
#include "support/SocialFixture.h"
#include "sys/Device.h"
#include "testsupport/ScopedPaths.h"
#include "testsupport/TempDir.h"
#include "ui/Alert.h"
#include "ui/MailComposeViewController.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"
#include "ui/UINavigationController.h"
#include "ui/UIScreen.h"
#include "ui/ViewRenderer.h"
#include "web/WebView.h"

namespace {

using servicestest::SocialFixture;

// Puts the hub's texts and the URL opener into a known state for each test and restores them
// afterwards. Both are shared by the whole process, so a value left behind would reach tests in
// other files too.
class FirstAboutScreen : public SocialFixture {
 protected:
  void SetUp() override {
    SocialFixture::SetUp();
    DUDIzi& hub = DUDIzi::sharedDUDIzi();
    // TearDown restores these by index: name, version, recipients, friend title, friend body. The
    // two lists have to keep the same order.
    saved_ = {hub.APPName(), hub.Version(), hub.FeedbackRecipients(), hub.TellFriendTitle(), hub.TellFriendBody()};
    hub.setAPPName(std::string("Zelvo"));
    hub.setVersion(std::string("2.4.2"));
    hub.setFeedbackRecipients(std::string("feedback@zelvo.invalid"));
    hub.setTellFriendTitle(std::string("Try Zelvo"));
    hub.setTellFriendBody(std::string("A tuner I like."));
    // The first function answers whether a URL can be opened, the second opens it. Only the exact
    // text "mailto:" depends on mail_; with mail_ false the device looks as if it had no mail
    // account while other URLs still open.
    plat::URLOpener::shared().setBackend({[this](const std::string& url) { return mail_ || url != "mailto:"; },
                                          [this](const std::string& url) {
                                            opened_.push_back(url);
                                            return true;
                                          }});
  }
  void TearDown() override {
    // Runs before the base fixture tears down, because root_, which presents the screen, comes
    // from there. screen_ is null in a test that never opened it or has released it.
    if (screen_) screen_->dismissViewController(false);
    SocialFixture::TearDown();
    // The scripted functions capture this fixture, so they have to go before it does.
    plat::URLOpener::shared().setBackend({});
    DUDIzi& hub = DUDIzi::sharedDUDIzi();
    hub.setAPPName(saved_[0]);
    hub.setVersion(saved_[1]);
    hub.setFeedbackRecipients(saved_[2]);
    hub.setTellFriendTitle(saved_[3]);
    hub.setTellFriendBody(saved_[4]);
    // A test may have written to the shared defaults. Members are destroyed only after TearDown,
    // so the temporary home is still in place here.
    plat::UserDefaults::resetStandardUserDefaults();
  }
  // Makes the screen and shows it over the root controller.
  void open() {
    screen_ = KOVAboutViewController::kovAboutViewController();
    root_->presentViewController(screen_, false);
  }
  // Picks the calls that log a visit out of everything the analytics recorded, in the order they
  // were made. Each entry is the call joined to the name, as in "beginLogPageView:AboutPage";
  // button events are left out.
  std::vector<std::string> pageCalls() const {
    std::vector<std::string> out;
    for (const auto& c : analytics_.calls()) {
      if (c.client == "Orivo" && (c.name == KOVAboutViewController::kPageName ||
                                  c.name == KOVAboutViewController::kReadEvent)) {
        out.push_back(c.call + c.name);
      }
    }
    return out;
  }

  testsupport::TempDir home_;
  // Declared after home_ because it is built from that path, and so it is also undone before the
  // directory object goes.
  testsupport::ScopedHome scopedHome_{home_.path()};
  std::shared_ptr<KOVAboutViewController> screen_;
  // Read at each question to the opener, so a test can switch mail off halfway through.
  bool mail_ = true;
  std::vector<std::string> opened_;
  std::vector<DUDIzi::Text> saved_;
};

TEST_F(FirstAboutScreen, LoadsWithTheHubsNameAndNoShareButtons) {
  // Stored before open(), so the event button finds its title when the screen loads.
  plat::UserDefaults::standardUserDefaults().setObject(plat::Value::Dictionary{{"dudiziEvBtnTitle", "Summer Jam"}},
                                                      "online_params");
  open();
  EXPECT_EQ(KOVAboutViewController::currentKOVAboutViewController(), screen_.get());
  EXPECT_EQ(screen_->lblAppName()->text(), "Zelvo");
  EXPECT_EQ(screen_->lblAppNameH()->text(), "Zelvo");
  for (plat::UIImageView* icon : {screen_->imgIcon(), screen_->imgIconH()}) {
    EXPECT_TRUE(icon->image());
    EXPECT_EQ(icon->layer().cornerRadius(), 10);
  }
  EXPECT_EQ(screen_->btnEvent()->titleForState(plat::kControlStateNormal), "Summer Jam");
  // Gives work queued on the main loop time to run before the alphas are read.
  plat::RunLoop::main().runFor(0.1);
  for (plat::UIButton* b : {screen_->btnTweetMe(), screen_->btnPlazaMe(), screen_->btnWeiboMe(),
                            screen_->btnTweetMeH(), screen_->btnPlazaMeH(), screen_->btnWeiboMeH()}) {
    EXPECT_EQ(b->alpha(), 0) << "no share sheets here";
  }
  // 30 is 2 + 4 + 8 + 16, the bits of the four interface orientations in UIKit's mask.
  EXPECT_EQ(screen_->supportedInterfaceOrientations(), 30u);
  EXPECT_TRUE(screen_->nvTopBar()->isHidden());
}

TEST_F(FirstAboutScreen, TheTableFitsThePhoneInEitherShape) {
  struct Case {
    double height;  // of the phone's screen in points, at two pixels a point
    plat::CGRect portrait;
    double landscapeX;
  };
  // The table is 512 points wide and centred on a 320 point screen, which gives x = (320 - 512) /
  // 2 = -96. The taller phone changes only its height in portrait, 420 instead of 312. In
  // landscape the left edge is 480 - 420 = 60 or 568 - 460 = 108.
  const Case cases[] = {{480, {-96, 158, 512, 312}, 480 - 420}, {568, {-96, 158, 512, 420}, 568 - 460}};
  for (const Case& c : cases) {
    plat::UIScreen::mainScreen().configure({320, c.height}, 2.0);
    open();
    EXPECT_EQ(screen_->viewTable()->frame(), c.portrait) << c.height;

    // The rotation is played by hand in the order UIKit uses: the announcement, the new size with
    // the sides swapped, then the notice, whose argument is the orientation being left. Running
    // the loop for the announced 0.3 seconds lets the fades end before alphas and frames are read.
    screen_->willRotateToInterfaceOrientation(plat::InterfaceOrientation::LandscapeLeft, 0.3);
    screen_->view()->setFrame({0, 0, c.height, 320});
    screen_->didRotateFromInterfaceOrientation(plat::InterfaceOrientation::Portrait);
    plat::RunLoop::main().runFor(0.3);
    screen_->view()->layoutIfNeeded();
    EXPECT_EQ(screen_->viewTable()->frame(), (plat::CGRect{c.landscapeX, 0, 512, 320})) << c.height;
    EXPECT_EQ(screen_->viewHead()->alpha(), 0);
    EXPECT_EQ(screen_->viewHeadH()->alpha(), 1);
    EXPECT_EQ(screen_->viewTable()->alpha(), 1);
    EXPECT_EQ(screen_->viewBottom()->frame().maxY(), 320);
    // The root controller must be free again before the next pass presents a new screen.
    screen_->dismissViewController(false);
  }
  // The main screen is shared, so the size set by the last case would otherwise stay for the tests
  // that follow.
  plat::UIScreen::mainScreen().configure({320, 480}, 2.0);
}

TEST_F(FirstAboutScreen, MailActionsFillTheFormAndEveryEndCountsAsSent) {
  open();
  screen_->doFeedback();
  // A borrowed pointer: finish() dismisses the form, so it is fetched afresh for the second mail.
  auto* form = dynamic_cast<plat::MailComposeViewController*>(screen_->presentedViewController());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->subject(), "Zelvo 2.4.2 feedback");
  EXPECT_EQ(form->messageBody(), "|" + plat::machineIdentifier() + "|" + plat::systemVersion() + "|");
  EXPECT_FALSE(form->isBodyHTML());
  EXPECT_EQ(form->toRecipients(), std::vector<std::string>{"feedback@zelvo.invalid"});
  form->finish(plat::MailComposeResult::Cancelled);
  EXPECT_EQ(screen_->presentedViewController(), nullptr);

  screen_->tellfriend();
  form = dynamic_cast<plat::MailComposeViewController*>(screen_->presentedViewController());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->subject(), "Try Zelvo");
  EXPECT_EQ(form->messageBody(), "A tuner I like.");
  EXPECT_TRUE(form->toRecipients().empty());
  form->finish(plat::MailComposeResult::Failed);
  // One form was cancelled and the other failed, yet each logs Feedback_Send. The friend mail has
  // its own click event but shares this one for its end.
  EXPECT_EQ(events(), (std::vector<std::string>{"Feedback_Click", "Feedback_Send", "TellFriend_Click", "Feedback_Send"}));

  // Without mail the help centre and the home page open instead.
  mail_ = false;
  screen_->doFeedback();
  screen_->tellfriend();
  EXPECT_EQ(screen_->presentedViewController(), nullptr);
  EXPECT_EQ(opened_, (std::vector<std::string>{KOVAboutViewController::helpCentreURL(),
                                               KOVAboutViewController::homePageURL()}));
  EXPECT_EQ(events().back(), "TellFriend_Click_Jump");
}

TEST_F(FirstAboutScreen, SharingChoicesActAsTheirButtons) {
  open();
  struct Case {
    int index;
    std::vector<std::string> events;
    std::vector<std::string> alerts;
  };
  // The index is the button's place in the sheet, where 0 is email. No accounts are set up, so
  // choices 1 to 3 log their click and end in an alert; 4 is Cancel and leaves no trace.
  const Case cases[] = {{1, {"TweetMe_Click"}, {"No Twitter Accounts"}},
                        {2, {"PlazaMe_Click"}, {"No Plaza Accounts"}},
                        {3, {"WeiboMe_Click"}, {"No Weibo Accounts"}},
                        {4, {}, {}}};
  for (const Case& c : cases) {
    analytics_.clear();
    screen_->socialMe();
    // Stops the test when the sheet is missing, since back() on an empty list is undefined.
    ASSERT_EQ(alertTitles(), std::vector<std::string>{"Share with friends"});
    const auto& sheet = plat::AlertPresenter::current().visibleAlerts().back();
    EXPECT_EQ(sheet->style(), plat::Alert::Style::ActionSheet);
    EXPECT_EQ(sheet->buttonTitles(), (std::vector<std::string>{"Share by Email", "Share by Twitter", "Share by Plaza",
                                                               "Share by Sina Weibo", "Cancel"}));
    plat::AlertPresenter::current().pressButton(c.index);
    EXPECT_EQ(events(), c.events) << c.index;
    EXPECT_EQ(alertTitles(), c.alerts) << c.index;
    if (!c.alerts.empty()) {
      EXPECT_EQ(plat::AlertPresenter::current().visibleAlerts().back()->buttonTitles(),
                std::vector<std::string>{"OK"});
    }
    // The next pass expects the sheet to be the only alert showing.
    closeAlerts();
  }
  // The tweet button itself does the same as choice 1.
  analytics_.clear();
  screen_->tweetMe();
  EXPECT_EQ(events(), std::vector<std::string>{"TweetMe_Click"});
  EXPECT_EQ(alertTitles(), std::vector<std::string>{"No Twitter Accounts"});
  closeAlerts();
  // Choice 0 is telling a friend.
  screen_->actionSheet(0);
  EXPECT_NE(dynamic_cast<plat::MailComposeViewController*>(screen_->presentedViewController()), nullptr);
}

TEST_F(FirstAboutScreen, RatingAsksFirstAndOnlyRateOpensTheStore) {
  open();
  screen_->doRateme();
  ASSERT_EQ(alertTitles(), std::vector<std::string>{"Rate Zelvo"});
  const auto& alert = plat::AlertPresenter::current().visibleAlerts().back();
  EXPECT_EQ(alert->message(), "We really appreciate you taking the time to rate or review for Zelvo. Thank you!!!");
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Cancel", "Rate/Review"}));
  plat::AlertPresenter::current().pressButton(0);
  // Checked before the second round, so the single URL counted below can only come from pressing
  // Rate/Review.
  EXPECT_TRUE(opened_.empty());
  screen_->doRateme();
  plat::AlertPresenter::current().pressButton(1);
  EXPECT_EQ(opened_.size(), 1u);
  // Both answers log the same pair of events; what tells them apart is whether a URL was opened.
  EXPECT_EQ(events(), (std::vector<std::string>{"RateMe_Click", "RateMe_AgreeJump", "RateMe_Click",
                                                "RateMe_AgreeJump"}));
}

TEST_F(FirstAboutScreen, PagesOpenOverTheScreenAndItsVisitIsLogged) {
  // The event page is found in the caches under the home directory, which is the temporary one
  // here, so the file has to exist before showEvent().
  testsupport::writeFile(home_ / "Library/Caches/config/event.html", "<html><title>Event</title></html>");
  open();
  screen_->showEvent();
  auto* page = dynamic_cast<KOVWebViewController*>(screen_->presentedViewController());
  ASSERT_NE(page, nullptr);
  // The page loads through the run loop, so its title is not there at once.
  plat::RunLoop::main().runFor(0.2);
  EXPECT_EQ(page->webView()->page().title, "Event");
  screen_->dismissViewController(false);

  screen_->doSubs();
  EXPECT_NE(dynamic_cast<KOVWebViewController*>(screen_->presentedViewController()), nullptr);
  screen_->dismissViewController(false);

  std::weak_ptr<KOVAboutViewController> weak = screen_;
  screen_->closeAboutView();
  // Gives up the test's own reference, so that the weak pointer shows who else holds the screen.
  // It also leaves TearDown nothing to dismiss.
  screen_.reset();
  EXPECT_FALSE(weak.expired()) << "current until the dismissal completes";
  plat::RunLoop::main().runFor(0.5);
  EXPECT_EQ(KOVAboutViewController::currentKOVAboutViewController(), nullptr);
  EXPECT_TRUE(weak.expired());
  // Each appearance (the first, and after each page) is one visit.
  const std::vector<std::string> visit{"beginLogPageView:AboutPage", "beginEvent:AboutPage_Read",
                                       "endLogPageView:AboutPage", "endEvent:AboutPage_Read"};
  std::vector<std::string> visits;
  // Covering the screen with a page ends a visit and uncovering it begins another: three visits of
  // four calls, twelve entries in all.
  for (int i = 0; i < 3; ++i) visits.insert(visits.end(), visit.begin(), visit.end());
  EXPECT_EQ(pageCalls(), visits);
}

TEST_F(FirstAboutScreen, MatchesItsReferencePicture) {
  open();
  // Lets queued work settle, so that the picture does not catch the screen halfway through a
  // change.
  plat::RunLoop::main().runFor(0.3);
  EXPECT_REFERENCE_PICTURE(plat::renderView(*window_, 2.0), "about-first-generation.png");
}

}  // namespace
