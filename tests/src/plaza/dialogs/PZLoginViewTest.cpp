// The login button on real sessions: what it opens and shows, what its
// delegate hears, its log-out sheet, its tooltip and how it looks. Graph
// calls and the login page go to the loopback stand-in.
#include "plaza/dialogs/PZLoginView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Json.h"
#include "foundation/URLOpener.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZGraphObject.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "plaza/dialogs/PZLoginDialogView.h"
#include "plaza/dialogs/PZLoginTooltipView.h"
#include "support/LoginControlFixture.h"
#include "testsupport/ReferencePicture.h"
#include "testsupport/RunLoopWait.h"
#include "ui/Alert.h"
#include "ui/UIButton.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace {

using plat::CGRect;
using plat::Value;
using testsupport::runMainLoopUntil;

// Writes each delegate callback down as one string, in the order heard, so that a test compares
// the whole conversation with one vector. An error of code 5 in domain "d" becomes "error d 5",
// and a fetch that brings no user becomes "fetched (none)".
class LoginViewRecorder : public PZLoginViewDelegate {
 public:
  void loginViewShowingLoggedInUser(PZLoginView&) override { calls.push_back("logged in"); }
  void loginViewFetchedUserInfo(PZLoginView&, const std::shared_ptr<PZGraphObject>& user) override {
    calls.push_back("fetched " + (user ? user->objectForKey("name").value().stringValue() : std::string("(none)")));
  }
  void loginViewShowingLoggedOutUser(PZLoginView&) override { calls.push_back("logged out"); }
  void loginViewHandleError(PZLoginView&, const plat::Error& error) override {
    calls.push_back("error " + error.domain() + " " + std::to_string(error.code()));
  }
  std::vector<std::string> calls;
};

class LoginViewTest : public plazatest::LoginControlFixture {
 protected:
  void SetUp() override {
    LoginControlFixture::SetUp();
    // The hook is handed implicit events of other names too, so it filters by name. The kept value
    // is what tells the two kinds of tap apart: true when the tap starts a login, false when it
    // opens the log-out sheet.
    PZAppEvents::setImplicitEventRecorder([this](const PZAppEvents::ImplicitEvent& event) {
      if (event.eventName == "pz_login_view_usage") usage.push_back(event.parameters["logging_in"]);
    });
  }
  void TearDown() override {
    // The presenter is reached through a static accessor and outlives the test. A sheet left open
    // would be counted by the next test that expects exactly one visible alert.
    for (const auto& alert : plat::AlertPresenter::current().visibleAlerts()) alert->cancel();
    LoginControlFixture::TearDown();
  }
  // Setting the delegate reports nothing by itself. The report comes on a later turn of the main
  // loop, so callers go on with heard() before they look at the calls.
  std::shared_ptr<LoginViewRecorder> watch(PZLoginView& view) {
    auto recorder = std::make_shared<LoginViewRecorder>();
    view.setDelegate(recorder);
    return recorder;
  }
  // True as soon as at least this many calls have come, false when the bound runs out. It cannot
  // notice one call too many, which is why exact comparisons come after settle().
  static bool heard(const LoginViewRecorder& recorder, size_t count) {
    return runMainLoopUntil([&] { return recorder.calls.size() >= count; }, 30);
  }
  // A few more turns, in which nothing more may come.
  static void settle() { plat::RunLoop::main().runFor(0.1); }
  // One entry for each tap on the login button, in tap order.
  std::vector<Value> usage;
};

TEST_F(LoginViewTest, ACachedTokenOpensSilentlyAndTheUserFollowsTheLoggedInReport) {
  // The token has to be in the cache before the view exists, because creating the view is what
  // opens the session.
  cacheToken("cached-1");
  // The user's answer waits until the logged-in report has come.
  server.setTrouble("/me", testsupport::Trouble{.hold = true});
  // Stays empty unless a login is begun. It is hooked up before the view is created, so a login
  // started during creation would be caught as well.
  std::optional<Value::Dictionary> loginPage;
  recordLoginParams(loginPage);
  auto view = PZLoginView::create();
  ASSERT_TRUE(view->session());
  EXPECT_EQ(view->session(), PZSession::activeSession());
  // No turn of the main loop has run since create(), so the session was opened inside that call.
  EXPECT_EQ(view->session()->state(), PZSessionStateOpen);
  EXPECT_EQ(view->session()->accessToken(), "cached-1");
  EXPECT_EQ(view->label().text(), "Log out");
  EXPECT_FALSE(loginPage) << "no login shown";
  EXPECT_TRUE(usage.empty()) << "no tap";

  auto recorder = watch(*view);
  ASSERT_TRUE(heard(*recorder, 1));
  EXPECT_EQ(recorder->calls, std::vector<std::string>{"logged in"});
  server.release();
  ASSERT_TRUE(heard(*recorder, 2));
  // Gives a duplicate report time to arrive before the exact comparison below.
  settle();
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"logged in", "fetched Ada Example"}));
  EXPECT_EQ(tokensAskedForMe(), std::vector<std::string>{"cached-1"});
  EXPECT_EQ(view->user()->objectForKey("id").value().stringValue(), "4");
  // The view holds its request while a fetch is in flight and lets go of it once the answer is in.
  EXPECT_FALSE(view->request());
}

TEST_F(LoginViewTest, WithoutATokenItReportsLoggedOutOnce) {
  auto view = PZLoginView::create();
  // The view still gets a session without a token. It stays in the created state and is not
  // opened.
  EXPECT_EQ(view->session()->state(), PZSessionStateCreated);
  EXPECT_EQ(view->label().text(), "Log in with Plaza");
  auto recorder = watch(*view);
  ASSERT_TRUE(heard(*recorder, 1));
  // A second delegate hears nothing: nothing changed since the report.
  auto second = watch(*view);
  settle();
  EXPECT_EQ(recorder->calls, std::vector<std::string>{"logged out"});
  EXPECT_TRUE(second->calls.empty());
  // A session that is not open gives no reason to ask for the user.
  EXPECT_EQ(server.graphHits("/me"), 0);
  EXPECT_TRUE(usage.empty());
}

TEST_F(LoginViewTest, TheHeightIsTheImagesAndTheWidthAtLeastTheDefault) {
  auto probe = PZLoginView::create();
  // The default width has to hold either label, so the wider of the two texts decides it.
  const double textWidth = std::max(plat::measureText("Log in with Plaza", {PZLoginView::labelFont()}).width,
                                    plat::measureText("Log out", {PZLoginView::labelFont()}).width);
  const plat::CGSize size = PZLoginView::defaultSize();
  // With a text 120 wide this is 46 + 120 + 28 = 194.
  EXPECT_EQ(size.width, 46 + textWidth + 28);
  EXPECT_EQ(size.height, 46);
  EXPECT_GT(size.width, 46 + 100) << "the text is measured in the bold face at 14 points";
  // The asked size plays no part: tiny, huge and empty all get the same answer.
  for (plat::CGSize asked : {plat::CGSize{1, 1}, plat::CGSize{1000, 1000}, plat::CGSize{}}) {
    EXPECT_EQ(probe->sizeThatFits(asked), size);
  }

  struct Case {
    CGRect frame;
    CGRect expected;
  };
  // A width of 30 is under the default and grows to it, while 400 is kept. Heights of 10 and 100
  // both become 46, and an empty frame takes the default size at the origin.
  const std::vector<Case> cases = {
      {{10, 20, 30, 10}, {10, 20, size.width, 46}},
      {{5, 7, 400, 100}, {5, 7, 400, 46}},
      {{}, {0, 0, size.width, 46}},
  };
  for (const Case& c : cases) {
    auto view = PZLoginView::create(c.frame);
    EXPECT_EQ(view->frame(), c.expected);
    EXPECT_EQ(view->intrinsicContentSize(), c.expected.size);
    EXPECT_EQ(view->button().frame(), (CGRect{0, 0, c.expected.width(), 46}));
    // The label starts 33 from the left and ends 17 before the right edge, which makes the 50
    // taken off. In the 400 wide view it is 350 wide and runs from 33 to 383.
    EXPECT_EQ(view->label().frame(), (CGRect{33, -1, c.expected.width() - 50, 46}));
  }
  // Both stretch with the view.
  probe->setFrame({0, 0, 300, 46});
  // The new widths hold straight after setFrame, with no layout call in between: 300 for the
  // button and 300 - 50 = 250 for the label.
  EXPECT_EQ(probe->button().frame().width(), 300);
  EXPECT_EQ(probe->label().frame().width(), 250);
}

TEST_F(LoginViewTest, ATapLogsInThroughTheDialogAndTheSheetLogsOut) {
  // The real dialog and the served pages must be in place before the tap, since the tap starts the
  // login at once.
  PZLoginDialogView::install();
  server.serveDialogs();
  auto view = PZLoginView::create();
  auto recorder = watch(*view);
  // Taking the logged-out report first fixes the counting: the login then adds calls two and
  // three.
  ASSERT_TRUE(heard(*recorder, 1));

  // Logging in: the real dialog loads the stand-in's page; its form opens the session.
  view->button().sendActionsForControlEvents(plat::kControlEventTouchUpInside);
  ASSERT_EQ(usage, std::vector<Value>{Value(true)});
  // Read after the tap, so this is the session that the tap is opening.
  const auto session = PZSession::activeSession();
  // The dialog may not be there on the first turns, and its page loads later still. The condition
  // therefore checks the cast before it touches the page, and takes one parsed form as the sign
  // that the page is ready.
  ASSERT_TRUE(runMainLoopUntil([&] {
    auto dialog = std::dynamic_pointer_cast<PZLoginDialogView>(session->loginDialog());
    return dialog && dialog->webView().page().forms.size() == 1;
  }));
  auto dialog = std::dynamic_pointer_cast<PZLoginDialogView>(session->loginDialog());
  // The form goes out through its last field, so with three fields the index is 2.
  ASSERT_TRUE(dialog->webView().submitForm(0, dialog->webView().page().forms[0].fields.size() - 1));
  ASSERT_TRUE(heard(*recorder, 3));
  settle();
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"logged out", "logged in", "fetched Ada Example"}));
  EXPECT_EQ(view->session(), session);
  EXPECT_TRUE(session->isOpen());
  EXPECT_EQ(view->label().text(), "Log out");
  EXPECT_EQ(tokensAskedForMe(), std::vector<std::string>{"pz-token-1"});
  // A dictionary here means that the login stored its token. After the log-out below the same call
  // gives null.
  EXPECT_TRUE(PZSessionTokenCachingStrategy::defaultInstance()->fetchTokenInformation().isDictionary());

  // Tapping while logged in asks; Cancel keeps the session.
  auto& presenter = plat::AlertPresenter::current();
  view->button().sendActionsForControlEvents(plat::kControlEventTouchUpInside);
  ASSERT_EQ(presenter.visibleAlerts().size(), 1u);
  auto sheet = presenter.visibleAlerts().back();
  EXPECT_EQ(sheet->style(), plat::Alert::Style::ActionSheet);
  // The title uses the name from the fetched user, so the sheet may be opened only after the fetch
  // has been heard.
  EXPECT_EQ(sheet->title(), "Logged in as Ada Example");
  EXPECT_EQ(sheet->buttonTitles(), (std::vector<std::string>{"Cancel", "Log out"}));
  EXPECT_EQ(sheet->cancelButtonIndex(), PZLoginView::kCancelButtonIndex);
  // The second tap is recorded when the sheet opens, before any button on it is pressed.
  EXPECT_EQ(usage, (std::vector<Value>{Value(true), Value(false)}));
  ASSERT_TRUE(presenter.pressButton(PZLoginView::kCancelButtonIndex));
  settle();
  EXPECT_TRUE(session->isOpen());
  // Cancelling changes no state, so the delegate hears nothing new.
  EXPECT_EQ(recorder->calls.size(), 3u);

  // "Log out" closes the session and forgets its token.
  view->button().sendActionsForControlEvents(plat::kControlEventTouchUpInside);
  ASSERT_TRUE(presenter.pressButton(PZLoginView::kLogOutButtonIndex));
  // Session, token cache, label and user are all checked before the loop turns again: the press
  // itself does the closing. The delegate's report is looked for after settle().
  EXPECT_FALSE(session->isOpen());
  EXPECT_EQ(session->state(), PZSessionStateClosed);
  EXPECT_TRUE(PZSessionTokenCachingStrategy::defaultInstance()->fetchTokenInformation().isNull());
  EXPECT_EQ(view->label().text(), "Log in with Plaza");
  EXPECT_FALSE(view->user());
  settle();
  EXPECT_EQ(recorder->calls.back(), "logged out");
  EXPECT_EQ(recorder->calls.size(), 4u);
  // Three taps make three entries. Pressing a button of the sheet adds none.
  EXPECT_EQ(usage.size(), 3u);
}

TEST_F(LoginViewTest, ALoginAsksForThePermissionsTheViewHolds) {
  struct Case {
    std::string name;
    std::function<std::shared_ptr<PZLoginView>()> make;
    std::string scope;  // empty: none asked
    PZSessionDefaultAudience audience;
  };
  // Publish permissions go first and read permissions follow without repeats, so
  // {"publish_actions"} with {"email", "publish_actions"} gives "publish_actions,email". The
  // audience reaches the session where publish permissions or the single list are used, and stays
  // None for read permissions alone or for no permissions.
  const std::vector<Case> cases = {
      {"read only", [] { return PZLoginView::createWithReadPermissions({"email", "user_likes"}); }, "email,user_likes",
       PZSessionDefaultAudienceNone},
      {"publish and read",
       [] {
         // "publish_actions" is in both lists on purpose, to show that it is asked for once.
         auto view = PZLoginView::createWithPublishPermissions({"publish_actions"}, PZSessionDefaultAudienceFriends);
         view->setReadPermissions(std::vector<std::string>{"email", "publish_actions"});
         return view;
       },
       "publish_actions,email", PZSessionDefaultAudienceFriends},
      {"publish only",
       [] { return PZLoginView::createWithPublishPermissions({"publish_actions"}, PZSessionDefaultAudienceJustMe); },
       "publish_actions", PZSessionDefaultAudienceJustMe},
      {"one list wins",
       [] {
         // The list given at creation is sent alone. The publish list set afterwards does not
         // reach the scope, but the audience does count.
         auto view = PZLoginView::createWithPermissions({"user_likes"});
         view->setPublishPermissions(std::vector<std::string>{"publish_actions"});
         view->setDefaultAudience(PZSessionDefaultAudienceEveryone);
         return view;
       },
       "user_likes", PZSessionDefaultAudienceEveryone},
      {"nothing",
       [] {
         // An audience with no permissions to go with it is not passed on.
         auto view = PZLoginView::create();
         view->setDefaultAudience(PZSessionDefaultAudienceFriends);
         return view;
       },
       "", PZSessionDefaultAudienceNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so the parameters of an earlier login cannot satisfy the check.
    std::optional<Value::Dictionary> asked;
    recordLoginParams(asked);
    // Without the reset the view would take up the session that the previous case left active.
    PZSession::resetActiveSessionForTesting();
    auto view = c.make();
    view->button().sendActionsForControlEvents(plat::kControlEventTouchUpInside);
    ASSERT_TRUE(asked);
    const Value scope = Value(*asked)["scope"];
    // A login without permissions carries no scope at all. The missing key reads as null and is
    // compared as the empty string.
    EXPECT_EQ(scope.isNull() ? "" : scope.stringValue(), c.scope);
    EXPECT_EQ(PZSession::activeSession()->defaultDefaultAudience(), c.audience);
    EXPECT_EQ(view->session(), PZSession::activeSession()) << "the view follows the session it opened";
  }
}

TEST_F(LoginViewTest, AnotherActiveSessionIsFollowedAndTheOldFetchEndsQuietly) {
  // Tokens are scrubbed from every later log line of the process, so they
  // are words no other test of this program logs.
  auto first = openSession("first-login-token");
  PZSession::setActiveSession(first);
  // The hold catches the first session's fetch and not the second's: the second user arrives below
  // although release() is never called.
  server.setTrouble("/me", testsupport::Trouble{.hold = true});
  auto view = PZLoginView::create();
  auto recorder = watch(*view);
  ASSERT_TRUE(heard(*recorder, 1));
  // The request must have reached the server before the sessions are swapped, otherwise no fetch
  // would be in flight to be given up.
  ASSERT_TRUE(runMainLoopUntil([&] { return server.graphHits("/me") == 1; }));
  ASSERT_TRUE(view->request());

  // An open session takes over: the first closes, the view shows the second at once.
  auto second = openSession("second-login-token");
  PZSession::setActiveSession(second);
  // Session and label change inside setActiveSession, while the delegate hears of it on later
  // turns.
  EXPECT_EQ(view->session(), second);
  EXPECT_EQ(view->label().text(), "Log out");
  ASSERT_TRUE(heard(*recorder, 4));
  settle();
  // The first session adds its log-in and its log-out. Its abandoned fetch adds neither a user nor
  // an error.
  EXPECT_EQ(recorder->calls,
            (std::vector<std::string>{"logged in", "logged out", "logged in", "fetched Ada Example"}));
  // Each fetch went out with the token of its own session, so the user shown belongs to the second
  // one.
  EXPECT_EQ(tokensAskedForMe(), (std::vector<std::string>{"first-login-token", "second-login-token"}));

  // Unset, the view follows nothing and shows the closed session's state.
  PZSession::setActiveSession(nullptr);
  EXPECT_FALSE(view->session());
  // Replacing the active session closes the old one, even when nothing takes its place.
  EXPECT_FALSE(second->isOpen());
  EXPECT_EQ(view->label().text(), "Log in with Plaza");
  settle();
  EXPECT_EQ(recorder->calls.size(), 5u);
  EXPECT_EQ(recorder->calls.back(), "logged out");
  EXPECT_TRUE(usage.empty());
}

TEST_F(LoginViewTest, FetchErrorsReachTheDelegateOnlyWhileTheSessionIsOpen) {
  auto session = openSession("token");
  PZSession::setActiveSession(session);
  // The failing fetch is held until the delegate has heard the logged-in
  // state, which the view reports a moment after the delegate is set.
  server.setTrouble("/me", testsupport::Trouble{.status = 500, .hold = true}, 2);
  auto view = PZLoginView::create();
  auto recorder = watch(*view);
  ASSERT_TRUE(heard(*recorder, 1));
  server.release();
  ASSERT_TRUE(heard(*recorder, 2));
  settle();
  // Fatal, because the next lines index both entries.
  ASSERT_EQ(recorder->calls.size(), 2u);
  EXPECT_EQ(recorder->calls[0], "logged in");
  // rfind from position 0 is a prefix test. The domain is fixed and the code after it is left
  // open.
  EXPECT_EQ(recorder->calls[1].rfind("error " + std::string(PZSDKDomain), 0), 0u) << recorder->calls[1];
  EXPECT_FALSE(view->user());
  // Without a user the log-out sheet names nobody.
  view->button().sendActionsForControlEvents(plat::kControlEventTouchUpInside);
  ASSERT_EQ(plat::AlertPresenter::current().visibleAlerts().size(), 1u);
  EXPECT_EQ(plat::AlertPresenter::current().visibleAlerts()[0]->title(), "Logged in using Plaza");
  // Cancel keeps the session open, which the second half of the test needs.
  ASSERT_TRUE(plat::AlertPresenter::current().pressButton(PZLoginView::kCancelButtonIndex));
  EXPECT_TRUE(session->isOpen());

  // A second fetch fails after the session closed: nothing is said.
  server.setTrouble("/me", testsupport::Trouble{.status = 500, .delaySeconds = 0.3});
  // The extended-token state still counts as open, and moving to it makes the view fetch again at
  // once.
  session->transitionToState(PZSessionStateOpenTokenExtended, std::nullopt, false);
  // Proves that a second fetch is really under way. Without it the silence checked below would
  // prove nothing.
  ASSERT_TRUE(view->request());
  // The answer is 0.3 seconds late, so its error finds the session already closed.
  session->close();
  ASSERT_TRUE(runMainLoopUntil([&] { return !view->request(); }));
  settle();
  // Logged in, the first error, logged out: the second error is missing.
  EXPECT_EQ(recorder->calls.size(), 3u);
  EXPECT_EQ(recorder->calls.back(), "logged out");
}

TEST_F(LoginViewTest, TheUserIsAnsweredFromTheCacheWithoutAGraphCall) {
  PZSession::setActiveSession(openSession("token"));
  auto first = PZLoginView::create();
  // The first view's fetch fills the cache that the second view is answered from, so it has to
  // finish first.
  ASSERT_TRUE(runMainLoopUntil([&] { return first->user() != nullptr; }));
  auto second = PZLoginView::create();
  // The delegate is set before the loop turns, early enough to hear the cached answer as well.
  auto recorder = watch(*second);
  ASSERT_TRUE(heard(*recorder, 3));
  settle();
  // The cached answer comes on the next turn, before the report that the
  // delegate is owed, which tells the user again after the logged-in state.
  EXPECT_EQ(recorder->calls,
            (std::vector<std::string>{"fetched Ada Example", "logged in", "fetched Ada Example"}));
  // The one call is the first view's.
  EXPECT_EQ(server.graphHits("/me"), 1);
}

TEST_F(LoginViewTest, AViewThatGoesLeavesNothingThatReachesIt) {
  // The session keeps the view's state handler and its fetch is in flight.
  cacheToken("cached-1");
  server.setTrouble("/me", testsupport::Trouble{.hold = true});
  auto view = PZLoginView::create();
  // Held apart from the view, so that the session can still be closed after the view has gone.
  const PZSession::Ptr session = view->session();
  ASSERT_TRUE(view->request());
  auto recorder = watch(*view);  // its report is still to come
  // Three things are pending now: the delegate's report, the answer to the fetch, and the state
  // handler kept by the session. The steps below set off each of them.
  view.reset();

  server.release();
  plat::RunLoop::main().runFor(0.2);
  session->close();
  // A change of active session is one more event that a living view would follow.
  PZSession::setActiveSession(openSession("other"));
  plat::RunLoop::main().runFor(0.2);
  // The test still holds the recorder, so a late call would be written down here.
  EXPECT_TRUE(recorder->calls.empty());
  EXPECT_EQ(session->state(), PZSessionStateClosed);
}

TEST_F(LoginViewTest, TheTooltipShowsOnceUnlessForcedAndNeverForAnOpenSession) {
  const std::string enabled = R"({"gdpv4_nux_enabled":true})";
  struct Case {
    std::string name;
    uint64_t behavior;
    bool open;
    bool shownFirst, shownAgain;
  };
  // The last two columns tell whether a tooltip shows when the view first enters the window and
  // when it enters a second time.
  const std::vector<Case> cases = {
      {"automatic", PZLoginViewTooltipBehaviorDefault, false, true, false},
      {"forced", PZLoginViewTooltipBehaviorForceDisplay, false, true, true},
      {"disabled", PZLoginViewTooltipBehaviorDisable, false, false, false},
      {"open session", PZLoginViewTooltipBehaviorForceDisplay, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The automatic case expects exactly one settings request, so nothing learned in an earlier
    // case may remain.
    PZUtility::resetForTesting();
    PZSession::resetActiveSessionForTesting();
    if (c.open) PZSession::setActiveSession(openSession("token"));
    starter->requests.clear();
    auto view = PZLoginView::create({100, 300, 0, 0});
    // Behavior and colour are set before the view joins the window, because joining is what brings
    // the tooltip up.
    view->setTooltipBehavior(c.behavior);
    view->setTooltipColorStyle(PZTooltipStyleGrey);
    EXPECT_FALSE(view->hasShownTooltipBubble());

    window->addSubview(view);
    // The app settings answer after the call: the view keeps its tooltip meanwhile.
    if (c.behavior == PZLoginViewTooltipBehaviorDefault) {
      // The automatic tooltip depends on the app settings, so the test answers that request
      // itself. The forced one needs no answer.
      ASSERT_EQ(starter->requests.size(), 1u);
      starter->requests.back().completion(
          PZGraphObject::graphObjectWrappingDictionary(plat::parseJson(enabled.c_str())), std::nullopt);
    }
    const auto tooltip = view->tooltip();
    // The tooltip hangs in the window and not in the login view.
    EXPECT_EQ(tooltip && tooltip->superview() == window.get(), c.shownFirst);
    // True in all four cases, also where no tooltip came up. The flag says that the view has had
    // its turn, not that a bubble was seen.
    EXPECT_TRUE(view->hasShownTooltipBubble());
    if (tooltip) {
      EXPECT_EQ(tooltip->colorStyle(), PZTooltipStyleGrey);
      EXPECT_FALSE(tooltip->pointingUp()) << "above the button";
      // Taken away by hand, so that the first tooltip cannot pass for a second one.
      tooltip->removeFromSuperview();
    }

    view->removeFromSuperview();
    window->addSubview(view);
    // A second showing makes a new tooltip object. Where none was ever made both pointers are null
    // and equal, so the right side is not evaluated and nothing null is dereferenced.
    EXPECT_EQ(view->tooltip() != tooltip && view->tooltip()->superview() == window.get(), c.shownAgain);
    // The window is shared by all cases and must be empty for the next one.
    if (view->tooltip()) view->tooltip()->removeFromSuperview();
    view->removeFromSuperview();
  }
}

TEST_F(LoginViewTest, BothStatesMatchTheirReferencePicture) {
  struct Case {
    bool open, pressed;
    const char* name;
  };
  for (const Case& c : {Case{false, false, "plaza/login_view_logged_out.png"},
                        Case{true, false, "plaza/login_view_logged_in.png"},
                        Case{false, true, "plaza/login_view_pressed.png"}}) {
    SCOPED_TRACE(c.name);
    PZSession::resetActiveSessionForTesting();
    if (c.open) PZSession::setActiveSession(openSession("token"));
    // Leaves a margin of 10 around the button: 10 + 220 + 10 = 240 wide and 10 + 46 + 10 = 66
    // high. The height of 0 asked for below becomes 46.
    auto host = std::make_shared<plat::UIView>(CGRect{0, 0, 240, 66});
    host->setBackgroundColor(plat::Color::white(0.93));
    auto view = PZLoginView::create({10, 10, 220, 0});
    // The highlight alone gives the pressed look, with no touch sent and so no login started.
    view->button().setHighlighted(c.pressed);
    host->addSubview(view);
    // At scale 2 the picture is 480 by 132 pixels.
    const plat::Image picture = plat::renderView(*host, 2);
    // substr(6) cuts off "plaza/", so the picture lands directly in the build directory. It is
    // written before the comparison and is there to look at when that fails.
    picture.writePNG(std::string(ZELVO_BINARY_DIR) + "/" + std::string(c.name).substr(6));
    bool wrote = false;
    // An empty answer means a match; otherwise the text says what differs and shows up in the
    // failure.
    EXPECT_EQ(testsupport::compareWithReference(picture, c.name, wrote), "");
  }
}

}  // namespace
