// Logins of a session: opening, reauthorizing and repairing through the
// strategies, the inline dialog (a fake one the test finishes), reply URLs,
// the system account (a fake store) and, for reauthorizations, the
// validation requests against the loopback Plaza server.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "foundation/Exception.h"
#include "foundation/URLOpener.h"
#include "net/AccountStore.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZDialogServices.h"
#include "plaza/core/PZErrorUtility.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "plaza/core/PZSessionUtility.h"
#include "plaza/core/PZSystemAccountStoreAdapter.h"
#include "support/LoginFixture.h"
#include "support/PlazaLoadFixture.h"
#include "testsupport/RunLoopWait.h"

namespace {

using plazatest::FakeDialog;
using plazatest::Heard;
using plazatest::LoginFixture;

using plat::Value;
using testsupport::GraphCall;
using testsupport::Reply;
using testsupport::runMainLoopUntil;

// A store holding one Plaza account; its access answer is scripted, given
// on the asking thread, and may first let the clock run (the user reading
// the system's dialog).
class ScriptedStore : public plat::AccountStore {
 public:
  // Leaves its completion uncalled; the answers come from the variant with options below.
  void requestAccessToAccountsWithType(const std::string&, AccessCompletion) override {}
  // The account is there in every case and only its token varies. An empty token gives an account
  // that can't be used without asking the user.
  std::vector<plat::Account> accountsWithAccountType(const std::string&) const override {
    return {plat::Account{"acc-1", plat::kAccountTypeIdentifierPlaza, "user", "", "", token}};
  }
  bool hasAccountType(const std::string&) const override { return true; }
  // Reads the same flag as the scripted answer, so the store can't report access that it would
  // then refuse.
  bool accessGrantedToAccountsWithType(const std::string&) const override { return granted; }
  void requestAccessToAccountsWithOptions(const std::string&, const Value&,
                                          AccessWithOptionsCompletion completion) override {
    // The clock moves before the completion runs, so a caller that measures the time from asking
    // to the answer sees these seconds.
    if (secondsToAnswer > 0) plat::Clock::advanceBy(secondsToAnswer);
    completion(granted, error);
  }
  bool granted = true;
  std::string token = "SYSTOKEN";
  std::optional<plat::Error> error;
  double secondsToAnswer = 0;
};

// Having a text for "no error" lets the case tables list success and failure in the same column.
std::string loginFailedReasonOf(const std::optional<plat::Error>& error) {
  return error ? error->userInfo()[PZErrorLoginFailedReason].stringValue() : "(none)";
}
// The inner error is stored in the user info as a Value and has to be rebuilt before it can be
// read. A missing outer error and a missing inner one both give "(none)".
std::string innerReasonOf(const std::optional<plat::Error>& error) {
  if (!error) return "(none)";
  const auto inner = plat::Error::fromValue(error->userInfo()[PZErrorInnerErrorKey]);
  return inner ? inner->userInfo()[PZErrorLoginFailedReason].stringValue() : "(none)";
}

// Joins the SDK's fixture with the one that supplies the fake dialog, the opened URLs and the
// recorded events. The login part is installed last and removed first, so it always works on an
// SDK that is set up.
struct PZSessionLoginTest : plazatest::PlazaFixture, LoginFixture {
  void SetUp() override {
    PlazaFixture::SetUp();
    install();
  }
  void TearDown() override {
    uninstall();
    PlazaFixture::TearDown();
  }
  // Writes a bundle info with this one reply scheme. App switching is possible only if the scheme
  // is "pz" followed by the app ID, so "pz123" for the app "123" used here.
  void registerScheme(const std::string& scheme) {
    writeInfo(Value(Value::Dictionary{
        {"CFBundleURLTypes",
         Value(Value::Array{Value(Value::Dictionary{{"CFBundleURLSchemes", Value(Value::Array{Value(scheme)})}})})}}));
  }
  // Uses the null caching strategy, so these sessions keep their tokens out of the default cache
  // and don't influence each other through it.
  static PZSession::Ptr makeSession(std::vector<std::string> permissions = {}) {
    return PZSession::create("123", permissions, PZSessionDefaultAudienceNone, std::nullopt,
                             PZSessionTokenCachingStrategy::nullCacheInstance());
  }
  // Open through the dialog with the token.
  PZSession::Ptr openSession(const std::string& token, std::vector<std::string> permissions = {"email"}) {
    auto session = makeSession(permissions);
    // Dialog only, so no app or browser switch is tried on the way.
    session->openWithBehavior(PZSessionLoginBehaviorDialogOnly, nullptr);
    dialog->finish(token, {{"expires_in", "3600"}});
    EXPECT_TRUE(session->isOpen());
    // Drops the events of this first login, so that a test sees only what it causes itself
    // afterwards.
    events.clear();
    return session;
  }
};

TEST_F(PZSessionLoginTest, TheDialogsTokenOpensTheSessionCachesItAndLogsTheLogin) {
  // Created with the default caching strategy, unlike the other sessions, because the token is
  // looked up in that cache below.
  auto session = PZSession::create("123", std::vector<std::string>{"email"});
  Heard heard;
  session->openWithCompletionHandler(record(heard));
  // No reply scheme in the bundle: no app switch, the dialog instead.
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "PZSDKLog: Cannot use the Plaza app or Safari to authorize, pz123 is not registered as a "
                             "URL Scheme"});
  EXPECT_EQ(session->state(), PZSessionStateCreatedOpening);
  EXPECT_EQ(session->loginTypeOfPendingOpenUrlCallback(), PZSessionLoginTypeLoginDialog);
  ASSERT_TRUE(dialog && dialog->shown);
  EXPECT_EQ(dialog->url, PZUtility::dialogBaseURL() + "oauth");
  EXPECT_EQ(dialog->params["client_id"].stringValue(), "123");
  EXPECT_EQ(dialog->params["scope"].stringValue(), "email");
  EXPECT_EQ(dialog->params["e2e"].stringValue(), R"({"init":1700000000000})");
  // The state goes out with the dialog and would come back in a reply. It names the method and the
  // logger, and its marker tells the session that the state is its own.
  const auto state = PZUtility::simpleJSONDecode(dialog->params["state"].stringValue());
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["3_method"].stringValue(), "fallback_auth");
  EXPECT_TRUE((*state)[PZSessionClientStateMarker].boolValue());
  // Starting to open is not reported; the handler first hears of the session when the login ends.
  EXPECT_TRUE(heard.states.empty());

  dialog->finish("X", {{"access_token", "X"}, {"expires_in", "3600"}});
  EXPECT_EQ(session->state(), PZSessionStateOpen);
  EXPECT_EQ(session->accessToken(), "X");
  EXPECT_EQ(session->loginType(), PZSessionLoginTypeLoginDialog);
  // Compares exact times, so the clock must stand still between the token's arrival and this line.
  // The 3600 seconds sent are the one hour expected.
  EXPECT_EQ(session->expirationDate(), PZUtility::currentDate() + std::chrono::hours(1));
  EXPECT_EQ(session->permissions(), std::vector<std::string>{"email"});
  const auto cached = PZSessionTokenCachingStrategy::defaultInstance()->fetchPZAccessTokenData();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->accessToken(), "X");
  EXPECT_EQ(heard.states, std::vector<PZSessionState>{PZSessionStateOpen});
  EXPECT_FALSE(heard.errors[0]);
  // The login as a whole encloses the attempt by one method: two starts, then the method's end,
  // then the login's.
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"pz_mobile_login_start", "pz_mobile_login_method_start",
                                                    "pz_mobile_login_method_complete", "pz_mobile_login_complete"}));
  const Value& end = events.back().parameters;
  EXPECT_EQ(end["2_result"].stringValue(), "success");
  // The last event has the same logger ID that was sent in the state, which ties the dialog's side
  // of the login to the logged events.
  EXPECT_EQ(end["0_auth_logger_id"].stringValue(), (*state)["0_auth_logger_id"].stringValue());
  // The logger lives for one login only; the session lets go of it when the login is over.
  EXPECT_EQ(session->authLogger(), nullptr);
}

TEST_F(PZSessionLoginTest, ACancelledOrFailedDialogEndsTheOpenAsACancelledLogin) {
  for (const bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "failed load");
    events.clear();
    auto session = makeSession();
    Heard heard;
    session->openWithBehavior(PZSessionLoginBehaviorDialogOnly, record(heard));
    // True means the user cancelled, false that the dialog failed to load.
    dialog->notLogin(cancelled);
    EXPECT_EQ(session->state(), PZSessionStateClosedLoginFailed);
    ASSERT_EQ(heard.states, std::vector<PZSessionState>{PZSessionStateClosedLoginFailed});
    // The outer reason is "user cancelled" in both rounds, so a caller that wants to know about
    // the failed load has to look at the inner error, as the next check does.
    EXPECT_EQ(loginFailedReasonOf(heard.errors[0]), PZErrorLoginFailedReasonUserCancelledValue);
    EXPECT_EQ(innerReasonOf(heard.errors[0]),
              cancelled ? PZErrorLoginFailedReasonInlineCancelledValue : PZErrorLoginFailedReasonNotCancelled);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().eventName, "pz_mobile_login_complete");
    // The event doesn't distinguish the two cases either.
    EXPECT_EQ(events.back().parameters["2_result"].stringValue(), "cancelled");
    EXPECT_EQ(session->loginDialog(), nullptr);
  }
}

TEST_F(PZSessionLoginTest, OpeningRefusesBadCallsAndHonoursRestrictedTreatment) {
  {  // An unknown behaviour is only logged.
    auto session = makeSession();
    Heard heard;
    // Seven is outside the known behaviours. The call returns without changing anything: the
    // session stays created, so it could still be opened, and the handler is neither stored nor
    // called.
    session->openWithBehavior(static_cast<PZSessionLoginBehavior>(7), record(heard));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"PZSDKLog: 7 is not a valid PZSessionLoginBehavior. Ignoring open call."});
    EXPECT_EQ(session->state(), PZSessionStateCreated);
    EXPECT_FALSE(session->loginHandler());
    EXPECT_TRUE(heard.states.empty());
  }
  {  // An open session cannot be opened again.
    auto session = openSession("T");
    // Caught by hand instead of with a gtest macro, because the text of the reason is checked too.
    try {
      session->openWithCompletionHandler(nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const plat::Exception& e) {
      EXPECT_EQ(e.reason(), "PZSession: an attempt was made to open an already opened or closed session");
    }
  }
  {  // Restricted treatment refuses the login with code string "15".
    // The setting holds for the whole process, so it is put back to 0 at the end of this block;
    // otherwise the logins that follow would be refused as well.
    PZSettings::setRestrictedTreatment(1);
    auto session = makeSession();
    Heard heard;
    session->openWithCompletionHandler(record(heard));
    ASSERT_EQ(heard.states, std::vector<PZSessionState>{PZSessionStateClosedLoginFailed});
    EXPECT_EQ(loginFailedReasonOf(heard.errors[0]), PZErrorLoginFailedReasonOtherError);
    // The code is a string inside the user info. No inner error comes with it, since no strategy
    // was tried.
    EXPECT_EQ(heard.errors[0]->userInfo()[PZErrorLoginFailedOriginalErrorCode].stringValue(), "15");
    EXPECT_FALSE(heard.errors[0]->userInfo().find(PZErrorInnerErrorKey));
    PZSettings::setRestrictedTreatment(0);
  }
  {  // Without login UI and without a cached token nothing is opened.
    // The static call takes no app ID, so the default one has to be set.
    PZSettings::setDefaultAppID("123");
    // Cleared so that a dialog found afterwards must come from the call below.
    dialog = nullptr;
    auto before = PZSession::activeSession();
    EXPECT_FALSE(PZSession::openActiveSessionWithReadPermissions({"email"}, false, nullptr));
    // A refused open leaves the active session in place instead of replacing it with the one that
    // failed to open.
    EXPECT_EQ(PZSession::activeSessionIfExists(), before);
    EXPECT_EQ(dialog, nullptr) << "no login was started";
  }
}

TEST_F(PZSessionLoginTest, EveryAttemptSendsFreshWebParameters) {
  for (const bool compatibility : {false, true}) {
    SCOPED_TRACE(compatibility ? "platform compatibility" : "no compatibility");
    // Also a process-wide setting; it is switched off again after the loop.
    PZSettings::enablePlatformCompatibility(compatibility);
    auto session = openSession("T");
    // This call starts a reauthorization, which creates a new dialog with its own parameters; the
    // one from opening is not reused.
    session->requestNewReadPermissions({"user_likes"}, nullptr);
    ASSERT_TRUE(dialog);
    const Value::Dictionary& params = dialog->params;
    // Under platform compatibility both parameters are missing altogether, not sent empty.
    EXPECT_EQ(params.count("auth_type"), compatibility ? 0u : 1u);
    EXPECT_EQ(params.count("legacy_override"), compatibility ? 0u : 1u);
    if (!compatibility) {
      EXPECT_EQ(params.at("auth_type").stringValue(), "rerequest");
      EXPECT_EQ(params.at("legacy_override").stringValue(), "v2.0");
    }
    // Only the newly asked permission is sent. The session's "email" isn't repeated.
    EXPECT_EQ(params.at("scope").stringValue(), "user_likes");
    EXPECT_EQ(params.at("redirect_uri").stringValue(), "pzconnect://success");
    EXPECT_EQ(params.at("sdk_version").stringValue(), "3.14.1");
    // Kept in the session while the dialog is out, apart from the permissions it already has.
    EXPECT_EQ(session->requestedReauthPermissions(), std::vector<std::string>{"user_likes"});
    session->close();
  }
  PZSettings::enablePlatformCompatibility(false);
}

TEST_F(PZSessionLoginTest, ASecondRepairIsToldOneIsUnderWay) {
  auto session = openSession("T");
  // The dialog is left unfinished on purpose, so this repair is still running when the second one
  // is asked for.
  session->repairWithHandler(nullptr);
  EXPECT_TRUE(session->isRepairing());
  std::optional<plat::Error> second;
  // The second handler is called before the call returns, and the first repair goes on
  // undisturbed.
  session->repairWithHandler([&](PZSession&, const std::optional<plat::Error>& error) { second = error; });
  ASSERT_TRUE(second);
  EXPECT_EQ(second->domain(), PZSDKDomain);
  EXPECT_EQ(second->code(), PZErrorSessionReconnectInProgress);
  // The repair's token replaces the old one without validation.
  dialog->finish("T2", {{"expires_in", "3600"}});
  // A replaced token gives a state of its own, so observers can tell it from a first login.
  EXPECT_EQ(session->state(), PZSessionStateOpenTokenExtended);
  EXPECT_EQ(session->accessToken(), "T2");
  EXPECT_FALSE(session->isRepairing());
}

TEST_F(PZSessionLoginTest, AReauthorizationNoStrategyCanStartFailsAndLetsTheNextOneStart) {
  auto session = openSession("T");
  std::vector<std::optional<plat::Error>> outcomes;
  const auto handler = [&](PZSession&, const std::optional<plat::Error>& error) { outcomes.push_back(error); };
  // Browser only, and the reply scheme is not registered.
  session->reauthorizeWithPermissions({"user_likes"}, true, PZSessionLoginBehaviorSafariOnly,
                                      PZSessionDefaultAudienceNone, handler);
  // No strategy could start, so the handler is called during the request itself, exactly once.
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(loginFailedReasonOf(outcomes[0]), PZErrorLoginFailedReasonNotCancelled);
  // A failed reauthorization costs the session nothing: it stays open with its old token.
  EXPECT_EQ(session->state(), PZSessionStateOpen);
  // The handler is given up along with the attempt, and the next request below can start.
  EXPECT_FALSE(session->reauthorizeHandler());
  EXPECT_EQ(events.back().eventName, "pz_mobile_login_complete");
  EXPECT_EQ(events.back().parameters["2_result"].stringValue(), "error");
  // Forgets the dialog from opening, so the checks below prove that a new one was created.
  dialog = nullptr;
  session->requestNewReadPermissions({"user_likes"}, handler);  // does not raise
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->shown);
}

TEST_F(PZSessionLoginTest, AppSwitchRepliesComeBackAsURLsOrNotAtAll) {
  registerScheme("pz123");
  // Opening succeeds only for URLs of the dialog's web address. The app's scheme is refused, which
  // forces the second attempt.
  opens = PZUtility::dialogBaseURL();  // no vendor app, a browser
  auto session = makeSession({"email"});
  Heard heard;
  session->openWithCompletionHandler(record(heard));
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_TRUE(opened[0].starts_with("pzauth://authorize?")) << opened[0];
  EXPECT_TRUE(opened[1].starts_with(PZUtility::dialogBaseURL() + "oauth?")) << opened[1];
  EXPECT_NE(opened[1].find("redirect_uri=pz123%3A%2F%2Fauthorize"), std::string::npos) << opened[1];
  // Remembers which switch is waiting for a URL. The session's login type is taken from it when
  // the reply arrives, as checked below.
  EXPECT_EQ(session->loginTypeOfPendingOpenUrlCallback(), PZSessionLoginTypeSafari);
  EXPECT_EQ(events.back().parameters["3_method"].stringValue(), "browser_auth");

  // A URL that is not a login reply and that the bridge does not take.
  EXPECT_FALSE(session->handleOpenURL("pz123://bridge/other"));

  // The reply: its scopes are the permissions; a state without the marker
  // recreates no logger.
  session->setAuthLogger(nullptr);
  events.clear();
  // The state stands in the query and the token in the fragment, so both parts are read. "%7B%7D"
  // is "{}", a valid state that has no marker.
  EXPECT_TRUE(session->handleOpenURL(
      "pz123://authorize?state=%7B%7D#access_token=B&expires_in=60&granted_scopes=public_profile,email"));
  EXPECT_EQ(session->state(), PZSessionStateOpen);
  EXPECT_EQ(session->loginType(), PZSessionLoginTypeSafari);
  // The comma-separated scopes of the reply replace what was asked for: "email" alone was
  // requested, and two permissions are held now.
  EXPECT_EQ(session->permissions(), (std::vector<std::string>{"public_profile", "email"}));
  EXPECT_TRUE(events.empty());
  // The reply was used up, so no further URL is expected.
  EXPECT_EQ(session->loginTypeOfPendingOpenUrlCallback(), PZSessionLoginTypeNone);

  // Coming back without a reply closes an opening session; with the dialog
  // showing nothing changes.
  auto waiting = makeSession();
  waiting->openWithCompletionHandler(nullptr);
  // The user has come back to the app without a reply URL, which ends a login that was waiting for
  // one.
  waiting->handleDidBecomeActive();
  EXPECT_EQ(waiting->state(), PZSessionStateClosedLoginFailed);
  auto dialogShowing = makeSession();
  // A dialog is shown inside the app, so becoming active says nothing about whether the user gave
  // up.
  dialogShowing->openWithBehavior(PZSessionLoginBehaviorDialogOnly, nullptr);
  dialogShowing->handleDidBecomeActive();
  EXPECT_EQ(dialogShowing->state(), PZSessionStateCreatedOpening);
}

TEST_F(PZSessionLoginTest, ServiceDisabledRepliesRetryThroughTheBrowserOrEndTheOpen) {
  registerScheme("pz123");
  opens = PZUtility::dialogBaseURL();
  {
    auto session = makeSession();
    session->openWithBehavior(PZSessionLoginBehaviorDialogOnly, nullptr);
    // The error asks for the browser by name. The session obeys even though it was opened with the
    // dialog only, and stays in the opening state while the browser works.
    EXPECT_TRUE(session->handleOpenURL("pz123://authorize?error=service_disabled_use_browser"));
    EXPECT_EQ(session->state(), PZSessionStateCreatedOpening);
    ASSERT_EQ(opened.size(), 1u) << "the browser only";
    EXPECT_TRUE(opened[0].starts_with(PZUtility::dialogBaseURL() + "oauth?"));
    EXPECT_EQ(session->loginTypeOfPendingOpenUrlCallback(), PZSessionLoginTypeSafari);
  }
  {
    auto session = makeSession();
    Heard heard;
    session->openWithBehavior(PZSessionLoginBehaviorDialogOnly, record(heard));
    // Without the browser hint there is no retry: the open ends at once, and not as a
    // cancellation.
    EXPECT_TRUE(session->handleOpenURL("pz123://authorize?error=service_disabled"));
    ASSERT_EQ(heard.states, std::vector<PZSessionState>{PZSessionStateClosedLoginFailed});
    EXPECT_EQ(loginFailedReasonOf(heard.errors[0]), PZErrorLoginFailedReasonNotCancelled);
  }
}

// The system account through an adapter over the scripted store.
struct PZSessionSystemLoginTest : PZSessionLoginTest {
  // Needs the base setup first; the adapter is then placed over the store, so that logins find it
  // when they ask.
  void SetUp() override {
    PZSessionLoginTest::SetUp();
    PZSystemAccountStoreAdapter::setSharedInstance(PZSystemAccountStoreAdapter::create(store));
  }
  // Shared with the adapter and created before SetUp runs. A test can therefore change the script
  // at any time, and the adapter gives the new answers.
  std::shared_ptr<ScriptedStore> store = std::make_shared<ScriptedStore>();
};

TEST_F(PZSessionSystemLoginTest, TheAnswerOpensFailsOrFallsBackToTheDialog) {
  struct Case {
    const char* name;
    bool granted;
    std::optional<plat::Error> error;
    double seconds;
    PZSessionState state;
    const char* reason;
    const char* methodResult;
    // Whether the permission dialog's launch and dismissal are expected in the log.
    bool uiEvents;
  };
  // Codes 7 and 6 lead to different results, and for 7 the description matters too: with "Invalid
  // Application ID" it is a system error, without it the user's refusal.
  const plat::Error refused(PZAccountStoreErrorDomain, 7);
  const plat::Error invalidApp(PZAccountStoreErrorDomain, 7,
                               Value(Value::Dictionary{{plat::kErrorDescriptionKey, Value("Invalid Application ID")}}));
  const plat::Error untosed(PZAccountStoreErrorDomain, 6);
  // The time taken decides whether a success counts as having shown a dialog: 0.1 seconds does
  // not, 0.4 does. The refusals with code 7 report one even after 0 seconds. Code 6 ends only this
  // method, as "skipped", and the login carries on through the inline dialog.
  const Case cases[] = {
      {"quick token", true, std::nullopt, 0.1, PZSessionStateOpen, "(none)", "success", false},
      {"token after the dialog", true, std::nullopt, 0.4, PZSessionStateOpen, "(none)", "success", true},
      {"refused", false, refused, 0, PZSessionStateClosedLoginFailed, PZErrorLoginFailedReasonSystemCancelledValue,
       "cancelled", true},
      {"invalid application", false, invalidApp, 0, PZSessionStateClosedLoginFailed,
       PZErrorLoginFailedReasonSystemError, "error", true},
      {"untosed device", false, untosed, 0, PZSessionStateCreatedOpening, "(none)", "skipped", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    dialog = nullptr;
    // The script must be complete before the session opens, because the store answers on the spot.
    store->granted = c.granted;
    store->error = c.error;
    store->secondsToAnswer = c.seconds;
    auto session = makeSession({"email"});
    Heard heard;
    session->openWithBehavior(PZSessionLoginBehaviorSystemAccountFirst, record(heard));
    // Waits for either end. On the way to the dialog the handler isn't called, so waiting for it
    // alone would time out.
    ASSERT_TRUE(runMainLoopUntil([&] { return !heard.states.empty() || dialog; }));
    EXPECT_EQ(session->state(), c.state);
    if (c.state == PZSessionStateOpen) {
      EXPECT_EQ(session->accessToken(), "SYSTOKEN");
      EXPECT_EQ(session->loginType(), PZSessionLoginTypeSystemAccount);
      // The system account gives no expiry with its token, so the token counts as lasting without
      // end.
      EXPECT_EQ(session->expirationDate(), PZUtility::distantFuture());
    } else if (c.state == PZSessionStateClosedLoginFailed) {
      EXPECT_EQ(loginFailedReasonOf(heard.errors.at(0)), c.reason);
    } else {
      ASSERT_TRUE(dialog && dialog->shown) << "retried through the dialog";
      EXPECT_EQ(session->loginTypeOfPendingOpenUrlCallback(), PZSessionLoginTypeLoginDialog);
    }
    // In the fallback case the dialog is still open and hasn't logged an end, so the last one
    // found is still that of the system account.
    const auto* methodEnd = lastEvent("pz_mobile_login_method_complete");
    ASSERT_TRUE(methodEnd);
    EXPECT_EQ(methodEnd->parameters["2_result"].stringValue(), c.methodResult);
    EXPECT_EQ(methodEnd->parameters["3_method"].stringValue(), "integrated_auth");
    const auto* launch = lastEvent("pz_permissions_ui_launch");
    // The launch must be missing where no dialog is assumed, not merely logged with other values.
    EXPECT_EQ(launch != nullptr, c.uiEvents);
    if (launch) {
      EXPECT_EQ(launch->parameters["permissions_requested"].stringValue(), "email");
      // Each launch has its dismissal, whose outcome follows from how the session ended.
      EXPECT_EQ(lastEvent("pz_permissions_ui_dismiss")->parameters["pz_dialog_outcome"].stringValue(),
                c.state == PZSessionStateOpen ? "Authorization succeeded" : "Authorization cancelled");
    }
  }
}

TEST_F(PZSessionSystemLoginTest, TheSharedHooksAskTheSharedAdapter) {
  // The hooks ask the adapter anew on each call, which is why the answer changes below without new
  // hooks being made.
  const PZRequestConnectionHooks hooks = PZRequestConnectionHooks::withSystemAccount();
  EXPECT_TRUE(hooks.canRequestAccessWithoutUI());
  // The account and the granted access remain; the missing token alone makes a silent request
  // impossible.
  store->token.clear();
  EXPECT_FALSE(hooks.canRequestAccessWithoutUI());
  // The hook sets a flag on the shared adapter, which the next line reads back.
  hooks.forceBlockingRenew();
  EXPECT_TRUE(PZSystemAccountStoreAdapter::sharedInstance()->forceBlockingRenew());
  EXPECT_FALSE(hooks.shouldExtendAccessToken) << "token upkeep is not the system account's";
}

// Reauthorizations validated by the loopback server: "me" answers the
// user of the token it was sent with.
struct PZSessionReauthorizeTest : plazatest::PlazaLoadFixture, LoginFixture {
  // The server comes from the base setup, so its address can be passed on only after that.
  void SetUp() override {
    PlazaLoadFixture::SetUp();
    install();
    // Sends the SDK's requests to the loopback server.
    PZUtility::setBaseDomain(server.baseDomain());
    PZSettings::setClientToken("CT");
    // The user follows from the token alone: "OTHER" belongs to user 2, and everything else, "OLD"
    // and "NEW" included, to user 1. A request without a token is answered as user 1 too.
    server.handleGraph("/me", [](const GraphCall& call) {
      const std::string token = call.query.count("access_token") ? call.query.at("access_token") : "";
      return Reply(200, token == "OTHER" ? R"({"id":"2"})" : R"({"id":"1"})", "application/json");
    });
  }
  void TearDown() override {
    uninstall();
    PlazaLoadFixture::TearDown();
  }
};

TEST_F(PZSessionReauthorizeTest, TheNewTokenMustBelongToTheSameUserAndItsPermissionsBeKnown) {
  struct Case {
    const char* name;
    const char* newToken;
    bool permissionsFail;
    const char* reason;
  };
  // One case passes both checks, and each of the others fails exactly one: the user's id differs,
  // or the permissions can't be fetched.
  const Case cases[] = {
      {"same user", "NEW", false, "(none)"},
      {"another user", "OTHER", false, PZErrorReauthorizeFailedReasonWrongUser},
      {"permissions request fails", "NEW", true, PZErrorLoginFailedReasonOtherError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Registered anew in each round, so the answer follows the current case.
    server.handleGraph("/me/permissions", [&c](const GraphCall&) {
      if (c.permissionsFail) return Reply(500, R"({"error":{"code":2,"message":"down"}})", "application/json");
      return Reply(
          200, R"({"data":[{"permission":"email","status":"granted"},{"permission":"user_likes","status":"granted"}]})",
          "application/json");
    });
    auto session = PZSession::create("123", std::vector<std::string>{"email"}, PZSessionDefaultAudienceNone,
                                     std::nullopt, PZSessionTokenCachingStrategy::nullCacheInstance());
    session->openWithBehavior(PZSessionLoginBehaviorDialogOnly, nullptr);
    dialog->finish("OLD", {{"expires_in", "3600"}});
    ASSERT_TRUE(session->isOpen());
    // A flag of its own is needed, since on success the outcome stays empty and can't show that
    // the handler ran.
    bool done = false;
    std::optional<plat::Error> outcome;
    session->requestNewReadPermissions({"user_likes"}, [&](PZSession&, const std::optional<plat::Error>& error) {
      done = true;
      outcome = error;
    });
    // For a reauthorization the new token isn't taken over yet. This only starts the validation
    // requests, whose answers arrive while the main loop runs below.
    dialog->finish(c.newToken, {{"expires_in", "7200"}});
    ASSERT_TRUE(runMainLoopUntil([&] { return done; }));
    EXPECT_EQ(loginFailedReasonOf(outcome), c.reason);
    if (!outcome) {
      EXPECT_EQ(session->state(), PZSessionStateOpenTokenExtended);
      EXPECT_EQ(session->accessToken(), "NEW");
      // Both permissions come from the server's answer, where each is listed as granted.
      EXPECT_EQ(session->permissions(), (std::vector<std::string>{"email", "user_likes"}));
      EXPECT_EQ(session->loginType(), PZSessionLoginTypeLoginDialog) << "the session's login type stays";
      EXPECT_TRUE(session->declinedPermissions().empty());
    } else {
      EXPECT_EQ(session->state(), PZSessionStateOpen);
      // The token is exchanged only after all checks have passed, so on failure the session keeps
      // "OLD" together with its permissions and its plain open state.
      EXPECT_EQ(session->accessToken(), "OLD");
      EXPECT_EQ(session->permissions(), std::vector<std::string>{"email"});
      EXPECT_TRUE(session->declinedPermissions().empty()) << "nothing counts as declined";
      if (c.permissionsFail) {
        // The handler's error gives only a general reason; the failure of the request itself is
        // wrapped inside and must be rebuilt from its Value.
        const auto inner = plat::Error::fromValue(outcome->userInfo()[PZErrorInnerErrorKey]);
        ASSERT_TRUE(inner) << "the request's error inside";
        EXPECT_EQ(inner->domain(), PZSDKDomain);
      }
    }
    // The handler is released on success and on failure alike.
    EXPECT_FALSE(session->reauthorizeHandler());
    const auto* end = lastEvent("pz_mobile_login_complete");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->parameters["2_result"].stringValue(), outcome ? "error" : "success");
  }
}

}  // namespace
