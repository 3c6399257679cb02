// The legacy facade over a real session and the loopback stand-in, on the
// virtual clock: its login through the stand-in's login page, the token it
// keeps in its cache (and relays to its observers), the session it
// rebuilds around a token set from outside, the daily extension, and the
// web dialogs it shows.
#include "plaza/dialogs/Plaza.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Json.h"
#include "foundation/URLOpener.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionManualTokenCachingStrategy.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZDialogView.h"
#include "plaza/dialogs/PZFrictionlessRequestSettings.h"
#include "plaza/dialogs/PZLoginDialogView.h"
#include "plaza/dialogs/PZSessionDelegate.h"
#include "support/PickerFixture.h"
#include "ui/UIButton.h"

namespace {

using plat::Value;
using testsupport::GraphCall;
using testsupport::Reply;

// Writes down the facade's session events in order. The two ways of not logging in get different
// words, so a test can tell a cancelled login from a failed one.
class RecordingSessionDelegate : public PZSessionDelegate {
 public:
  void pzDidLogin() override { heard.push_back("login"); }
  void pzDidNotLogin(bool cancelled) override { heard.push_back(cancelled ? "not login: cancelled" : "not login"); }
  void pzDidExtendToken(const std::string& token, const Value::Date& expiresAt) override {
    heard.push_back("extended " + token);
    // Kept apart from the list, so the date can be compared exactly.
    extendedUntil = expiresAt;
  }
  void pzDidLogout() override { heard.push_back("logout"); }
  std::vector<std::string> heard;
  Value::Date extendedUntil;
};

// Notes what reaches a caller's own dialog delegate; for a login dialog the tests expect this list
// to stay empty.
class RecordingDialogDelegate : public PZDialogDelegate {
 public:
  void dialogDidComplete(PZDialogView&) override { heard.push_back("complete"); }
  void dialogDidNotComplete(PZDialogView&) override { heard.push_back("not complete"); }
  void dialogDidFailWithError(PZDialogView&, const plat::Error&) override { heard.push_back("failed"); }
  std::vector<std::string> heard;
};

// Reads the facade's token inside each notification, so an entry shows the value as it stood at
// that moment: still the old one at "will", the new one at "did". It holds a plain reference, so
// the facade has to outlive it.
class RecordingObserver : public PlazaObserver {
 public:
  explicit RecordingObserver(Plaza& plaza) : plaza(plaza) {}
  void plazaWillChangeValueForKey(std::string_view key) override {
    heard.push_back("will " + std::string(key) + " " + plaza.accessToken().value_or("(none)"));
  }
  void plazaDidChangeValueForKey(std::string_view key) override {
    heard.push_back("did " + std::string(key) + " " + plaza.accessToken().value_or("(none)"));
  }
  Plaza& plaza;
  std::vector<std::string> heard;
};

// Counts the legacy calls of the requests the test makes.
class RecordingRequestDelegate : public PZRequestDelegate {
 public:
  // Announces which optional calls this delegate takes: a loaded result and a failure, the two
  // counted below.
  uint32_t respondsTo() const override { return RespondsToDidLoad | RespondsToDidFailWithError; }
  void requestDidLoad(PZRequest&, const Value&) override { ++loaded; }
  void requestDidFailWithError(PZRequest&, const plat::Error&) override { ++failed; }
  int loaded = 0;
  int failed = 0;
};

class Facade : public plazatest::PickerFixture {
 protected:
  void SetUp() override {
    PickerFixture::SetUp();
    window->makeKeyAndVisible();
    // The token and the lifetime in seconds that the login page hands out: 172800 = 2 * 86400.
    server.serveDialogs({"pz-token-1", "172800"});  // two days
    server.handleGraph("/me/apprequestformerrecipients", [](const GraphCall&) {
      return Reply(200, R"({"data": [{"recipient_id": "123"}, {"recipient_id": "456"}]})", "application/json");
    });
    server.handleGraph("/me", [](const GraphCall&) { return Reply(200, R"({"id": "7"})", "application/json"); });
    // Reads extensionReply when the call arrives, not now, so a test can change the reply after
    // SetUp.
    server.handleGraph("/method/auth.extendSSOAccessToken", [this](const GraphCall&) { return extensionReply; });
    PZLoginDialogView::install();
    // No app or browser takes a login: the session logs in inline.
    plat::URLOpener::shared().setBackend({[](const std::string&) { return false; },
                                          [](const std::string&) { return false; }});
    // Created last, once the server, the login dialog and the URL opener it may use are in place.
    plaza = Plaza::create("123", delegate);
  }
  void TearDown() override {
    // The facade goes first; the window and the server stay until the dismissals it may have left
    // behind have run.
    plaza.reset();
    advance(1);  // dismissals finish
    // The dialog maker, the URL opener's backend and the active session are shared by the whole
    // process, so they are cleared for the tests that follow.
    PZLoginDialog::setMaker(nullptr);
    plat::URLOpener::shared().setBackend({});
    PZSession::resetActiveSessionForTesting();
    PickerFixture::TearDown();
  }

  // The dialog on screen (in the window's modal background view).
  PZDialogView* shown() const {
    // Topmost subview of the window, then its first child; null while nothing is presented or when
    // that child is not a dialog.
    if (window->subviews().empty() || window->subviews().back()->subviews().empty()) return nullptr;
    return dynamic_cast<PZDialogView*>(window->subviews().back()->subviews()[0].get());
  }
  bool loginPageLoaded() {
    // The page counts as loaded once it has exactly one form, which submitLoginForm then relies
    // on. The null check lets it be called before the dialog has appeared.
    return settle([&] { return shown() && shown()->webView().page().forms.size() == 1; });
  }
  void submitLoginForm() {
    auto& webView = shown()->webView();
    // Submits the first form by its last field, so the page's submit button has to come last. An
    // ASSERT that fails here ends this helper, not the test that called it.
    ASSERT_TRUE(webView.submitForm(0, webView.page().forms[0].fields.size() - 1));
  }
  // The access token each call to the path carried, in order.
  std::vector<std::string> tokensSentTo(const std::string& path) const {
    // Looks in the query first and then in the posted form, since the calls may carry the token in
    // either. A call without one still adds "(none)", which keeps the list in step with the calls.
    std::vector<std::string> tokens;
    for (const GraphCall& call : callsTo(path)) {
      std::string token = "(none)";
      if (auto found = call.query.find("access_token"); found != call.query.end()) {
        token = found->second;
      } else if (auto posted = call.form.find("access_token"); posted != call.form.end()) {
        token = posted->second;
      }
      tokens.push_back(token);
    }
    return tokens;
  }
  // Negative for a date in the past. The clock is the one the facade uses, so tests compare
  // lifetimes and not calendar dates.
  static double secondsFromNow(const Value::Date& date) {
    return std::chrono::duration<double>(date - PZUtility::currentDate()).count();
  }
  // Sets the token the way an outside caller would, through the two public setters, with the
  // expiry counted from the current virtual time.
  void setToken(const std::string& token, std::chrono::seconds lifetime) {
    plaza->setAccessToken(token);
    plaza->setExpirationDate(PZUtility::currentDate() + lifetime);
  }

  Reply extensionReply{200, R"({"access_token": "pz-token-2", "expires_at": 1800000000})", "application/json"};
  std::shared_ptr<RecordingSessionDelegate> delegate = std::make_shared<RecordingSessionDelegate>();
  RecordingRequestDelegate requestDelegate;
  // Declared after both delegates, so it is destroyed before the request delegate, which it is
  // handed by plain pointer.
  std::shared_ptr<Plaza> plaza;
};

TEST_F(Facade, LogsInThroughTheLoginPageAndExtendsItsTokenAfterADay) {
  RecordingObserver observer(*plaza);
  // With a permission: the manual cache keeps none, yet the sessions built
  // around later tokens must take them.
  plaza->authorize({"email"});
  // Added after authorize, so the list holds nothing of what authorize itself may change; it
  // starts with the token the login stores.
  plaza->addObserver(&observer);
  ASSERT_TRUE(loginPageLoaded());
  submitLoginForm();
  ASSERT_TRUE(settle([&] { return !delegate->heard.empty(); }));
  EXPECT_EQ(delegate->heard, std::vector<std::string>{"login"});
  ASSERT_TRUE(plaza->session());
  EXPECT_TRUE(plaza->session()->isOpen());
  EXPECT_TRUE(plaza->isSessionValid());
  EXPECT_EQ(plaza->accessToken(), "pz-token-1");
  // A second of tolerance covers the time between the server's answer and this check.
  EXPECT_NEAR(secondsFromNow(*plaza->expirationDate()), 172800, 1);
  EXPECT_EQ(plaza->lastAccessTokenUpdate(), PZUtility::currentDate());
  // The session stored the token in the facade's cache; observers heard it
  // before and after, key by key.
  EXPECT_FALSE(plaza->hasUpdatedAccessToken());
  // The token is stored before its expiry: both expirationDate entries already show the new token.
  EXPECT_EQ(observer.heard, (std::vector<std::string>{"will accessToken (none)", "did accessToken pz-token-1",
                                                      "will expirationDate pz-token-1",
                                                      "did expirationDate pz-token-1"}));
  // The observer is a local of this test and the facade lives on in the fixture, so it has to be
  // removed before it goes out of scope. Doing it here also keeps the extension below out of its
  // list.
  plaza->removeObserver(&observer);
  // The login reloads the frictionless recipients.
  ASSERT_TRUE(settle([&] { return plaza->frictionlessRequestSettings()->recipientIDs().size() == 2; }));

  // Just short of a day: no extension.
  advance(24 * 3600 - 1);
  // Sent 86399 seconds after the token was stored, one second below the limit.
  plaza->requestWithGraphPath("me", &requestDelegate);
  ASSERT_TRUE(settle([&] { return requestDelegate.loaded == 1; }));
  EXPECT_FALSE(plaza->isExtendingAccessToken());
  EXPECT_TRUE(callsTo("/method/auth.extendSSOAccessToken").empty());

  // A day: the next request extends the token first.
  advance(1);
  // The added second makes 86400, so a full day is enough. The old session is kept to show further
  // down that the extension replaced it.
  const auto session = plaza->session();
  plaza->requestWithGraphPath("me", &requestDelegate);
  // Already true when the request call returns, before the run loop has delivered any answer.
  EXPECT_TRUE(plaza->isExtendingAccessToken());
  // The extension and the request get separate answers, so both are waited for.
  ASSERT_TRUE(settle([&] { return !plaza->isExtendingAccessToken() && requestDelegate.loaded == 2; }));
  // The extension itself still goes out with the old token; the reply brings the new one.
  EXPECT_EQ(tokensSentTo("/method/auth.extendSSOAccessToken"), std::vector<std::string>{"pz-token-1"});
  EXPECT_EQ(delegate->heard, (std::vector<std::string>{"login", "extended pz-token-2"}));
  EXPECT_EQ(delegate->extendedUntil, PZUtility::expirationDateFromExpirationUnixTimeString("1800000000"));
  EXPECT_EQ(plaza->accessToken(), "pz-token-2");
  EXPECT_EQ(plaza->lastAccessTokenUpdate(), PZUtility::currentDate());
  // A new session with the new token serves the next request.
  EXPECT_NE(plaza->session(), session);
  EXPECT_EQ(plaza->session()->accessToken(), "pz-token-2");
  plaza->requestWithGraphPath("me", &requestDelegate);
  ASSERT_TRUE(settle([&] { return requestDelegate.loaded == 3; }));
  EXPECT_EQ(tokensSentTo("/me").back(), "pz-token-2");
  // Still one call after a further request: storing the new token reset the update time, so the
  // next day starts from there.
  EXPECT_EQ(callsTo("/method/auth.extendSSOAccessToken").size(), 1u);

  // Logging out closes the session but leaves the object in place, so it can still be asked
  // whether it is open. The recipients belonged to the user and are cleared too.
  plaza->logout();
  EXPECT_FALSE(plaza->isSessionValid());
  EXPECT_FALSE(plaza->session()->isOpen());
  EXPECT_TRUE(plaza->frictionlessRequestSettings()->recipientIDs().empty());
  EXPECT_EQ(delegate->heard.back(), "logout");
}

TEST_F(Facade, TheTokenItHoldsAndTheSessionsItBuildsAroundIt) {
  // Valid only with a token and an expiry strictly later than now.
  const struct {
    const char* name;
    std::optional<std::string> token;
    std::optional<std::chrono::seconds> lifetime;
    bool valid;
  } validity[] = {
      {"an hour left", "T", std::chrono::seconds(3600), true},
      {"a second left", "T", std::chrono::seconds(1), true},
      {"expiring now", "T", std::chrono::seconds(0), false},
      {"expired", "T", std::chrono::seconds(-1), false},
      {"no expiry", "T", std::nullopt, false},
      {"no token", std::nullopt, std::chrono::seconds(3600), false},
  };
  for (const auto& c : validity) {
    // The two setters are independent, so a case can leave either value out. An expiry of zero
    // seconds equals the current time and is already invalid.
    plaza->setAccessToken(c.token);
    plaza->setExpirationDate(c.lifetime ? std::optional(PZUtility::currentDate() + *c.lifetime) : std::nullopt);
    EXPECT_EQ(plaza->isSessionValid(), c.valid) << c.name;
    // True in each case, even for an absent token, as no request in this loop picks the change up.
    EXPECT_TRUE(plaza->hasUpdatedAccessToken()) << c.name;
  }

  // A token set from outside: the next request rebuilds the session
  // around it, the one after that keeps the session.
  setToken("OUTSIDE", std::chrono::hours(1));
  // The session is rebuilt inside this call: the flag is down and the new session is there before
  // any answer has come.
  plaza->requestWithGraphPath("me", &requestDelegate);
  EXPECT_FALSE(plaza->hasUpdatedAccessToken());
  const auto session = plaza->session();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->isOpen());
  EXPECT_EQ(session->accessToken(), "OUTSIDE");
  // The rebuilt session shares the facade's own cache, so what it stores later ends up in the
  // facade.
  EXPECT_EQ(session->tokenCachingStrategy(), plaza->tokenCaching());
  plaza->requestWithGraphPath("me", PZRequest::Parameters{{"fields", Value("id")}}, &requestDelegate);
  // Compares the pointers: the same session object, not just one with an equal token.
  EXPECT_EQ(plaza->session(), session);
  ASSERT_TRUE(settle([&] { return requestDelegate.loaded == 2; }));
  EXPECT_EQ(tokensSentTo("/me"), (std::vector<std::string>{"OUTSIDE", "OUTSIDE"}));

  // Another token: the open session gives way to a new one.
  setToken("OUTSIDE-2", std::chrono::hours(1));
  plaza->requestWithGraphPath("me", &requestDelegate);
  // The local pointer keeps the replaced session alive, so the test can see that it was closed and
  // not merely dropped.
  EXPECT_FALSE(session->isOpen());
  EXPECT_EQ(plaza->session()->accessToken(), "OUTSIDE-2");
  ASSERT_TRUE(settle([&] { return requestDelegate.loaded == 3; }));
  EXPECT_EQ(tokensSentTo("/me").back(), "OUTSIDE-2");

  // A REST call needs its method; without one nothing is sent.
  PZRequest::Parameters params{{"uids", Value("7")}};
  // Returns null in place of a request, and the log line shows the parameters that came without a
  // method.
  EXPECT_EQ(plaza->requestWithParams(params, &requestDelegate), nullptr);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back(), "PZSDKLog: API Method must be specified: {uids = 7}");
}

TEST_F(Facade, TheExtensionTakesWhatTheReplyCarries) {
  // The expiry is empty where the old date has to stay. A reply needs both a token and expires_at
  // to count: with one of them alone nothing is taken, not even the token. The date may be a
  // number or text, and 0 stands for a date in the distant future.
  const struct {
    const char* name;
    Reply reply;
    std::optional<std::string> token;  // afterwards
    std::optional<Value::Date> expiry;
    bool extended;
  } cases[] = {
      {"a date", {200, R"({"access_token": "NEW", "expires_at": 1800000000})", "application/json"}, "NEW",
       PZUtility::expirationDateFromExpirationUnixTimeString("1800000000"), true},
      {"a date as text", {200, R"({"access_token": "NEW", "expires_at": "1800000000"})", "application/json"}, "NEW",
       PZUtility::expirationDateFromExpirationUnixTimeString("1800000000"), true},
      {"expires_at 0", {200, R"({"access_token": "NEW", "expires_at": 0})", "application/json"}, "NEW",
       PZUtility::distantFuture(), true},
      {"no expires_at", {200, R"({"access_token": "NEW"})", "application/json"}, "OLD", std::nullopt, false},
      {"no token", {200, R"({"expires_at": 1800000000})", "application/json"}, "OLD", std::nullopt, false},
      {"a failure", {500, R"({"error": {"message": "down", "code": 2}})", "application/json"}, "OLD", std::nullopt,
       false},
  };
  // The request delegate belongs to the fixture and is never reset, so its counts are compared
  // with a running total over all cases.
  int requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh facade has never updated its token: the first request with
    // a valid one extends it.
    delegate->heard.clear();
    // The new facade replaces the one from the last case, along with its token and update time.
    plaza = Plaza::create("123", delegate);
    extensionReply = c.reply;
    setToken("OLD", std::chrono::hours(1));
    // Read before the request, as a successful extension overwrites it.
    const Value::Date oldExpiry = *plaza->expirationDate();
    plaza->requestWithGraphPath("me", &requestDelegate);
    EXPECT_TRUE(plaza->isExtendingAccessToken());
    ++requests;
    // The request itself may load or fail, so the sum of both is compared; a failed extension must
    // not keep it from being answered.
    ASSERT_TRUE(settle([&] {
      return !plaza->isExtendingAccessToken() && requestDelegate.loaded + requestDelegate.failed == requests;
    }));
    EXPECT_EQ(plaza->accessToken(), c.token);
    // The expected date is read only for extended cases, the ones that have one in the table.
    EXPECT_EQ(plaza->expirationDate(), c.extended ? *c.expiry : oldExpiry);
    if (c.extended) {
      EXPECT_EQ(delegate->heard, std::vector<std::string>{"extended NEW"});
      EXPECT_EQ(plaza->session()->accessToken(), "NEW");
      // A stored extension renews the update time, so the facade is not due again at once.
      EXPECT_FALSE(plaza->shouldExtendAccessToken());
    } else {
      // Nothing changed: the next request tries again.
      EXPECT_TRUE(delegate->heard.empty());
      EXPECT_TRUE(plaza->shouldExtendAccessToken());
    }
  }
}

TEST_F(Facade, AnOauthDialogLogsTheFacadeInWithItsOwnToken) {
  // Frictionless requests on from the start: the login reloads them.
  plaza->enableFrictionlessRequests();
  auto dialogDelegate = std::make_shared<RecordingDialogDelegate>();
  Value::Dictionary params{{"scope", Value("email")}};
  plaza->dialog("oauth", params, dialogDelegate);
  // The caller's dictionary is filled in place. Comparing it whole shows that the scope survives
  // and that no access token is added to a login.
  EXPECT_EQ(params, (Value::Dictionary{{"display", Value("touch")},
                                       {"redirect_uri", Value("pzconnect://success")},
                                       {"response_type", Value("token")},
                                       {"scope", Value("email")},
                                       {"sdk", Value("2")}}));
  // The name "oauth" selects the login dialog; the other names in these tests give a plain one.
  ASSERT_TRUE(dynamic_cast<PZLoginDialogView*>(plaza->pzDialog().get()));
  ASSERT_TRUE(loginPageLoaded());
  EXPECT_EQ(shown()->serverURL(), PZUtility::dialogBaseURL() + "oauth");
  submitLoginForm();
  ASSERT_TRUE(settle([&] { return !delegate->heard.empty(); }));
  EXPECT_EQ(delegate->heard, std::vector<std::string>{"login"});
  EXPECT_TRUE(dialogDelegate->heard.empty()) << "the given delegate has no part in a login";

  // The dialog's token is the facade's, and the recipients load with it on
  // a session made for it.
  EXPECT_TRUE(plaza->isSessionValid());
  // This token came from the dialog and not from a session's login, so the facade has to store it
  // itself.
  EXPECT_EQ(plaza->accessToken(), "pz-token-1");
  EXPECT_NEAR(secondsFromNow(*plaza->expirationDate()), 172800, 1);
  ASSERT_TRUE(plaza->session());
  EXPECT_TRUE(plaza->session()->isOpen());
  EXPECT_EQ(plaza->session()->accessToken(), "pz-token-1");
  // (The first load, without a user, came with enabling.)
  ASSERT_TRUE(settle([&] { return !plaza->frictionlessRequestSettings()->activeRequest(); }));
  // The first load went out when frictionless requests were enabled, before any login, and so
  // carried the application id and client token. The second carries the user's token.
  EXPECT_EQ(tokensSentTo("/me/apprequestformerrecipients"), (std::vector<std::string>{"123|CT", "pz-token-1"}));
  EXPECT_EQ(plaza->frictionlessRequestSettings()->recipientIDs().size(), 2u);

  // The same login again stores nothing new: no rebuild.
  const auto session = plaza->session();
  // Calls the facade's login handler directly with the token and expiry it already holds. Were
  // they treated as new, the flag would go up and the next request would replace the session.
  plaza->pzDialogLogin("pz-token-1", plaza->expirationDate(), {});
  EXPECT_FALSE(plaza->hasUpdatedAccessToken());
  EXPECT_EQ(plaza->session(), session);

  // Closed: not logged in, and no token.
  advance(1);
  // Without this, the token of the first login would still make the session valid at the end.
  plaza->logout();
  // Drops the "login" and "logout" entries, so the list below holds the second dialog's outcome
  // alone.
  delegate->heard.clear();
  plaza->dialog("oauth", dialogDelegate);
  ASSERT_TRUE(loginPageLoaded());
  // Goes through the button's own touch event. The delegate is checked right after it, so it is
  // told before the call returns.
  shown()->closeButton().sendActionsForControlEvents(plat::kControlEventTouchUpInside);
  EXPECT_EQ(delegate->heard, (std::vector<std::string>{"not login: cancelled"}));
  EXPECT_TRUE(dialogDelegate->heard.empty());
  EXPECT_FALSE(plaza->isSessionValid());
}

// Closing the dialog and getting no token both count as cancelled; a page that fails to load is
// the one case reported as a plain failure to log in.
TEST_F(Facade, AuthorizeTellsHowTheLoginEnded) {
  struct Case {
    std::string name;
    std::function<void()> act;  // once the page has loaded
    std::string heard;
  };
  const std::vector<Case> cases = {
      {"the close button",
       [this] { shown()->closeButton().sendActionsForControlEvents(plat::kControlEventTouchUpInside); },
       "not login: cancelled"},
      {"no token",
       [this] {
         // The answer stays set for the cases after this one. The last case never submits the
         // form, so it does not meet it.
         server.setLoginAnswer({"", "3600"});
         submitLoginForm();
       },
       "not login: cancelled"},
      {"a page that fails",
       [this] { shown()->didFailLoadWithError(shown()->webView(), plat::Error("NSURLErrorDomain", -1001)); },
       "not login"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate->heard.clear();
    plaza->authorize({"email"});
    ASSERT_TRUE(loginPageLoaded());
    c.act();
    // Submitting the form takes a round trip to the server, so the outcome may come later than the
    // action.
    ASSERT_TRUE(settle([&] { return !delegate->heard.empty(); }));
    EXPECT_EQ(delegate->heard, std::vector<std::string>{c.heard});
    EXPECT_FALSE(plaza->isSessionValid());
    // Gives the old dialog time to leave the window; otherwise shown() could still find it in the
    // next case.
    advance(1);
  }
}

TEST_F(Facade, WebDialogsCarryTheTokenAndGoWithoutShowingOnlyToFormerRecipients) {
  // The facade's first request tries to extend the token: keep it.
  extensionReply = Reply(200, "{}", "application/json");
  setToken("a%7Cb", std::chrono::hours(1));
  plaza->enableFrictionlessRequests();
  // The recipients have to be in the cache, 123 and 456, before the first dialog asks whether it
  // may stay invisible.
  ASSERT_TRUE(settle([&] { return plaza->frictionlessRequestSettings()->recipientIDs().size() == 2; }));
  const auto dialogDelegate = std::make_shared<RecordingDialogDelegate>();
  struct Case {
    const char* name;
    const char* dialog;
    std::optional<std::string> to;
    bool invisible;
    bool frictionlessParameters;
  };
  // (The forms "to" may take are the recipient cache's too; its tests
  // have the rest.)
  const Case cases[] = {
      {"to as JSON", "apprequests", R"(["123",456])", true, true},
      {"to with commas", "apprequests", "123, 456", true, true},
      {"to someone new", "apprequests", "123,789", false, true},
      {"no to", "apprequests", std::nullopt, false, true},
      {"a feed", "feed", "123", false, false},
  };
  // A request dialog stays invisible when everyone in "to" is a former recipient. "123, 456"
  // qualifies, while "123,789" does not because of 789. Without a "to" it shows, and a feed dialog
  // shows even for 123 and gets no frictionless parameters.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, since the dialog call writes into it and leftovers would blur the
    // next comparison.
    Value::Dictionary params;
    if (c.to) params["to"] = Value(*c.to);
    plaza->dialog(c.dialog, params, dialogDelegate);
    auto* dialog = dynamic_cast<PZDialogView*>(plaza->pzDialog().get());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->serverURL(), PZUtility::dialogBaseURL() + c.dialog);
    EXPECT_EQ(dialog->isViewInvisible(), c.invisible);
    EXPECT_EQ(dialog->delegate(), dialogDelegate);
    EXPECT_EQ(params["app_id"], Value("123"));
    EXPECT_EQ(params["sdk"], Value("2"));
    EXPECT_EQ(params["display"], Value("touch"));
    EXPECT_EQ(params["redirect_uri"], Value("pzconnect://success"));
    // The token was set as "a%7Cb"; %7C decodes to the bar, which gives "a|b".
    EXPECT_EQ(params["access_token"].stringValue(), "a|b") << "percent-decoded";
    EXPECT_EQ(params.count("frictionless") == 1 && params.count("get_frictionless_recipients") == 1,
              c.frictionlessParameters);
    // The dialog received the same parameters that were written back to the caller.
    EXPECT_EQ(dialog->params(), params);
    dialog->cancel();
    // The dismissal has to finish before the next dialog is shown.
    advance(1);
  }

  // Frictionless requests off: every request dialog shows, plainly.
  plaza = Plaza::create("123", delegate);
  // Puts 123 in the cache by hand, so a visible dialog can be explained only by the requests being
  // off, not by an unknown recipient.
  plaza->frictionlessRequestSettings()->updateRecipientCacheWithRecipients({"123"});
  Value::Dictionary params{{"to", Value("123")}};
  plaza->dialog("apprequests", params, dialogDelegate);
  auto* dialog = dynamic_cast<PZDialogView*>(plaza->pzDialog().get());
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(dialog->isViewInvisible());
  EXPECT_EQ(params.count("frictionless"), 0u);
  // The new facade was never given a token, so the parameter is left out altogether.
  EXPECT_EQ(params.count("access_token"), 0u) << "no valid session";
  dialog->cancel();
}

// Needs neither server nor window, so it runs without the fixture.
TEST(PlazaUrlsTest, OwnBaseUrlAndQueryParameters) {
  // With a suffix, the scheme is "pz", the application id and the suffix run together; the facade
  // created below without one gives "pz123".
  auto plaza = Plaza::create("123", std::string("lite"), {});
  EXPECT_EQ(plaza->getOwnBaseUrl(), "pz123lite://authorize");
  EXPECT_EQ(Plaza::create("123", {})->getOwnBaseUrl(), "pz123://authorize");
  // A repeated name keeps its last value, so a is 2. A part without "=" is dropped, "3=4" is cut
  // at the second "=" and leaves 3, %20 becomes a space, and "=5" is kept under an empty name.
  EXPECT_EQ(Plaza::parseURLParams("a=1&b=x%20y&novalue&a=2&c=3=4&=5"),
            (std::map<std::string, std::string>{{"", "5"}, {"a", "2"}, {"b", "x y"}, {"c", "3"}}));
}

}  // namespace
