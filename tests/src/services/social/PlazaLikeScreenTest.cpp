// The Like button view's navigation policy and template, and the like
// screen: loading, login through the social object's Plaza session,
// likes, errors and closing; its picture while loading.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/RunLoop.h"
#include "graphics/Image.h"
#include "services/social/KOVPZLikeViewController.h"
#include "services/social/KOVPZLikeViewControllerDelegate.h"
#include "services/social/KOVPlazaSession.h"
#include "services/social/KOVProfilePicture.h"
#include "services/social/KOVSocialUtils.h"
#include "support/ReferencePicture.h"
#include "support/SocialFixture.h"
#include "testsupport/LogCapture.h"
#include "ui/UIActivityIndicatorView.h"
#include "ui/UIButton.h"
#include "ui/UILabel.h"
#include "ui/ViewRenderer.h"

namespace {

using servicestest::SocialFixture;

// Records the like view's calls by name.
struct LikeViewCalls : PlazaLikeViewDelegate {
  // Kept in the order they came, so a test can check the order and the number of calls as well as
  // their kind.
  std::vector<std::string> calls;
  std::optional<plat::Error> error;
  void plazaLikeViewRequiresLogin(PlazaLikeView&) override { calls.push_back("login"); }
  void plazaLikeViewDidRender(PlazaLikeView&) override { calls.push_back("render"); }
  void plazaLikeView(PlazaLikeView&, const plat::Error& e) override {
    calls.push_back("error");
    error = e;
  }
  void plazaLikeViewDidLike(PlazaLikeView&) override { calls.push_back("like"); }
  void plazaLikeViewDidUnlike(PlazaLikeView&) override { calls.push_back("unlike"); }
};

// The policy has two results, the returned answer and the delegate call, and each row checks both.
// "event:" addresses are signals from the page: they are never followed, and an unknown one is
// dropped without a call. Hosts are compared without regard to case and must be one of the two
// domains or end in a dot and the domain, so "evilplaza.invalid" is refused though it ends in the
// same letters.
TEST(PlazaLikeView, NavigationPolicy) {
  using Nav = plat::WebViewNavigationType;
  struct Case {
    const char* url;
    Nav type;
    // Without a value the request gets no body at all. A form post to the connect page counts as a
    // login when its body starts with "lsd="; with "href=x" first it goes through, and so do the
    // four bytes "lsd\xff", which are not valid UTF-8.
    std::optional<std::string> body;
    bool allowed;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      // A tapped link never navigates, even to the page itself.
      {"https://www.plaza.invalid/zelvotuner", Nav::LinkClicked, {}, false, {}},
      {"https://WWW.plaza.invalid/other", Nav::Other, {}, true, {}},
      {"about:blank", Nav::Other, {}, true, {}},
      {"event:edge.create", Nav::Other, {}, false, {"like"}},
      {"event:edge.remove", Nav::Other, {}, false, {"unlike"}},
      {"event:xpzml.render", Nav::Other, {}, false, {"render"}},
      {"event:auth.login", Nav::Other, {}, false, {}},
      // Hosts outside the service's two domains, look-alikes included.
      {"https://evilplaza.invalid/x", Nav::Other, {}, false, {"error"}},
      {"https://www.plaza.invalid.example.invalid/x", Nav::FormSubmitted, {}, false, {"error"}},
      {"https://notpzcdn.invalid/sdk.js", Nav::Other, {}, false, {"error"}},
      {"http://127.0.0.1/", Nav::Other, {}, false, {"error"}},
      {"https://plaza.invalid/", Nav::Other, {}, true, {}},
      {"https://connect.pzcdn.invalid/en_US/sdk.js", Nav::Other, {}, true, {}},
      {"https://m.plaza.invalid/dialog/plugin.optin", Nav::Other, {}, false, {"login"}},
      {"https://m.plaza.invalid/plugins/like/connect", Nav::FormSubmitted, "lsd=AVr&href=x", false, {"login"}},
      {"https://m.plaza.invalid/plugins/like/connect", Nav::FormSubmitted, "href=x&lsd=AVr", true, {}},
      {"https://m.plaza.invalid/plugins/like/connect", Nav::FormSubmitted, std::string("lsd\xff", 4), true, {}},
      {"https://m.plaza.invalid/plugins/like/connect", Nav::Other, {}, true, {}},
  };
  PlazaLikeView view({0, 0, 250, 30});
  view.setHref("https://www.plaza.invalid/zelvotuner");
  for (const Case& c : cases) {
    LikeViewCalls delegate;
    // Set before the view is asked, because the recorder of the row before is gone by now.
    view.setDelegate(&delegate);
    plat::URLRequest request(c.url);
    if (c.body) request.setHTTPBody(*c.body);
    // The policy is called directly, so no row loads a page and the returned value is the whole
    // decision.
    EXPECT_EQ(view.shouldStartLoadWithRequest(view.webView(), request, c.type), c.allowed) << c.url;
    EXPECT_EQ(delegate.calls, c.calls) << c.url;
  }

  LikeViewCalls delegate;
  view.setDelegate(&delegate);
  // Asked once more for its error alone; the table has already checked the answer.
  view.shouldStartLoadWithRequest(view.webView(), plat::URLRequest("https://evilplaza.invalid/x"), Nav::Other);
  ASSERT_TRUE(delegate.error);
  EXPECT_EQ(delegate.error->domain(), PlazaLikeView::PlazaLikeViewErrorDomain);
  EXPECT_EQ(delegate.error->code(), 0);
  EXPECT_EQ(delegate.error->localizedDescription(), "PlazaLikeView was redirected to a non-Plaza URL.");
  // The refused address travels with the error, so a delegate can tell where the page tried to go.
  EXPECT_EQ(delegate.error->userInfo()["NSURLErrorKey"].stringValue(), "https://evilplaza.invalid/x");
}

// Each "%@" takes the next value, and inserted text is not searched again, so the second value,
// itself "%@", stays. In "%%@" the first percent sign is plain text and the rest is a place for
// "3%s", which gives "%3%s". With the four values used up, the last "%@" stays as written, as do
// "100%" and "%d".
TEST(PlazaLikeView, TheTemplateIsFilledInOrderAndItsOwnPercentSignsStay) {
  EXPECT_EQ(PlazaLikeView::fillTemplate("width:100%;a=%@ %d b=%@ %%@ c=%@ d=%@",
                                        {"1", "%@", "3%s", "x"}),
            "width:100%;a=1 %d b=%@ %3%s c=x d=%@");

  PlazaLikeView view({0, 0, 250, 30});
  view.setHref("https://www.plaza.invalid/p?q=%41");
  view.setShowFaces(false);
  // The order must be that of the places in the template. The width 250 and height 30 of the frame
  // are written with six decimals, and the "%41" in the address is not decoded to "A".
  EXPECT_EQ(view.templateValues(),
            (std::vector<std::string>{"https://www.plaza.invalid/p?q=%41", "standard", "250.000000", "false", "like",
                                      "light", "arial", "30.000000"}));
  // The bundle's page loads against the liked page, the policy permitting.
  view.load();
  // The load finishes only as the run loop turns. The title then shows that the page came from the
  // bundle, while its address is that of the liked page.
  plat::RunLoop::main().runFor(0.1);
  EXPECT_EQ(view.webView().pageURL(), "https://www.plaza.invalid/p?q=%41");
  EXPECT_EQ(view.webView().page().title, "Like");
}

TEST(KOVProfilePicture, APlaceholderUntilAMakerIsInstalled) {
  auto placeholder = KOVProfilePicture::make({1, 2, 50, 50});
  EXPECT_EQ(placeholder->frame(), (plat::CGRect{1, 2, 50, 50}));
  auto made = std::make_shared<plat::UIView>();
  // The maker is a global setting and refers to a local variable, so it has to be removed before
  // this test ends, as is done below.
  KOVProfilePicture::setMaker([&](const plat::CGRect& frame) {
    made->setFrame(frame);
    return made;
  });
  EXPECT_EQ(KOVProfilePicture::make({0, 0, 40, 40}), made);
  EXPECT_EQ(made->frame(), (plat::CGRect{0, 0, 40, 40}));
  KOVProfilePicture::setMaker(nullptr);
  // With the maker gone, make() returns a view of its own again.
  EXPECT_NE(KOVProfilePicture::make({}), made);
}

// A session that opens at once and counts its closes.
class CountingSession : public KOVPlazaSession {
 public:
  bool isOpen() const override { return open; }
  // Calls the handler before it returns, so a login request in these tests comes back with the
  // session already open. The flag is set first, so the handler sees isOpen() as true. The handler
  // is kept because closing reports through it too.
  void openWithCompletionHandler(StateHandler handler) override {
    handler_ = std::move(handler);
    open = true;
    handler_(*this, State::Open, std::nullopt);
  }
  // Counts every call, even on a session that is already closed, so a second close by the screen
  // would show. The handler is empty if the session was never opened.
  void closeAndClearTokenInformation() override {
    open = false;
    ++closes;
    if (handler_) handler_(*this, State::Closed, std::nullopt);
  }
  bool open = false;
  int closes = 0;

 private:
  StateHandler handler_;
};

// What the screen tells its delegate, with what was true at the time.
struct ScreenCalls : KOVPZLikeViewControllerDelegate {
  // Set by the fixture before the screen is shown; plazaDidLike uses it without a check.
  plat::UIViewController* root = nullptr;
  std::vector<std::string> calls;
  void plazaDidLike() override {
    // Records whether the screen was still up at the moment of the call, which can't be found out
    // afterwards.
    calls.push_back(root->presentedViewController() ? "like (screen shown)" : "like (screen gone)");
  }
  void plazaDidUnlike() override { calls.push_back("unlike"); }
  void plazaLikeError() override { calls.push_back("error"); }
  void plazaViewDidClose() override { calls.push_back("close"); }
};

// Presents a new like screen for each test, with Plaza sessions made by the test instead of the
// real ones. The screen works through the shared social object, so TearDown has to clear what it
// left there.
class LikeScreen : public SocialFixture {
 protected:
  void SetUp() override {
    SocialFixture::SetUp();
    // The first function gives the application id and the second makes a session. Each session
    // made is also kept in the list, so a test can count them and look at them after the screen
    // has let them go.
    KOVPlazaSession::setMaker({[] { return std::optional<std::string>("4242"); },
                               [this](const std::string&) {
                                 sessions.push_back(std::make_shared<CountingSession>());
                                 return sessions.back();
                               }});
    // Must come before the screen is presented, since the recorder looks at the root when it is
    // told of a like.
    calls.root = root_.get();
    screen = KOVPZLikeViewController::kovPZLikeViewController();
    screen->setDelegate(&calls);
    root_->presentViewController(screen, false);
  }
  void TearDown() override {
    // These settings outlive the fixture, and the session maker holds a pointer to it, so they are
    // reset while it still exists.
    KOVPlazaSession::setMaker({});
    social().setPzSession(nullptr);
    KOVSocialUtils::setLikeScreenMaker(nullptr);
    SocialFixture::TearDown();
  }
  // Loads of the button's page so far.
  size_t loads() const { return screen->plazaLikeView()->webView().historyURLs().size(); }

  std::vector<std::shared_ptr<CountingSession>> sessions;
  ScreenCalls calls;
  std::shared_ptr<KOVPZLikeViewController> screen;
};

TEST_F(LikeScreen, LoadsTheMakersPageHiddenUntilTheButtonIsDrawn) {
  PlazaLikeView& like = *screen->plazaLikeView();
  EXPECT_EQ(like.href(), KOVPZLikeViewController::kPlazaPage);
  EXPECT_EQ(like.layout(), "button_count");
  EXPECT_FALSE(like.showFaces());
  // The button starts transparent, with the picture, label and spinner in its place, until the
  // page reports that it has drawn itself.
  EXPECT_EQ(like.alpha(), 0);
  EXPECT_EQ(screen->imgPf()->alpha(), 1);
  EXPECT_EQ(screen->lblLike()->alpha(), 1);
  EXPECT_TRUE(screen->indicator()->isAnimating());
  plat::RunLoop::main().runFor(0.1);
  EXPECT_EQ(like.webView().pageURL(), KOVPZLikeViewController::kPlazaPage);

  like.webView().navigateFromPage(plat::URLRequest("event:xpzml.render"), plat::WebViewNavigationType::Other);
  EXPECT_FALSE(screen->indicator()->isAnimating());
  EXPECT_TRUE(screen->indicator()->isHidden());
  // The spinner stops at once, but the button fades in, so its full alpha is checked only after
  // the loop has run.
  plat::RunLoop::main().runFor(0.5);
  EXPECT_EQ(like.alpha(), 1);
  EXPECT_TRUE(calls.calls.empty());
}

// The delegate is told last: when it hears of the like, the screen has been dismissed, the session
// closed and the social object's reference dropped. It can therefore present something of its own
// straight away.
TEST_F(LikeScreen, ALikeClosesTheScreenAndEndsTheSessionBeforeTheDelegateHears) {
  PlazaLikeView& like = *screen->plazaLikeView();
  like.webView().navigateFromPage(plat::URLRequest("https://m.plaza.invalid/dialog/plugin.optin"),
                                  plat::WebViewNavigationType::Other);
  ASSERT_EQ(sessions.size(), 1u);
  // An unlike is not passed on and doesn't close the screen; only a like ends the visit.
  like.webView().navigateFromPage(plat::URLRequest("event:edge.remove"), plat::WebViewNavigationType::Other);
  EXPECT_TRUE(calls.calls.empty());
  EXPECT_NE(root_->presentedViewController(), nullptr);

  like.webView().navigateFromPage(plat::URLRequest("event:edge.create"), plat::WebViewNavigationType::Other);
  EXPECT_EQ(calls.calls, (std::vector<std::string>{"close", "like (screen gone)"}));
  EXPECT_EQ(sessions[0]->closes, 1);
  EXPECT_EQ(social().pzSession(), nullptr);
}

TEST_F(LikeScreen, LoginMakesOneSessionAtATimeAndEachCloseForgetsIt) {
  // The reference stays valid after the screen is dismissed, because the fixture still holds the
  // screen.
  PlazaLikeView& like = *screen->plazaLikeView();
  // Lets the first load finish, so the count taken next doesn't mix it with the reload.
  plat::RunLoop::main().runFor(0.1);
  const size_t before = loads();
  screen->plazaLikeViewRequiresLogin(like);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(social().pzSession(), sessions[0]);
  plat::RunLoop::main().runFor(0.1);
  EXPECT_EQ(loads(), before + 1) << "the open session reloads the button";

  // A login asked for while the session is open changes nothing.
  screen->plazaLikeViewRequiresLogin(like);
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_EQ(social().pzSession(), sessions[0]);

  screen->dismissSelf();
  EXPECT_EQ(calls.calls, std::vector<std::string>{"close"});
  // Closing without a like ends the session just as a like does, and the delegate hears only
  // "close".
  EXPECT_EQ(sessions[0]->closes, 1);
  EXPECT_EQ(social().pzSession(), nullptr);
  EXPECT_EQ(root_->presentedViewController(), nullptr);

  // The next request starts a new session.
  screen->plazaLikeViewRequiresLogin(like);
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(social().pzSession(), sessions[1]);
}

TEST_F(LikeScreen, ErrorsStopTheSpinnerAndLeaveTheScreenOpen) {
  PlazaLikeView& like = *screen->plazaLikeView();
  // A refused address reaches the screen as an error of the like view, and the screen passes it on
  // without closing.
  like.webView().navigateFromPage(plat::URLRequest("https://evilplaza.invalid/"), plat::WebViewNavigationType::Other);
  EXPECT_FALSE(screen->indicator()->isAnimating());
  EXPECT_EQ(calls.calls, std::vector<std::string>{"error"});
  EXPECT_EQ(root_->presentedViewController(), screen.get());

  // Without an application id no session can be made: an error too.
  testsupport::LogCapture log("Plaza like screen");
  // Replaces the maker from SetUp with one that has no application id, so the login must fail
  // before any session is stored.
  KOVPlazaSession::setMaker({[] { return std::optional<std::string>(); },
                             [](const std::string&) -> std::shared_ptr<KOVPlazaSession> { return nullptr; }});
  screen->plazaLikeViewRequiresLogin(like);
  EXPECT_EQ(calls.calls, (std::vector<std::string>{"error", "error"}));
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(social().pzSession(), nullptr);
}

TEST_F(LikeScreen, PlazaFollowingOpensItWithTheSocialObjectAsDelegate) {
  // Takes away the screen from SetUp, so the one found below must be the one that following has
  // opened.
  root_->dismissViewController(false);
  KOVPZLikeViewController::registerForPlazaFollowing();
  int failures = 0;
  social().followPlaza({}, nullptr, [&] { ++failures; });
  auto* opened = dynamic_cast<KOVPZLikeViewController*>(root_->presentedViewController());
  ASSERT_NE(opened, nullptr);
  // The opened screen reports to the social object itself and not to the caller of followPlaza.
  EXPECT_EQ(opened->delegate(), &social());
  EXPECT_EQ(failures, 0);
}

// SetUp must not turn the run loop either: the spinner would move on, and the picture would no
// longer match.
TEST_F(LikeScreen, LoadingMatchesItsReferencePicture) {
  // Drawn before the run loop turns, so the spinner is at its first step.
  EXPECT_REFERENCE_PICTURE(plat::renderView(*window_, 2.0), "like-screen-loading.png");
}

}  // namespace
