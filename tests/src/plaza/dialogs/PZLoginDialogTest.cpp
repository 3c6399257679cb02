// The session's inline login end to end: the real login dialog loads the
// stand-in's login page over loopback HTTPS, and each way the page can end
// reaches the session (the login delegate) exactly once.
#include "plaza/dialogs/PZLoginDialogView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../support/LoginFixture.h"
#include "../support/PlazaLoadFixture.h"
#include "foundation/URLOpener.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZErrorUtility.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "testsupport/RunLoopWait.h"
#include "ui/UIButton.h"
#include "ui/UIWindow.h"

namespace {

using plat::Value;
using testsupport::runMainLoopUntil;

// Stands between the dialog and the session, counting what reaches it.
class CountingDelegate : public PZLoginDialogDelegate {
 public:
  // The parameter hides the member of the same name: the one in the parentheses is the parameter,
  // moved into the member.
  explicit CountingDelegate(std::shared_ptr<PZSession> session) : session(std::move(session)) {}
  void pzDialogLogin(const std::string& token, const std::optional<Value::Date>& expiry,
                     const std::map<std::string, std::string>& params) override {
    // Noted before it is passed on, so the call is on record whatever the session does in
    // response.
    calls.push_back("login " + token);
    // The parameters hide the members here, so this-> is needed to store the values rather than
    // assign them to themselves.
    this->expiry = expiry;
    this->params = params;
    session->pzDialogLogin(token, expiry, params);
  }
  void pzDialogNotLogin(bool cancelled) override {
    // The flag becomes part of the text, so one comparison of the list checks the kind of ending,
    // the order and the number of calls.
    calls.push_back(cancelled ? "not login: cancelled" : "not login: failed");
    session->pzDialogNotLogin(cancelled);
  }
  std::shared_ptr<PZSession> session;
  std::vector<std::string> calls;
  // Stays without a value when the dialog passes no expiry, which differs from an expiry in the
  // distant future.
  std::optional<Value::Date> expiry;
  std::map<std::string, std::string> params;
};

// Puts a recorder in the middle of a real login. The session asks the maker for a dialog, the
// dialog reports to the recorder, the recorder passes it on to the session, and the session's
// completion handler fills the states and errors the tests read.
class InlineLogin : public plazatest::PlazaLoadFixture {
 protected:
  void SetUp() override {
    PlazaLoadFixture::SetUp();
    useGraphApp();
    // Takes the implicit app events and drops them, so they play no part in these tests.
    PZAppEvents::setImplicitEventRecorder([](const PZAppEvents::ImplicitEvent&) {});
    window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
    window->makeKeyAndVisible();
    // The session hands itself over as the delegate, and the maker wraps it. Each login gets a new
    // recorder, so its list of calls starts empty without being cleared.
    PZLoginDialog::setMaker([this](const std::string& url, const Value::Dictionary& params,
                                   std::weak_ptr<PZLoginDialogDelegate> delegate) -> std::shared_ptr<PZDialog> {
      counting = std::make_shared<CountingDelegate>(
          std::static_pointer_cast<PZSession>(std::dynamic_pointer_cast<PZSession>(delegate.lock())));
      dialog = PZLoginDialogView::create(url, params, counting);
      return dialog;
    });
    // Both callbacks answer false, so no URL counts as opened outside the app. The second still
    // notes the URL it was given, which is how the help link is checked.
    plat::URLOpener::shared().setBackend({[](const std::string&) { return false; },
                                          [this](const std::string& url) {
                                            opened.push_back(url);
                                            return false;
                                          }});
  }
  void TearDown() override {
    // A test that stopped before its login started has no dialog.
    if (dialog) dialog->removeFromSuperview();
    window.reset();
    // The maker captures this fixture, so it must not stay installed after the test.
    PZLoginDialog::setMaker(nullptr);
    PZAppEvents::setImplicitEventRecorder(nullptr);
    plat::URLOpener::shared().setBackend({});
    // Put back here as well as in the timeout test, because a failed ASSERT can leave that test
    // before its own reset.
    PZDialogView::setPageTimeoutInterval(60);
    PZSettings::setRestrictedTreatment(PZRestrictedTreatmentNo);
    PZSession::resetActiveSessionForTesting();
    // Lets go of any reply still held, before the base class takes the server down.
    server.release();
    PlazaLoadFixture::TearDown();
  }
  // Starts the login: no reply scheme is registered, so the dialog it is.
  void startLogin() {
    // The null cache holds no token from an earlier login, so every session made here has to go
    // through the dialog.
    session = PZSession::create("123", std::vector<std::string>{"email"}, PZSessionDefaultAudienceNone, std::nullopt,
                                PZSessionTokenCachingStrategy::nullCacheInstance());
    // Each call adds one state and one error together, so the two lists stay in step and a second
    // call shows as a second entry.
    session->openWithCompletionHandler([this](PZSession&, PZSessionState state, const std::optional<plat::Error>& e) {
      states.push_back(state);
      errors.push_back(e);
    });
  }
  bool pageLoaded() {
    // The dialog may not exist yet, and an unloaded page has no form, so the one form serves as
    // the sign that the page is ready for input.
    return runMainLoopUntil([&] { return dialog && dialog->webView().page().forms.size() == 1; }, 30);
  }
  // The session heard, the dialog has gone, and a few more turns bring
  // nothing else.
  void settle() {
    ASSERT_TRUE(runMainLoopUntil([&] { return !states.empty(); }, 30));
    ASSERT_TRUE(runMainLoopUntil([&] { return !dialog || !dialog->superview(); }, 30));
    plat::RunLoop::main().runFor(0.1);
  }
  // What the dialog told the session, as its login error carries it.
  std::string reason() const {
    // Needs at least one recorded error entry, so it may only be called after settle has
    // succeeded. The reason sits one level down, in the inner error of the login error, and the
    // two texts in parentheses tell a missing error from a missing inner one.
    if (!errors.back()) return "(none)";
    const auto inner = plat::Error::fromValue(errors.back()->userInfo()[PZErrorInnerErrorKey]);
    return inner ? inner->userInfo()[PZErrorLoginFailedReason].stringValue() : "(no inner error)";
  }

  std::shared_ptr<plat::UIWindow> window;
  std::shared_ptr<PZLoginDialogView> dialog;
  std::shared_ptr<CountingDelegate> counting;
  std::shared_ptr<PZSession> session;
  std::vector<PZSessionState> states;
  std::vector<std::optional<plat::Error>> errors;
  std::vector<std::string> opened;
};

// The whole successful path: the form is submitted, the server redirects to the pzconnect address
// with a token, the dialog reads it, and the session opens. Both ends are checked, what the
// session received and what the server was sent.
TEST_F(InlineLogin, TheFormsRedirectOpensTheSessionThroughTheDialog) {
  server.serveDialogs();
  startLogin();
  ASSERT_TRUE(pageLoaded());
  EXPECT_EQ(dialog->superview(), window->subviews().back().get()) << "on screen in the modal background";
  EXPECT_EQ(dialog->webView().page().title, "Log in to Plaza");
  const auto& fields = dialog->webView().page().forms[0].fields;
  ASSERT_EQ(fields[0].name, "redirect_uri");
  EXPECT_EQ(fields[0].value, "pzconnect://success");
  EXPECT_EQ(fields[1].value, "123");

  // The last field is the button that submits, and passing its index presses it, which is why
  // "login" is among the posted values below.
  ASSERT_TRUE(dialog->webView().submitForm(0, fields.size() - 1));
  settle();
  EXPECT_EQ(counting->calls, std::vector<std::string>{"login pz-token-1"});
  EXPECT_EQ(states, std::vector<PZSessionState>{PZSessionStateOpen});
  EXPECT_EQ(session->accessToken(), "pz-token-1");
  // The dialog turns the 3600 seconds into a date, so the test measures the distance from now and
  // allows 5 seconds for the time that has passed.
  const auto ahead = *counting->expiry - PZUtility::currentDate();
  EXPECT_NEAR(std::chrono::duration<double>(ahead).count(), 3600, 5);
  EXPECT_EQ(counting->params.at("access_token"), "pz-token-1");
  EXPECT_EQ(counting->params.at("expires_in"), "3600");
  std::vector<testsupport::GraphCall> posted;
  for (const auto& call : server.graphCalls()) {
    // The server also logs the loading of the page, so only the submission is picked out; there
    // must be exactly one.
    if (call.path == "/dialog/oauth/submit") posted.push_back(call);
  }
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].method, "POST");
  EXPECT_EQ(posted[0].form.at("email"), "tuner@example.invalid");
  EXPECT_EQ(posted[0].form.at("login"), "1");
}

// Runs each ending as a login of its own and compares the complete list of calls, so an ending
// reported twice fails like one not reported.
TEST_F(InlineLogin, EveryEndReachesTheSessionOnce) {
  struct Case {
    std::string name;
    // Once the page has loaded.
    std::function<void(testsupport::PlazaServer&, PZLoginDialogView&)> act;
    std::string heard;
    PZSessionState state;
    std::string reason;
  };
  // The answer is set before the form is sent, since the server uses it to build the redirect. The
  // two values are the token and the expires_in, which may be left out.
  auto submitWith = [](testsupport::LoginAnswer answer) {
    return [answer](testsupport::PlazaServer& server, PZLoginDialogView& dialog) {
      server.setLoginAnswer(answer);
      dialog.webView().submitForm(0, dialog.webView().page().forms[0].fields.size() - 1);
    };
  };
  // Finds the link by its text. If the page has no such link nothing is followed, and the test
  // then fails in settle when no state arrives.
  auto followLink = [](const std::string& text) {
    return [text](testsupport::PlazaServer&, PZLoginDialogView& dialog) {
      const auto& links = dialog.webView().page().links;
      for (size_t i = 0; i < links.size(); ++i) {
        if (links[i].text == text) dialog.webView().followLink(i);
      }
    };
  };
  // A redirect without a token ends like the close button and both cancel links: reported as
  // cancelled, with the inline cancelled reason. An error code on the cancel link does not turn it
  // into a failure.
  const std::vector<Case> cases = {
      {"no expires_in", submitWith({"T2", std::nullopt}), "login T2", PZSessionStateOpen, "(none)"},
      {"expires_in 0", submitWith({"T3", "0"}), "login T3", PZSessionStateOpen, "(none)"},
      {"no token", submitWith({"", "3600"}), "not login: cancelled", PZSessionStateClosedLoginFailed,
       PZErrorLoginFailedReasonInlineCancelledValue},
      {"close button",
       [](testsupport::PlazaServer&, PZLoginDialogView& dialog) {
         dialog.closeButton().sendActionsForControlEvents(plat::kControlEventTouchUpInside);
       },
       "not login: cancelled", PZSessionStateClosedLoginFailed, PZErrorLoginFailedReasonInlineCancelledValue},
      {"cancel link", followLink("Not now"), "not login: cancelled", PZSessionStateClosedLoginFailed,
       PZErrorLoginFailedReasonInlineCancelledValue},
      {"cancel link with an error code", followLink("Cancel"), "not login: cancelled", PZSessionStateClosedLoginFailed,
       PZErrorLoginFailedReasonInlineCancelledValue},
  };
  server.serveDialogs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    states.clear();
    errors.clear();
    // Without this, pageLoaded could be satisfied by the finished dialog of the case before, whose
    // page still has its form.
    dialog.reset();
    startLogin();
    ASSERT_TRUE(pageLoaded());
    c.act(server, *dialog);
    settle();
    EXPECT_EQ(counting->calls, std::vector<std::string>{c.heard});
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0], c.state);
    EXPECT_EQ(reason(), c.reason);
    // A missing expires_in and a value of 0 are different: the first passes no expiry at all, the
    // second one in the distant future.
    if (c.name == "no expires_in") {
      EXPECT_FALSE(counting->expiry);
    }
    if (c.name == "expires_in 0") {
      EXPECT_EQ(counting->expiry, PZUtility::distantFuture());
    }
  }
  // The help link leaves the dialog for the browser and ends nothing.
  states.clear();
  startLogin();
  ASSERT_TRUE(pageLoaded());
  followLink("Need help?")(server, *dialog);
  EXPECT_EQ(opened, std::vector<std::string>{"https://www.plaza.invalid/help"});
  EXPECT_TRUE(counting->calls.empty());
  // Following the help link left the login running. Cancelling ends it, and gives settle the state
  // it waits for.
  dialog->cancel();
  settle();
}

// When the page itself never arrives, the login must fail as not cancelled, unlike the endings the
// user chooses.
TEST_F(InlineLogin, APageThatFailsToLoadFailsTheLoginOnce) {
  struct Case {
    std::string name;
    std::function<void(testsupport::PlazaServer&)> arrange;
  };
  const std::vector<Case> cases = {
      {"a timeout",
       [](testsupport::PlazaServer& server) {
         // Far below the usual 60 seconds, and below the 30 that settle is willing to wait.
         PZDialogView::setPageTimeoutInterval(0.5);
         server.serveDialogs();
         server.setTrouble("/dialog/oauth", testsupport::Trouble{.hold = true});
       }},
      {"a page cut off",
       [](testsupport::PlazaServer& server) {
         server.serveDialogs();
         server.setTrouble("/dialog/oauth", testsupport::Trouble{.closeAfter = 100});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server of its own for each page.
    testsupport::PlazaServer own;
    // Sends the dialog's page request to this case's server instead of the fixture's. It has to
    // come before the login starts, as does the trouble arranged below.
    PZUtility::setBaseDomain(own.baseDomain());
    states.clear();
    errors.clear();
    c.arrange(own);
    startLogin();
    // There is no wait for a loaded page, because in these cases it never gets its form.
    settle();
    EXPECT_EQ(counting->calls, std::vector<std::string>{"not login: failed"});
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0], PZSessionStateClosedLoginFailed);
    EXPECT_EQ(reason(), PZErrorLoginFailedReasonNotCancelled);
    // The timeout case still has a held reply, which is released before this server goes out of
    // scope.
    own.release();
    // The next case must fail because its page is cut off, not because the short timeout is still
    // in force.
    PZDialogView::setPageTimeoutInterval(60);
  }
}

}  // namespace
