// The library's web page, the feedback form and the account picker, in a
// window of their own, talking only to servers started here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Home.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "services/DUDIzi.h"
#include "services/social/KOVFeedbackViewController.h"
#include "services/social/KOVSocialAccountsView.h"
#include "services/social/KOVWebViewController.h"
#include "services/ui/HDProgressHUD.h"
#include "support/Alerts.h"
#include "support/HelpDesk.h"
#include "support/ReferencePicture.h"
#include "sys/HostTime.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/TempDir.h"
#include "ui/Alert.h"
#include "ui/Keyboard.h"
#include "ui/UIActivityIndicatorView.h"
#include "ui/UIScreen.h"
#include "ui/UIScrollView.h"
#include "ui/UIApplication.h"
#include "ui/UIButton.h"
#include "ui/UILabel.h"
#include "ui/UITextField.h"
#include "ui/UITextView.h"
#include "ui/UIToolbar.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace {

using testsupport::runMainLoopUntil;

using servicestest::alerts;

// Every fixture test gets a temporary home, a help desk of its own and a 320 by 480 window whose
// root controller presents the page under test. Members are destroyed in reverse order, so the
// root and window go first, then the desk, and the home directory last.
class SocialPages : public ::testing::Test {
 protected:
  // Real time is needed because the tests wait on sockets, animations and timed delays. The home
  // directory is switched before the defaults are reset, and TearDown resets them again before
  // giving the home back, so both resets happen while home_ is in force.
  void SetUp() override {
    plat::Clock::useRealTime();
    plat::setHomeDirectory(home_.path());
    plat::UserDefaults::resetStandardUserDefaults();
    // Name and version go into the form's subject line: "Zelvo" and "2.1" give "Zelvo 2.1
    // feedback".
    DUDIzi::sharedDUDIzi().setAPPName("Zelvo");
    DUDIzi::sharedDUDIzi().setVersion("2.1");
    window_->setRootViewController(root_);
    window_->makeKeyWindow();
    // The application object is shared by all tests, and the web page tests read its network
    // activity flag, so it is reset both here and in TearDown.
    plat::UIApplication::sharedApplication().reset();
  }
  // Order matters: alerts are cancelled newest first until the list is empty, then the presented
  // page goes without animation, then the focus is given up. The loop for alerts ends because a
  // cancelled alert leaves the visible list.
  void TearDown() override {
    while (!alerts().visibleAlerts().empty()) alerts().visibleAlerts().back()->cancel();
    if (root_->presentedViewController()) root_->dismissViewController(false);
    if (plat::UITextField* focused = plat::UITextField::focused()) focused->resignFirstResponder();
    // Work left over from the dismissal gets a turn on the main loop here, while the window and
    // the temporary home still exist.
    plat::RunLoop::main().runFor(1);
    plat::UserDefaults::resetStandardUserDefaults();
    plat::setHomeDirectory({});
    plat::UIApplication::sharedApplication().reset();
  }
  // The answer can be changed between two sends in one test, as when a 500 is followed by a 201
  // for the same form.
  void answer(int status, std::string body, std::string type = "application/json") {
    desk_.answer(status, std::move(body), std::move(type));
  }
  std::vector<testsupport::RecordedRequest> tickets() { return desk_.tickets(); }
  // Tags are set before the form is presented, and the presentation is not animated, so callers
  // can read the form's labels and press its buttons as soon as this returns. A test that wants a
  // draft in place must store it in the user defaults before calling.
  std::shared_ptr<KOVFeedbackViewController> openForm(std::optional<std::string> tags = std::nullopt) {
    auto form = KOVFeedbackViewController::viewController();
    form->setAdditionalTags(std::move(tags));
    root_->presentViewController(form, false);
    return form;
  }
  // Types into whatever has the keyboard's focus, as keys would.
  static void typeInto(plat::UITextField& field, const std::string& text) {
    // Keyboard::type takes no target, so the focus has to move first. It stays there afterwards,
    // which lets a test go on with plain Keyboard calls for the same field.
    field.becomeFirstResponder();
    plat::Keyboard::type(text);
  }
  static void typeInto(plat::UITextView& view, const std::string& text) {
    view.becomeFirstResponder();
    plat::Keyboard::type(text);
  }

  testsupport::TempDir home_;
  servicestest::HelpDesk desk_;
  // The size counts: the reference pictures are rendered from this window at a scale of 1, and the
  // picker is laid over exactly this area.
  std::shared_ptr<plat::UIWindow> window_ = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  std::shared_ptr<plat::UIViewController> root_ = std::make_shared<plat::UIViewController>();
};

// Checks two static helpers that need no window, hence the plain TEST without the fixture.
TEST(FeedbackForm, TheEmailPatternMatchesTheWholeAddress) {
  struct Case {
    const char* text;
    bool right;
  };
  // The last part of the domain has a length limit: "c" is too short and "museum" too long, while
  // "uk", "org" and "info" pass. Something must stand before the last dot, so "me@.org" fails, yet
  // a dot will do, so "me@..org" passes. The spaces before and after an address show that a match
  // somewhere inside the text is not enough.
  const Case cases[] = {
      {"me@example.org", true},
      {"A.b_c%d+e-f@x-y.Z9.info", true},
      {"me@example.c", false},
      {"me@example.museum", false},
      {"me@example.co.uk", true},
      {"me@@example.org", false},
      {" me@example.org", false},
      {"me@example.org ", false},
      {"me@exa_mple.org", false},
      {"@example.org", false},
      {"me@.org", false},
      {"me@..org", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(KOVFeedbackViewController::validateEmail(c.text), c.right) << c.text;
  // The shape is right but the local part has 100000 letters. The check has to come back with
  // false, neither throwing nor running out of stack on such a paste.
  EXPECT_FALSE(KOVFeedbackViewController::validateEmail(std::string(100000, 'a') + "@example.org"));
  // Without extra tags "ios" takes their place; with them "ios" is not added. The kind of ticket
  // comes last, after a space.
  EXPECT_EQ(KOVFeedbackViewController::ticketTags(std::nullopt, "problem"), "ios problem");
  // Characters such as "+" and "&" pass through ticketTags as they are; nothing is escaped at this
  // step.
  EXPECT_EQ(KOVFeedbackViewController::ticketTags("zelvo+ tuner&", "problem"), "zelvo+ tuner& problem");
}

// Goes through one visit from an empty form to a full draft, leaves with the back button and opens
// the form again to see what was kept.
TEST_F(SocialPages, TheFormChecksAsTypedAndKeepsTheDraftBetweenVisits) {
  auto form = openForm();
  EXPECT_EQ(form->lblSubject()->text(), "Zelvo 2.1 feedback");
  EXPECT_EQ(form->tagSelected(), KOVFeedbackViewController::kTagSuggestion);
  // With the defaults just reset there is neither address nor description, so sending is off and
  // the e-mail label is red.
  EXPECT_FALSE(form->btnSend()->isEnabled());
  EXPECT_EQ(form->labelEmail()->textColor(), plat::Color::rgb255(230, 30, 30));

  // Capitals are accepted, and the address is stored exactly as typed, not lowered.
  typeInto(*form->lblEmal(), "Me.Too@Example.ORG");
  EXPECT_NE(form->labelEmail()->textColor(), plat::Color::rgb255(230, 30, 30));
  // The address is already in the defaults while the field still has the focus, so keeping it does
  // not depend on leaving the field or the form.
  EXPECT_EQ(plat::UserDefaults::standardUserDefaults().stringForKey(KOVFeedbackViewController::kPZEmailKey),
            "Me.Too@Example.ORG");
  EXPECT_FALSE(form->btnSend()->isEnabled()) << "no description yet";
  typeInto(*form->lblDescription(), "The needle");
  // Return in the description adds a line break and keeps the focus; the next word typed lands on
  // the second line of the same text.
  plat::Keyboard::pressReturn();
  plat::Keyboard::type("shakes");
  EXPECT_EQ(form->lblDescription()->text(), "The needle\nshakes");
  // Sending needs both halves: the valid address alone left the button off, and the description
  // now turns it on.
  EXPECT_TRUE(form->btnSend()->isEnabled());
  form->tagPressed(*form->btnTagProblem());
  EXPECT_EQ(form->tagSelected(), KOVFeedbackViewController::kTagProblem);
  // Choosing one kind of ticket dims the button of the other to 0.3.
  EXPECT_DOUBLE_EQ(form->btnTagSuggestion()->alpha(), 0.3);

  form->btnBack();
  // The dismissal takes time on the main loop, so the next form is opened only after the root has
  // let go of this one.
  ASSERT_TRUE(runMainLoopUntil([&] { return root_->presentedViewController() == nullptr; }, 20));
  auto again = openForm();
  EXPECT_EQ(again->lblDescription()->text(), "The needle\nshakes");
  EXPECT_EQ(again->lblEmal()->text(), "Me.Too@Example.ORG");
}

// Keys typed into a long description cost the page one measure a frame, not
// one a key: nothing is laid out as they come, and the frame brings two
// layouts up to date (the height, word-wrapped, and the caret, character-
// wrapped), leaving the description's height and the scroll as the last key
// asks for.
TEST_F(SocialPages, KeysIntoALongDescriptionAreMeasuredOnceAFrame) {
  auto form = openForm();
  plat::UITextView& description = *form->lblDescription();
  // Eleven characters are added at a time, so the loop stops at 9091 rounds and 100001 characters;
  // the resize cuts the last one to make exactly 100000. The text has no spaces, only hyphens.
  std::string paste;
  while (paste.size() < 100000) paste += "1234567890-";
  paste.resize(100000);
  typeInto(description, paste);
  // This frame settles the layouts the paste itself called for, so that the count taken next
  // starts from a page that is up to date.
  plat::renderView(*window_, 1.0);
  const uint64_t layouts = description.layoutsMade();
  // Ten letters and a return make eleven edits, sent one by one as separate keys. The count must
  // not move until a frame is rendered.
  for (char c : std::string("abcdefghij")) plat::Keyboard::type(std::string(1, c));
  plat::Keyboard::pressReturn();
  EXPECT_EQ(description.layoutsMade(), layouts) << "measured as the keys came";
  plat::renderView(*window_, 1.0);
  // Two layouts for all eleven edits together; measuring at each key would have made the number
  // grow with the typing.
  EXPECT_EQ(description.layoutsMade(), layouts + 2);

  const double screen = plat::UIScreen::mainScreen().bounds().height();
  const double top = description.frame().minY();
  // The width is the description's own, so this asks for the same measure the frame has just made
  // and should be answered from it. The last check of the test holds it to that.
  const double content = description.sizeThatFits({description.bounds().width(), 0}).height;
  // A short text still fills the screen below the description's top; a long one grows past it.
  // Either way 20 is added to the height.
  EXPECT_EQ(description.bounds().height(), std::max(content, screen - top) + 20);
  EXPECT_EQ(form->svContents()->contentSize().height, std::max(content, screen - top) + top + 100);
  const double caret = form->getCursorPointY(description);
  const double keyboard = 216;  // a phone upright
  // The room for the caret is what is left of the screen below the description's top, less the
  // keyboard and a margin of 20. For instance, a screen of 480 with the top at 150 leaves 480 -
  // 150 - 216 - 20 = 94, so a caret at 1000 scrolls the page to 906.
  EXPECT_DOUBLE_EQ(form->svContents()->contentOffset().y, caret - (screen - top - keyboard - 20));
  EXPECT_EQ(description.layoutsMade(), layouts + 2) << "the page's measures are those the frame made";
}

// Sends the same draft twice from one form, first to a failing desk and then to a working one, and
// follows what happens to the stored text.
TEST_F(SocialPages, ASentTicketClearsTheDraftOnlyOnceTheHelpDeskHasIt) {
  // The draft is planted in the defaults before the form opens, which spares the typing; the form
  // picks it up when it is shown.
  plat::UserDefaults::standardUserDefaults().setString("a@b.cd", KOVFeedbackViewController::kPZEmailKey);
  plat::UserDefaults::standardUserDefaults().setString("It hums", KOVFeedbackViewController::kFContentKey);

  // A server error is no received ticket: the text stays.
  answer(500, "<html>Internal Server Error</html>", "text/html");
  auto form = openForm(std::string("zelvo tuner"));
  form->btnDone();
  // The progress display is up as soon as btnDone returns, before the main loop has run and any
  // reply could have come.
  EXPECT_TRUE(HDProgressHUD::HUDForView(*window_));
  ASSERT_TRUE(runMainLoopUntil([&] { return !alerts().visibleAlerts().empty(); }, 20));
  // The alert names the status code; the HTML the server sent is not shown to the user.
  EXPECT_EQ(alerts().visibleAlerts().back()->title(), "The help desk answered with status 500");
  EXPECT_EQ(alerts().visibleAlerts().back()->buttonTitles(),
            std::vector<std::string>{KOVFeedbackViewController::kOffline});
  EXPECT_EQ(plat::UserDefaults::standardUserDefaults().stringForKey(KOVFeedbackViewController::kFContentKey),
            "It hums");
  alerts().pressButton(0);
  EXPECT_EQ(root_->presentedViewController(), form.get()) << "the form stays open";
  ASSERT_EQ(tickets().size(), 1u);
  // Finding the text at position 0 makes this a test of how the body starts. The form's default
  // kind, "suggestion", follows the extra tags, and the tags keep their plain spaces while the
  // description is percent-encoded. After the user's "It hums" the form adds two line breaks, a
  // space and a bar: %0A%0A%20%7C.
  EXPECT_EQ(tickets()[0].body.rfind("set_tags=zelvo tuner suggestion&description=It%20hums%0A%0A%20%7C", 0), 0u);

  // The same form sends again with no reopening, so a failed attempt must leave it ready for
  // another.
  answer(201, "{}");
  form->btnDone();
  ASSERT_TRUE(runMainLoopUntil([&] { return !alerts().visibleAlerts().empty(); }, 20));
  EXPECT_EQ(alerts().visibleAlerts().back()->message(), KOVFeedbackViewController::kThanks);
  // The draft is already empty while the thanks are on screen, so clearing it does not wait for
  // the button.
  EXPECT_EQ(plat::UserDefaults::standardUserDefaults().stringForKey(KOVFeedbackViewController::kFContentKey), "");
  alerts().pressButton(0);
  // After a success the alert's button also closes the form, unlike after the failure above.
  ASSERT_TRUE(runMainLoopUntil([&] { return root_->presentedViewController() == nullptr; }, 20));
  EXPECT_TRUE(openForm()->lblDescription()->text().empty());
}

// Covers two ways for a ticket not to be delivered: no host is configured, and the user leaves
// while the answer is still awaited.
TEST_F(SocialPages, WithoutAHelpDeskTheFormSaysSoAndLeavingCancelsTheTicket) {
  desk_.unnamed();
  plat::UserDefaults::standardUserDefaults().setString("It hums", KOVFeedbackViewController::kFContentKey);
  auto form = openForm();
  form->btnDone();
  // No waiting here: the missing host is found while btnDone runs, before anything is sent.
  ASSERT_EQ(alerts().visibleAlerts().size(), 1u);
  EXPECT_EQ(alerts().visibleAlerts().back()->title(), "TKURL is not set in Info.plist file");
  // The title is the reason of the exception TickoraInbox throws from its constructor, so the form
  // is left without an inbox.
  EXPECT_EQ(form->inbox(), nullptr);
  ASSERT_TRUE(runMainLoopUntil([&] { return !HDProgressHUD::HUDForView(*window_); }, 20));
  EXPECT_EQ(plat::UserDefaults::standardUserDefaults().stringForKey(KOVFeedbackViewController::kFContentKey),
            "It hums");
  alerts().pressButton(0);

  desk_.named();
  // The delay keeps the answer back long enough for the form to be dismissed while the ticket is
  // under way.
  desk_.setDelay(0.3);
  form->btnDone();
  ASSERT_TRUE(form->inbox() && form->inbox()->isSubmitting());
  root_->dismissViewController(false);
  // The test's own pointer keeps the form alive, so it is the dismissal, not the form's
  // destruction, that stops the submission.
  EXPECT_FALSE(form->inbox()->isSubmitting());
  // Waiting 0.5 outlasts the 0.3 delay: an answer still being listened for would have raised its
  // alert by now.
  plat::RunLoop::main().runFor(0.5);
  EXPECT_TRUE(alerts().visibleAlerts().empty());
}

// Records what the spinner and the activity flag showed as an alert came.
struct Watching : plat::AlertPresenter {
  std::function<void()> onPresent;
  // The callback runs before the alert is handed to the base class, so it sees the page as it was
  // at that moment. The base call is still needed, since visibleAlerts and pressButton work on
  // what it records.
  void present(const std::shared_ptr<plat::Alert>& alert) override {
    if (onPresent) onPresent();
    plat::AlertPresenter::present(alert);
  }
};

// Takes one page through a first load, a second, a step back, a local file and a failure, checking
// the buttons, the spinner and the activity flag on the way.
TEST_F(SocialPages, TheWebPageFollowsItsLoadsAndSaysWhenOneFails) {
  testsupport::LoopbackServer site;
  site.serve("/one", testsupport::Body("<title>One</title><p>first</p>", "text/html"));
  site.serve("/two", testsupport::Body("<title>Two</title><p>second</p>", "text/html"));
  auto page = KOVWebViewController::viewController();
  page->loadURL(site.url("/one"));  // before its view exists: nothing
  root_->presentViewController(page, false);
  // The spinner turns from the moment the page is shown, although no load has been accepted yet.
  EXPECT_TRUE(page->indicator()->isAnimating());
  EXPECT_FALSE(page->btnBackward()->isEnabled());
  page->loadURL(site.url("/one"));
  // The flag goes up inside loadURL, without a turn of the main loop.
  EXPECT_TRUE(plat::UIApplication::sharedApplication().isNetworkActivityIndicatorVisible());
  ASSERT_TRUE(runMainLoopUntil([&] { return !page->indicator()->isAnimating(); }, 20));
  EXPECT_FALSE(plat::UIApplication::sharedApplication().isNetworkActivityIndicatorVisible());
  page->loadURL(site.url("/two"));
  ASSERT_TRUE(runMainLoopUntil([&] { return page->webView()->page().title == "Two"; }, 20));
  EXPECT_TRUE(page->btnBackward()->isEnabled());
  // The newest page of the history has nothing after it; after the step back to the first page the
  // two buttons swap their states.
  EXPECT_FALSE(page->btnForward()->isEnabled());
  page->backward();
  ASSERT_TRUE(runMainLoopUntil([&] { return page->webView()->page().title == "One"; }, 20));
  EXPECT_FALSE(page->btnBackward()->isEnabled());
  EXPECT_TRUE(page->btnForward()->isEnabled());
  // One hit comes from the load after the page was shown and one from going back, which fetches
  // again. The call made before the view existed must not add a third.
  EXPECT_EQ(site.hits("/one"), 2);

  // The delivered event page, from the temporary home.
  const std::string event = home_.path() + "/event.html";
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before the page loads it.
  std::ofstream(event) << "<title>This week</title><p>Tune together.</p>";
  page->loadURL("file://" + event);
  ASSERT_TRUE(runMainLoopUntil([&] { return page->webView()->page().title == "This week"; }, 20));

  // A refused connection: spinner and flag are off before the alert shows.
  Watching watching;
  // Both start as true so that the checks below fail if the callback never runs.
  bool spinnerAtAlert = true, flagAtAlert = true;
  watching.onPresent = [&] {
    spinnerAtAlert = page->indicator()->isAnimating();
    flagAtAlert = plat::UIApplication::sharedApplication().isNetworkActivityIndicatorVisible();
  };
  // The presenter is held by plain pointer and watching is a local, so installing nullptr further
  // down has to come before the end of the test.
  plat::AlertPresenter::install(&watching);
  page->loadURL("http://127.0.0.1:9/closed");
  ASSERT_TRUE(runMainLoopUntil([&] { return !watching.visibleAlerts().empty(); }, 20));
  EXPECT_FALSE(spinnerAtAlert);
  EXPECT_FALSE(flagAtAlert);
  EXPECT_EQ(watching.visibleAlerts().back()->title(), "Network Error");
  EXPECT_EQ(watching.visibleAlerts().back()->message(),
            "Connection error.\n Please check your internet connection, and try it again.");
  watching.pressButton(0);
  plat::AlertPresenter::install(nullptr);
  // A failed load leaves the last good page in place; the title would otherwise have changed or
  // gone.
  EXPECT_EQ(page->webView()->page().title, "This week") << "the page stays";
  page->cancel();
  ASSERT_TRUE(runMainLoopUntil([&] { return root_->presentedViewController() == nullptr; }, 20));
}

// Leaving a load midway (back, or reload) is the user's own doing: the page
// that was asked for next shows, and no "Network Error" comes up.
TEST_F(SocialPages, TheWebPageSaysNothingOfALoadLeftMidwayByBackOrReload) {
  testsupport::LoopbackServer site;
  site.serve("/one", testsupport::Body("<title>One</title><p>first</p>", "text/html"));
  site.serve("/two", testsupport::Body("<title>Two</title><p>second</p>", "text/html"));
  testsupport::Body slow("<title>Slow</title><p>never whole</p>", "text/html");
  // The reply stops after 10 bytes, in the middle of the title tag's text, and stays unfinished
  // until the server releases it. That gives the test a load that is surely still running when a
  // button is pressed.
  slow.holdAfter = 10;
  site.serve("/slow", slow);
  auto page = KOVWebViewController::viewController();
  root_->presentViewController(page, false);
  // Two finished loads build the history: One, then Two as the current page, so that back has
  // somewhere to go.
  for (const char* path : {"/one", "/two"}) {
    page->loadURL(site.url(path));
    ASSERT_TRUE(runMainLoopUntil([&] { return !page->indicator()->isAnimating(); }, 20));
  }
  struct Case {
    const char* what;
    void (KOVWebViewController::*press)();
    const char* shows;
  };
  // The order of the cases matters. Reload leaves Two as the current page, and back then steps
  // from Two to One; the other way round, reload would find One. In both cases the slow page never
  // became part of the history.
  const Case cases[] = {
      {"reload", &KOVWebViewController::refresh, "Two"},
      {"back", &KOVWebViewController::backward, "One"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The server's count carries over from one case to the next, so the second case waits for hit
    // 2, not for the hit the first one left behind.
    const int asked = site.hits("/slow");
    page->loadURL(site.url("/slow"));
    // The request has reached the server before the button is pressed, so the load is really left
    // midway and not before it began.
    ASSERT_TRUE(runMainLoopUntil([&] { return site.hits("/slow") > asked; }, 20));
    ((*page).*c.press)();
    ASSERT_TRUE(runMainLoopUntil([&] { return !page->indicator()->isAnimating(); }, 20));
    EXPECT_EQ(page->webView()->page().title, c.shows);
    EXPECT_TRUE(alerts().visibleAlerts().empty());
    EXPECT_FALSE(plat::UIApplication::sharedApplication().isNetworkActivityIndicatorVisible());
  }
  // Lets the held replies go before the server is destroyed at the end of the test.
  site.release();
  page->cancel();
  ASSERT_TRUE(runMainLoopUntil([&] { return root_->presentedViewController() == nullptr; }, 20));
}

// The picker is driven by notifications both ways: one brings the accounts and shows it, another
// announces the choice.
TEST_F(SocialPages, ThePickerAnnouncesOnlyAChosenAccount) {
  auto picker = KOVSocialAccountsView::create({0, 0, 320, 480});
  window_->addSubview(picker);
  std::vector<plat::Value> chosen;
  // The observer writes to a local vector through a reference, so it is removed under the same
  // key, this, before the test returns.
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [&](const plat::Notification& n) { chosen.push_back(n.userInfo["account"]); },
      KOVSocialAccountsView::kAccountSel);
  auto offer = [](std::vector<KOVSocialAccount> accounts) {
    plat::Value::Array list;
    for (const auto& a : accounts) list.push_back(a.toValue());
    plat::NotificationCenter::defaultCenter().post(KOVSocialAccountsView::kUpdateAccount, nullptr,
                                                   plat::Value(plat::Value::Dictionary{{"accounts", list}}));
  };
  const KOVSocialAccount first{"com.blog.micro", "@zelvo_fan"}, second{"com.blog.weibo", "zelvo-weibo"};
  // Read before the first show: this is the resting place the picker slides to, and the one it
  // must be back at once hidden.
  const double shownY = picker->viewSPicker().center().y;
  offer({first, second});
  EXPECT_FALSE(picker->isHidden());
  // The slide starts kSlide below the resting place. The tolerance of 5 allows for the little the
  // animation may have moved already.
  EXPECT_NEAR(picker->viewSPicker().presentationCenter().y, shownY + KOVSocialAccountsView::kSlide, 5);
  plat::RunLoop::main().runFor(0.3);
  EXPECT_DOUBLE_EQ(picker->viewSPicker().center().y, shownY);
  picker->closeSelf();
  ASSERT_TRUE(runMainLoopUntil([&] { return picker->isHidden(); }, 20));
  // Closing hides the picker without announcing an account, although two were on offer.
  EXPECT_TRUE(chosen.empty());
  EXPECT_DOUBLE_EQ(picker->viewSPicker().center().y, shownY) << "back at its place for the next show";

  offer({first, second});
  // Nothing was picked by hand, so the first account of the list counts as the chosen one.
  picker->sendTweet();
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(KOVSocialAccount::fromValue(chosen[0]), first);
  // The empty list has to replace the earlier one; had the two accounts been kept, the next press
  // would have announced one again.
  offer({});
  picker->sendTweet();
  EXPECT_EQ(chosen.size(), 1u) << "an empty list names no account";
  plat::NotificationCenter::defaultCenter().removeObserver(this);
}

// The bad address is stored beforehand, so the form already has it on opening and nothing needs to
// be typed.
TEST_F(SocialPages, ReferencePictureOfTheFormWithAWrongEmail) {
  plat::UserDefaults::standardUserDefaults().setString("not an address", KOVFeedbackViewController::kPZEmailKey);
  bool keyboardUp = false;
  // The observer goes in before the form opens, or the notice that the keyboard is up could be
  // missed and the wait would run out.
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [&](const plat::Notification&) { keyboardUp = true; }, plat::kKeyboardDidShowNotification);
  auto form = openForm();
  // The e-mail field takes the focus: the keyboard slides in.
  ASSERT_TRUE(runMainLoopUntil([&] { return keyboardUp; }, 20));
  // The callback refers to a local flag, so it must be gone before the test ends.
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  EXPECT_REFERENCE_PICTURE(plat::renderView(*window_, 1), "feedback-form.png");
}

TEST_F(SocialPages, ReferencePictureOfASmallPage) {
  auto page = KOVWebViewController::viewController();
  root_->presentViewController(page, false);
  page->webView()->loadHTMLString(
      "<title>Help</title><h2>Tuning a guitar</h2><p>Play each open string and turn its peg until the needle "
      "stands in the middle.</p><p><a href=\"more.html\">More questions</a></p>",
      "http://127.0.0.1:9/");
  ASSERT_TRUE(runMainLoopUntil([&] { return !page->webView()->isLoading(); }, 20));
  EXPECT_REFERENCE_PICTURE(plat::renderView(*window_, 1), "web-page.png");
}

TEST_F(SocialPages, ReferencePictureOfThePicker) {
  auto picker = KOVSocialAccountsView::create({0, 0, 320, 480});
  window_->addSubview(picker);
  plat::NotificationCenter::defaultCenter().post(
      KOVSocialAccountsView::kUpdateAccount, nullptr,
      plat::Value(plat::Value::Dictionary{
          {"accounts", plat::Value::Array{KOVSocialAccount{"com.blog.micro", "@zelvo_fan"}.toValue(),
                                          KOVSocialAccount{"com.blog.weibo", "zelvo-weibo"}.toValue()}}}));
  // Lets the slide finish, so the picture shows the picker at rest and does not depend on when the
  // frame was taken.
  plat::RunLoop::main().runFor(0.3);
  EXPECT_REFERENCE_PICTURE(plat::renderView(*window_, 1), "account-picker.png");
}

}  // namespace
