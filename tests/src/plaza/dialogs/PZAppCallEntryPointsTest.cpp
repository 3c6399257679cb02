// The app call entry points on real sessions: opened URLs through the
// bridge, the session, tokens and app links; activations; and the deferred
// app link fetched from the social network's stand-in.
#include <gtest/gtest.h>

#include <chrono>

#include "../support/PlazaLoadFixture.h"
#include "PlazaNativeApp.h"
#include "foundation/Json.h"
#include "foundation/URLOpener.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/dialogs/PZAppBridgeScheme.h"
#include "plaza/dialogs/PZAppCallRecord.h"
#include "plaza/dialogs/PZLikeDialogParams.h"
#include "plaza/dialogs/PZNativeAppBridge.h"
#include "testsupport/RunLoopWait.h"

namespace {

// Feeds URLs, activations and deferred link answers to PZAppCallRecord's static entry points and
// checks where each one ends up. Results come out in three places: the active session, the calls
// given to the fallback handler, and the implicit events caught by the recorder. SetUp registers
// application 123 with its scheme pz123 and points the SDK at the fixture's server, which the
// deferred link tests program with their own answers. Much of the state is process-wide, so the
// table-driven tests put the session or the stored key back before each case.
class PZAppCallEntryPointsTest : public plazatest::PlazaLoadFixture {
 protected:
  void SetUp() override {
    PlazaLoadFixture::SetUp();
    writeInfo(plat::parseJson(R"({"CFBundleIdentifier":"org.zelvo.test","PlazaAppID":"123",
                                  "CFBundleURLTypes":[{"CFBundleURLSchemes":["pz123"]}]})"));
    PZSettings::resetForTesting();
    PZUtility::resetForTesting();
    PZSettings::setShouldAutoPublishInstall(false);
    useGraphApp();
    // The recorder captures this fixture and is held process-wide, so TearDown has to remove it
    // before the fixture goes away.
    PZAppEvents::setImplicitEventRecorder([this](const PZAppEvents::ImplicitEvent& e) { events.push_back(e); });
  }
  void TearDown() override {
    // The opener's closures refer to a vector local to the test body, which is already gone when
    // TearDown runs, so the backend is replaced first. The recorder, shared bridge and active
    // session are cleared for the same reason: they would otherwise reach the next test.
    plat::URLOpener::shared().setBackend({});
    PZAppEvents::setImplicitEventRecorder(nullptr);
    PZAppBridge::setSharedInstance(nullptr);
    PZSession::resetActiveSessionForTesting();
    PlazaLoadFixture::TearDown();
  }

  // Keeps each call in the order it arrives, so a case can check both that the fallback ran and
  // what it was given. The handler captures this and must not be used after the test.
  PZAppCallRecord::FallbackHandler record() {
    return [this](const PZAppCallRecord::Ptr& call) { fallbacks.push_back(call); };
  }
  // The Plaza app's answer to a login it was not asked for here.
  static std::string loginReply(const std::string& results, const std::string& error = "") {
    // The object is left open here so that an error can be added before the closing brace. The
    // error is inserted as it stands and must itself be JSON text, not a plain message; without
    // one the arguments are just {"action_id":"login-1"}.
    std::string bridgeArgs = R"({"action_id":"login-1")";
    if (!error.empty()) bridgeArgs.append(R"(,"error":)").append(error);
    bridgeArgs.append("}");
    std::string url = "pz123://bridge/auth3?bridge_args=";
    // Both JSON parts are encoded separately, before they are joined, so that their quotes and
    // braces cannot disturb the query around them.
    url.append(PZUtility::stringByURLEncodingString(bridgeArgs));
    return url.append("&method_results=").append(PZUtility::stringByURLEncodingString(results)).append("&version=20140410");
  }
  // Counts from the utility's own date rather than the system clock, so the expiry lies ahead of
  // the time the SDK goes by. The result is whole seconds since the epoch in decimal: at 1000 it
  // is "4600".
  static std::string inAnHour() {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(PZUtility::currentDate().time_since_epoch());
    return std::to_string(now.count() + 3600);
  }
  // A session of application 123 waiting for the Plaza app's login reply.
  static PZSession::Ptr openingSession() {
    // The null cache keeps stored tokens out of it, so the session starts with nothing to open
    // from.
    auto session = PZSession::create("123", std::nullopt, PZSessionDefaultAudienceNone, std::nullopt,
                                     PZSessionTokenCachingStrategy::nullCacheInstance());
    session->transitionToState(PZSessionStateCreatedOpening, std::nullopt, false);
    // The opening state and this login type together describe a login handed to the Plaza app. The
    // activation test relies on both: such a session fails its login when the application becomes
    // active without a reply.
    session->setLoginTypeOfPendingOpenUrlCallback(PZSessionLoginTypePlazaApp);
    return session;
  }
  void useOpener(std::vector<std::string>& opened) {
    plat::URLOpener::shared().setBackend({[](const std::string& url) { return url.rfind("myapp:", 0) == 0; },
                                          [&opened](const std::string& url) {
                                            opened.push_back(url);
                                            return true;
                                          }});
  }

  std::vector<PZAppCallRecord::Ptr> fallbacks;
  std::vector<PZAppEvents::ImplicitEvent> events;
};

TEST_F(PZAppCallEntryPointsTest, ThePlazaAppsLoginReplyOpensTheSession) {
  // The text stops inside the value of expires so that the time can be appended as a string,
  // followed by the closing quote and brace.
  std::string token = R"({"access_token":"T1","permissions":["email","user_likes"],"expires":")";
  token.append(inAnHour()).append(R"("})");
  struct Case {
    const char* what;
    bool activeOpen;  // else the active session is closed
    std::string reply;
    bool opensNewSession;
    // A case that opens no session sets exactly one of these two: the token the fallback call
    // should carry, or the user info of its error.
    std::optional<std::string> fallbackToken;
    std::optional<plat::Value> fallbackErrorInfo;
  };
  // A blank access token counts as none, so the last case fails like the one before it, but with
  // empty user info because the app sent no error. When the app did send one, it is rebuilt under
  // inner_error_object: its domain gains ".login", while its code 3 and its user_info are kept.
  const Case cases[] = {
      {"a token while the active session is closed", false, loginReply(token), true, std::nullopt, std::nullopt},
      {"a token the open active session cannot take", true, loginReply(token), false, "T1", std::nullopt},
      {"no token, with the app's error", false,
       loginReply(R"({"didComplete":false})", R"({"domain":"invalid.plaza.native","code":3,"user_info":{"r":"x"}})"),
       false, std::nullopt,
       plat::Value(plat::Value::Dictionary{
           {"inner_error_object", plat::Error("invalid.plaza.native.login", 3, plat::parseJson(R"({"r":"x"})")).toValue()}})},
      {"no token and no error", false, loginReply(R"({"access_token":" "})"), false, std::nullopt,
       plat::Value(plat::Value::Dictionary{})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fallbacks.clear();
    // Each case starts from a new session, since the previous case may have replaced or closed the
    // active one.
    PZSession::Ptr before = openSessionWithToken("OLD");
    PZSession::setActiveSession(before);
    // A closed session no longer gives out its token, which is why the check further down expects
    // an empty token instead of OLD.
    if (!c.activeOpen) before->close();

    EXPECT_TRUE(PZAppCallRecord::handleOpenURL(c.reply, "invalid.plaza.app", nullptr, record()));
    const PZSession::Ptr active = PZSession::activeSessionIfExists();
    if (c.opensNewSession) {
      // The reply does not reopen the closed session: another session object takes its place as
      // the active one.
      ASSERT_NE(active, before);
      EXPECT_TRUE(active->isOpen());
      EXPECT_EQ(active->accessToken(), "T1");
      EXPECT_EQ(active->accessTokenData()->loginType(), PZSessionLoginTypePlazaApp);
      EXPECT_EQ(active->permissions(), (std::vector<std::string>{"email", "user_likes"}));
      EXPECT_TRUE(fallbacks.empty());
      continue;
    }
    // When the reply opens nothing, the active session stays the same object and keeps its state;
    // the outcome is told only through the fallback call.
    EXPECT_EQ(active, before);
    EXPECT_EQ(active->accessToken().value_or(""), c.activeOpen ? "OLD" : "");
    ASSERT_EQ(fallbacks.size(), 1u);
    if (c.fallbackToken) {
      ASSERT_TRUE(fallbacks[0]->accessTokenData());
      EXPECT_EQ(fallbacks[0]->accessTokenData()->accessToken(), *c.fallbackToken);
      EXPECT_FALSE(fallbacks[0]->error());
    } else {
      ASSERT_TRUE(fallbacks[0]->error());
      // The outer code is 2 whether or not the app sent an error of its own; the app's code 3
      // appears only inside the user info.
      EXPECT_EQ(fallbacks[0]->error()->code(), 2);
      EXPECT_EQ(fallbacks[0]->error()->userInfo(), *c.fallbackErrorInfo);
      EXPECT_FALSE(fallbacks[0]->accessTokenData());
    }
  }
}

TEST_F(PZAppCallEntryPointsTest, OpenedURLsGoToTheFirstPartThatTakesThem) {
  std::string tokenURL = "pz123://authorize#access_token=T2&expires_in=3600&state=";
  // This client state is what sends the token to the active session. T3 below comes without it,
  // and is handed to the fallback handler instead of opening anything.
  tokenURL.append(PZUtility::stringByURLEncodingString(R"({"invalid.plaza.sdk_client_state":true,"is_open_session":true})"));
  struct Case {
    const char* what;
    std::string url;
    bool handled;
    bool opensActiveSession;
    std::optional<std::string> fallbackToken, fallbackTarget;
  };
  const Case cases[] = {
      {"a share reply nobody waits for", "pz123://bridge/share?bridge_args=%7B%22action_id%22%3A%22x%22%7D&version=20140410",
       true, false, std::nullopt, std::nullopt},
      {"a token answering an open-session request", tokenURL, true, true, std::nullopt, std::nullopt},
      {"a token without that state", "pz123://authorize#access_token=T3&expires_in=3600", true, false, "T3", std::nullopt},
      {"a legacy app link", "zelvo://tune?target_url=https%3A%2F%2Fz.invalid%2Fa", true, false, std::nullopt,
       "https://z.invalid/a"},
      {"app link data", "zelvo://tune?al_applink_data=%7B%22target_url%22%3A%22https%3A%2F%2Fz.invalid%2Fb%22%7D", true,
       false, std::nullopt, "https://z.invalid/b"},
      {"nothing anyone takes", "zelvo://tune?x=1", false, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fallbacks.clear();
    // With no active session left over, an open one after the call can only come from this URL.
    PZSession::resetActiveSessionForTesting();
    EXPECT_EQ(PZAppCallRecord::handleOpenURL(c.url, "invalid.plaza.app", nullptr, record()), c.handled);
    const PZSession::Ptr active = PZSession::activeSessionIfExists();
    ASSERT_EQ(active && active->isOpen(), c.opensActiveSession);
    if (c.opensActiveSession) {
      EXPECT_EQ(active->accessToken(), "T2");
    }
    // The share reply reaches the fallback with neither a token nor a link, so its two expected
    // values are empty and it has to be recognised by its URL. The open-session token is the
    // handled case that calls no fallback.
    const bool expectsFallback = c.fallbackToken || c.fallbackTarget || c.url.find("bridge/share") != std::string::npos;
    ASSERT_EQ(fallbacks.size(), expectsFallback ? 1u : 0u);
    if (!expectsFallback) continue;
    const auto& call = fallbacks[0];
    // Both values are compared in each fallback case, so a call that carries a link where a token
    // belongs, or both at once, is noticed.
    EXPECT_EQ(call->accessTokenData() ? std::optional(call->accessTokenData()->accessToken()) : std::nullopt,
              c.fallbackToken);
    EXPECT_EQ(call->appLinkData() ? call->appLinkData()->targetURL() : std::nullopt, c.fallbackTarget);
  }
  // Without a fallback handler a link still counts as taken.
  EXPECT_TRUE(PZAppCallRecord::handleOpenURL("zelvo://tune?pz_action_ids=1,2", "org.other"));
  // None of these URLs carries the e2e parameter, so no web login event may have been recorded
  // along the way.
  EXPECT_TRUE(events.empty());
}

TEST_F(PZAppCallEntryPointsTest, AWebLoginsEndIsLoggedWithItsStart) {
  // Read before the call so that the close time added to the event can be held between two clock
  // readings.
  const uint64_t before = PZUtility::currentTimeInMilliseconds();
  // The parameter decodes to {"init":5}. The end of the login is logged, yet the URL counts as not
  // handled, because it brings no token or link.
  EXPECT_FALSE(PZAppCallRecord::handleOpenURL("pz123://authorize?e2e=%7B%22init%22%3A5%7D", "org.zelvo.test"));
  // This one decodes to [1], which is not an object, so it logs nothing and the event count stays
  // at one.
  EXPECT_FALSE(PZAppCallRecord::handleOpenURL("pz123://authorize?e2e=%5B1%5D", "org.zelvo.test"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventName, "pz_dialogs_web_login_dialog_complete");
  EXPECT_EQ(events[0].parameters["app_id"].stringValue(), "123");
  // The event carries the times as JSON text, so they are parsed again: init comes through as
  // sent, and close is added when the URL arrives.
  const plat::Value e2e = plat::parseJson(events[0].parameters["pz_web_login_e2e"].stringValue());
  EXPECT_EQ(e2e["init"].integerValue(), 5);
  EXPECT_GE(e2e["close"].realValue(), static_cast<double>(before));
  EXPECT_LE(e2e["close"].realValue(), static_cast<double>(PZUtility::currentTimeInMilliseconds()));
}

TEST_F(PZAppCallEntryPointsTest, ActivationEndsPendingCallsThenTellsTheSessions) {
  auto bridge = std::make_shared<PZNativeAppBridge>();
  PZAppBridge::setSharedInstance(bridge);
  testsupport::PlazaNativeApp app({"pzapi20140410"}, bridge);
  // The app stays silent, so a dispatched call remains pending until an activation ends it.
  app.setAnswers(false);
  std::vector<PZAppCallRecord::Ptr> ended;
  // Makes a new call each time, because an activation ends the earlier one. The completion handler
  // adds to ended, so its size tells how many calls have been finished so far.
  auto dispatchLike = [&] {
    PZLikeDialogParams params;
    params.setObjectID("https://z.invalid/song");
    auto call = PZAppCallRecord::create();
    call->setDialogData(std::make_shared<PZDialogsDataRecord>("like", params.dictionaryMethodArgs()));
    bridge->performDialogAppCall(call, std::make_shared<PZAppBridgeScheme>("20140410"), nullptr,
                                 [&](const PZAppCallRecord::Ptr& c) { ended.push_back(c); });
  };

  // No session at all: only the bridge hears of it.
  dispatchLike();
  PZAppCallRecord::handleDidBecomeActive();
  ASSERT_EQ(ended.size(), 1u);
  // Code 11 marks a call that ended because the application became active again with no reply.
  EXPECT_EQ(ended[0]->error()->code(), 11);

  // The given session, then the active one, each once.
  dispatchLike();
  auto given = openingSession(), active = openingSession();
  PZSession::setActiveSession(active);
  // The state and login type are set again once the session is active, so it is waiting for a
  // reply here whatever making it active did to it.
  active->transitionToState(PZSessionStateCreatedOpening, std::nullopt, false);
  active->setLoginTypeOfPendingOpenUrlCallback(PZSessionLoginTypePlazaApp);
  PZAppCallRecord::handleDidBecomeActiveWithSession(given);
  // One more than before: telling two sessions still ends the single pending call only once.
  EXPECT_EQ(ended.size(), 2u);
  EXPECT_EQ(given->state(), PZSessionStateClosedLoginFailed);
  EXPECT_EQ(active->state(), PZSessionStateClosedLoginFailed);

  // Without a session the active one is told.
  auto next = openingSession();
  PZSession::setActiveSession(next);
  next->transitionToState(PZSessionStateCreatedOpening, std::nullopt, false);
  next->setLoginTypeOfPendingOpenUrlCallback(PZSessionLoginTypePlazaApp);
  PZAppCallRecord::handleDidBecomeActive();
  EXPECT_EQ(next->state(), PZSessionStateClosedLoginFailed);
  EXPECT_EQ(bridge->pendingCallCount(), 0u);
}

TEST_F(PZAppCallEntryPointsTest, TheDeferredAppLinkIsFetchedOncePerInstallation) {
  std::vector<std::string> opened;
  useOpener(opened);
  plat::Value answer;
  // The handler reads answer by reference when a request arrives, so a case changes the reply by
  // assigning to it, without registering again.
  server.handleGraph("/123/activities", [&](const testsupport::GraphCall&) {
    return testsupport::Reply(200, plat::toJson(answer), "application/json");
  });
  // The application ID is part of the key, so each application remembers its own fetch.
  const std::string key = PZAppCallRecord::deferredAppLinkKey("123");
  EXPECT_EQ(key, "invalid.plaza.sdk:lastDeferredAppLink123");
  auto& defaults = plat::UserDefaults::standardUserDefaults();

  // The click time joins with "&" when the link already has a query and with "?" when it has none,
  // and may come as a number or a string. Without one the link is opened unchanged, fragment
  // included.
  struct Case { const char* link; plat::Value clickTime; const char* expected; } cases[] = {
      {"myapp://x?y=1", plat::Value(123), "myapp://x?y=1&pz_click_time_utc=123"},
      {"myapp://x", plat::Value("123"), "myapp://x?pz_click_time_utc=123"},
      {"myapp://x#frag", plat::Value(), "myapp://x#frag"},
  };
  int hits = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // The stored date is what stops a second fetch; removing it makes the installation look as if
    // it had never asked.
    defaults.removeObjectForKey(key);
    opened.clear();
    answer = plat::Value::Dictionary{{"applink_url", c.link}};
    // A null click time is left out of the answer altogether, rather than sent as null.
    if (!c.clickTime.isNull()) answer.set("click_time", c.clickTime);
    bool handlerCalled = false;
    PZAppCallRecord::openDeferredAppLink([&](const std::optional<plat::Error>&) { handlerCalled = true; });
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{c.expected});
    EXPECT_EQ(server.graphHits("/123/activities"), ++hits);
    EXPECT_TRUE(defaults.objectForKey(key).isDate());
    // Turns the loop a few more times so that a handler call still queued behind the opening would
    // show up before the check.
    for (int i = 0; i < 5; ++i) plat::RunLoop::main().runOnce(0);
    EXPECT_FALSE(handlerCalled) << "an opened link calls no handler";
  }
  const auto posted = server.graphCalls().back();
  EXPECT_EQ(posted.method, "POST");
  EXPECT_EQ(posted.form.at("event"), "DEFERRED_APP_LINK");

  // Once fetched, never again.
  std::vector<std::optional<plat::Error>> heard;
  PZAppCallRecord::openDeferredAppLink([&](const std::optional<plat::Error>& e) { heard.push_back(e); });
  EXPECT_TRUE(heard.empty()) << "answered through the main queue";
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !heard.empty(); }));
  EXPECT_FALSE(heard[0]);
  // The stored date answers the call without an error and without another request.
  EXPECT_EQ(server.graphHits("/123/activities"), hits);
}

TEST_F(PZAppCallEntryPointsTest, ADeferredAppLinkThatCannotBeOpened) {
  std::vector<std::string> opened;
  useOpener(opened);
  plat::Value answer = plat::Value::Dictionary{{"applink_url", "otherapp://x"}};
  server.handleGraph("/123/activities", [&](const testsupport::GraphCall&) {
    return testsupport::Reply(200, plat::toJson(answer), "application/json");
  });
  const std::string key = PZAppCallRecord::deferredAppLinkKey("123");
  auto& defaults = plat::UserDefaults::standardUserDefaults();
  std::vector<std::optional<plat::Error>> heard;
  // Forgets what was heard earlier and waits for the handler, so heard[0] belongs to this fetch.
  // Here the handler is the signal to wait for, since no link gets opened.
  auto fetch = [&] {
    heard.clear();
    PZAppCallRecord::openDeferredAppLink([&](const std::optional<plat::Error>& e) { heard.push_back(e); });
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !heard.empty(); }));
  };

  // A failed request leaves the key unset, so the next call asks again.
  server.setTrouble("/123/activities", testsupport::Trouble{.status = 500});
  fetch();
  ASSERT_TRUE(heard[0]);
  EXPECT_TRUE(defaults.objectForKey(key).isNull());
  // A link no program opens, and an answer without a link: no error, but
  // the fetch is done.
  for (plat::Value reply : {answer, plat::Value(plat::Value::Dictionary{{"other", 1}})}) {
    answer = reply;
    // The first reply leaves a date behind, which would keep the second from being fetched at all.
    defaults.removeObjectForKey(key);
    fetch();
    EXPECT_FALSE(heard[0]);
    EXPECT_TRUE(defaults.objectForKey(key).isDate());
  }
  // One failed request and two answered ones; the failed one counts as a hit too.
  EXPECT_EQ(server.graphHits("/123/activities"), 3);
  EXPECT_TRUE(opened.empty());
}

}  // namespace
