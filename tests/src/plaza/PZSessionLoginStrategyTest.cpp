/*
 * Tests the login strategies and the auth logger without a real login. A fake target takes the
 * session's place and records, in order, what a strategy asks of it, while a recorder collects the
 * events that the logger sends. A strategy returns whether it started a login; what it found out
 * on the way is kept in the logger as extras and leaves with the next event. The tests therefore
 * run a strategy first, log something afterwards, and then compare the calls and the extras. The
 * event recorder and the system account adapter are shared by the whole process, so the fixture
 * removes both after each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/AccountStore.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionAuthLogger.h"
#include "plaza/core/PZSessionLoginStrategy.h"
#include "plaza/core/PZSystemAccountStoreAdapter.h"
#include "support/PlazaFixture.h"

namespace {

using plat::Value;

// Records what the strategies ask; the URLs open as the test says.
class FakeTarget : public PZSessionLoginTarget {
 public:
  // The type of the token already held. The system account strategy depends on it when it
  // reauthorizes.
  PZSessionLoginType loginType() const override { return tokenLoginType; }
  void setLoginTypeOfPendingOpenUrlCallback(PZSessionLoginType type) override { pendingLoginType = type; }
  bool isURLSchemeRegistered() override {
    calls.push_back("isURLSchemeRegistered");
    return schemeRegistered;
  }
  // Encodes the dictionary as it is, so that the fixture's state() can build exactly the same text
  // for comparison. If encoding fails the state is an empty JSON object.
  std::string jsonClientStateWithDictionary(const Value& dictionary) override {
    return PZUtility::simpleJSONEncode(dictionary).value_or("{}");
  }
  void authorizeUsingSystemAccountStore(const std::vector<std::string>&, PZSessionDefaultAudience,
                                        bool isReauthorize) override {
    calls.push_back(isReauthorize ? "system reauthorize" : "system open");
  }
  // The state is read at the moment of the call. That shows what the strategy had written into the
  // parameters for this attempt, even if a later attempt replaces it.
  bool authorizeUsingPlazaApplication(Value& webParams) override {
    calls.push_back("app " + webParams["state"].stringValue());
    return appOpens;
  }
  bool authorizeUsingSafari(Value& webParams) override {
    calls.push_back("browser " + webParams["state"].stringValue());
    return browserOpens;
  }
  // There is no result to report: once a strategy has asked for the dialog, it counts the login as
  // started.
  void authorizeUsingLoginDialog(Value& webParams) override {
    calls.push_back("dialog " + webParams["state"].stringValue());
  }

  PZSessionLoginType tokenLoginType = PZSessionLoginTypeNone;
  // Starts with a value other than none, so a test can tell a strategy that reset the type from
  // one that never touched it.
  PZSessionLoginType pendingLoginType = PZSessionLoginTypeLoginDialog;
  // By default the scheme is registered but nothing opens; each test switches on only what it
  // needs.
  bool schemeRegistered = true, appOpens = false, browserOpens = false;
  std::vector<std::string> calls;
};

// A store that knows the Plaza account type and answers nothing.
class KnowingStore : public plat::AccountStore {
 public:
  void requestAccessToAccountsWithType(const std::string&, AccessCompletion) override {}
  std::vector<plat::Account> accountsWithAccountType(const std::string&) const override { return {}; }
};

struct PZSessionLoginStrategyTest : plazatest::PlazaFixture {
  void SetUp() override {
    PlazaFixture::SetUp();
    PZAppEvents::setImplicitEventRecorder([this](const PZAppEvents::ImplicitEvent& event) { events.push_back(event); });
    // Creation asks for the install publish after a delay; none may be left
    // to fire in a later test.
    PZSettings::setShouldAutoPublishInstall(false);
    session = PZSession::create("123");
  }
  void TearDown() override {
    // The recorder captures the fixture, so it has to go before the fixture does; an event sent
    // later would write into a dead object.
    PZAppEvents::setImplicitEventRecorder(nullptr);
    PZSystemAccountStoreAdapter::setSharedInstance(nullptr);
    PlazaFixture::TearDown();
  }
  // Uses the same encoder as the fake target, so the order in which the keys are written here
  // doesn't matter. An empty logger ID stands for a strategy that ran without a logger.
  static std::string state(const std::string& method, const std::string& loggerID) {
    return *PZUtility::simpleJSONEncode(
        Value(Value::Dictionary{{"3_method", Value(method)}, {"0_auth_logger_id", Value(loggerID)}}));
  }
  // The extras travel as a JSON string inside the event's parameters. Text that can't be decoded
  // becomes "not JSON", which makes the comparison fail with a readable value.
  static Value extrasOf(const PZAppEvents::ImplicitEvent& event) {
    return PZUtility::simpleJSONDecode(event.parameters["6_extras"].stringValue()).value_or(Value("not JSON"));
  }

  std::vector<PZAppEvents::ImplicitEvent> events;
  PZSession::Ptr session;
  FakeTarget target;
};

TEST_F(PZSessionLoginStrategyTest, WithoutARegisteredSchemeTheDialogStartsAndTheExtrasGoWithTheNextEvent) {
  PZSessionAuthLogger logger(session);
  PZSessionLoginStrategyParams params;
  params.tryPZAppAuth = params.trySafariAuth = params.tryFallback = true;
  target.schemeRegistered = false;
  // App and browser would both open, so the missing scheme alone can be what stops the app switch.
  target.appOpens = target.browserOpens = true;

  PZSessionAppSwitchingLoginStategy appSwitching;
  EXPECT_FALSE(appSwitching.tryPerformAuthorizeWithParams(params, target, &logger));
  EXPECT_EQ(appSwitching.methodName(), "pz_application_native_auth");
  EXPECT_EQ(target.pendingLoginType, PZSessionLoginTypeLoginDialog) << "left alone when the scheme stops it";
  PZSessionInlineWebViewLoginStategy dialog;
  EXPECT_TRUE(dialog.tryPerformAuthorizeWithParams(params, target, &logger));
  // One question about the scheme and then the dialog: neither the app nor the browser was tried.
  // The dialog's state names its own method and carries the logger's ID.
  EXPECT_EQ(target.calls, (std::vector<std::string>{"isURLSchemeRegistered",
                                                    "dialog " + state("fallback_auth", *logger.ID())}));

  // Both extras were left by the app switching strategy, which didn't start. They wait in the
  // logger and go out here, with the start of the dialog's method.
  logger.logStartAuthMethod(dialog.methodName());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventName, "pz_mobile_login_method_start");
  EXPECT_EQ(events[0].parameters["3_method"].stringValue(), "fallback_auth");
  // The event refers to its session weakly, so it must be locked before comparing.
  EXPECT_EQ(events[0].session.lock(), session);
  EXPECT_EQ(extrasOf(events[0]),
            Value(Value::Dictionary{{"isMultitaskingSupported", Value(true)}, {"isURLSchemeRegistered", Value(false)}}));
}

TEST_F(PZSessionLoginStrategyTest, AppSwitchingTakesTheNameOfTheSwitchThatOpened) {
  PZSessionLoginStrategyParams params;
  params.tryPZAppAuth = params.trySafariAuth = true;
  target.browserOpens = true;  // the vendor's app is not installed
  PZSessionAppSwitchingLoginStategy appSwitching;
  // The logger is optional; without one the state has an empty logger ID.
  EXPECT_TRUE(appSwitching.tryPerformAuthorizeWithParams(params, target, nullptr));
  EXPECT_EQ(appSwitching.methodName(), "browser_auth");
  // The scheme is checked first, then the app, then the browser. Each attempt writes its own
  // method into the state before it opens anything, so a reply can be matched to the switch that
  // really happened.
  EXPECT_EQ(target.calls, (std::vector<std::string>{"isURLSchemeRegistered",
                                                    "app " + state("pz_application_web_auth", ""),
                                                    "browser " + state("browser_auth", "")}));
  EXPECT_EQ(params.webParams["state"].stringValue(), state("browser_auth", ""));

  // Neither opens: no pending reply.
  FakeTarget closed;
  PZSessionAppSwitchingLoginStategy none;
  EXPECT_FALSE(none.tryPerformAuthorizeWithParams(params, closed, nullptr));
  EXPECT_EQ(none.methodName(), "pz_application_native_auth");
  // It was the login dialog's type at the start, so the strategy has reset it: after a failed
  // switch no URL reply is expected.
  EXPECT_EQ(closed.pendingLoginType, PZSessionLoginTypeNone);

  // A strategy whose flag is off asks nothing.
  PZSessionLoginStrategyParams off;
  FakeTarget untouched;
  // This target would open everything, so the refusals below come from the flags alone.
  untouched.appOpens = untouched.browserOpens = true;
  EXPECT_FALSE(PZSessionPlazaAppWebLoginStategy().tryPerformAuthorizeWithParams(off, untouched, nullptr));
  EXPECT_FALSE(PZSessionSafariLoginStategy().tryPerformAuthorizeWithParams(off, untouched, nullptr));
  EXPECT_FALSE(PZSessionInlineWebViewLoginStategy().tryPerformAuthorizeWithParams(off, untouched, nullptr));
  EXPECT_TRUE(untouched.calls.empty());
  // The flag is tested before the parameters are touched, so a strategy that is off leaves no
  // state behind for the next one.
  EXPECT_FALSE(off.webParams.find("state"));
}

TEST_F(PZSessionLoginStrategyTest, TheSystemAccountIsUsedOnlyWhereItCanAnswer) {
  struct Case {
    const char* what;
    bool storeAvailable, tryIntegratedAuth, isReauthorize;
    PZSessionLoginType tokenLoginType;
    const char* call;  // none when the strategy does not start
  };
  // Opening needs a store and permission to use it. Reauthorizing needs in addition that the
  // present token came from the system account: with a browser token the strategy declines
  // although store and flag are both there.
  const Case cases[] = {
      {"open", true, true, false, PZSessionLoginTypeNone, "system open"},
      {"open without a store", false, true, false, PZSessionLoginTypeNone, nullptr},
      {"not allowed", true, false, false, PZSessionLoginTypeNone, nullptr},
      {"reauthorize a system token", true, true, true, PZSessionLoginTypeSystemAccount, "system reauthorize"},
      {"reauthorize a browser token", true, true, true, PZSessionLoginTypeSafari, nullptr},
      {"reauthorize without a store", false, true, true, PZSessionLoginTypeSystemAccount, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The adapter is a shared instance, so each case puts in its own; a null store makes one that
    // reports no store available.
    PZSystemAccountStoreAdapter::setSharedInstance(
        PZSystemAccountStoreAdapter::create(c.storeAvailable ? std::make_shared<KnowingStore>() : nullptr));
    PZSessionAuthLogger logger(session);
    FakeTarget system;
    system.tokenLoginType = c.tokenLoginType;
    PZSessionLoginStrategyParams params;
    params.tryIntegratedAuth = c.tryIntegratedAuth;
    params.isReauthorize = c.isReauthorize;
    EXPECT_EQ(PZSessionSystemLoginStategy().tryPerformAuthorizeWithParams(params, system, &logger), c.call != nullptr);
    EXPECT_EQ(system.calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    events.clear();
    // Whether a store is available is reported even when the strategy declines. The "not allowed"
    // case, for example, starts nothing and still sends true.
    logger.logStartAuth();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(extrasOf(events[0]), Value(Value::Dictionary{{"systemAccountStoreAvailable", Value(c.storeAvailable)}}));
  }
}

TEST_F(PZSessionLoginStrategyTest, OutcomesCarryTheErrorsCodeMessageAndInnerError) {
  // Every SDK error here has code 2, which is where the expected "2" comes from when no original
  // code is given.
  auto sdkError = [](Value::Dictionary info) { return plat::Error(PZSDKDomain, 2, Value(std::move(info))); };
  struct Case {
    const char* what;
    std::optional<plat::Error> error;
    // Kept as a Value because the type matters: a foreign domain's code stays the number 7, an SDK
    // error's is the string "2".
    Value code, message;
    Value::Dictionary extras;
  };
  // For SDK errors the more specific entry wins: "M" from the message goes before the failure
  // reason "R", and the original code "190" before the error's own 2. The inner error follows the
  // same rule for its code, so "17" is taken over its 2, while a bare inner error gives its own
  // 42. With no inner error the inner code is "0" and there is no inner message.
  const Case cases[] = {
      {"no error, no extras", std::nullopt, Value(""), Value(""), {}},
      {"another domain: the code as a number", plat::Error("other.domain", 7), Value(7), Value(""), {}},
      {"SDK error without inner error",
       sdkError({{PZErrorLoginFailedReason, Value("R")}}),
       Value("2"),
       Value("R"),
       {{"inner_error_code", Value("0")}}},
      {"SDK error: its message and original code, its inner error's",
       sdkError({{"error_message", Value("M")},
                 {PZErrorLoginFailedReason, Value("R")},
                 {PZErrorLoginFailedOriginalErrorCode, Value("190")},
                 {PZErrorInnerErrorKey, sdkError({{PZErrorLoginFailedReason, Value("IR")},
                                                  {PZErrorLoginFailedOriginalErrorCode, Value("17")}})
                                            .toValue()}}),
       Value("190"),
       Value("M"),
       {{"inner_error_message", Value("IR")}, {"inner_error_code", Value("17")}}},
      {"SDK error whose inner error has only a code",
       sdkError({{PZErrorInnerErrorKey, plat::Error("other.domain", 42).toValue()}}),
       Value("2"),
       Value(""),
       {{"inner_error_code", Value("42")}}},
  };
  // ID and method are passed in rather than generated, so every expected parameter is fixed.
  PZSessionAuthLogger logger(session, std::string("L1"), std::string("fallback_auth"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    logger.logEvent("pz_mobile_login_method_complete", "error", c.error);
    ASSERT_EQ(events.size(), 1u);
    const Value& p = events[0].parameters;
    // Seven keys are sent whatever the outcome; a value that is missing is sent empty instead of
    // being dropped. The six below are compared, the timestamp is not.
    EXPECT_EQ(p.size(), 7u);
    EXPECT_EQ(p["0_auth_logger_id"], Value("L1"));
    EXPECT_EQ(p["2_result"], Value("error"));
    EXPECT_EQ(p["3_method"], Value("fallback_auth"));
    EXPECT_EQ(p["4_error_code"], c.code);
    EXPECT_EQ(p["5_error_message"], c.message);
    EXPECT_EQ(p["6_extras"].stringValue(), *PZUtility::simpleJSONEncode(Value(c.extras)));
    EXPECT_FALSE(events[0].valueToSum);
  }
}

TEST_F(PZSessionLoginStrategyTest, ALoginIsLoggedInItsOrderWhileTheSessionLives) {
  plat::Clock::setVirtualCalendarTime(1'700'000'000.0126);  // 12.6 ms: rounded up
  auto logger = std::make_unique<PZSessionAuthLogger>(session);
  EXPECT_EQ(logger->ID()->size(), 36u);
  // Extras from several calls are merged and the later value wins: tryFallback goes from false to
  // true, while isReauthorize stays. The first event takes them all, so the following ones carry
  // "{}".
  logger->addExtrasForNextEvent(Value(Value::Dictionary{{"tryFallback", Value(false)}, {"isReauthorize", Value(false)}}));
  logger->addExtrasForNextEvent(Value(Value::Dictionary{{"tryFallback", Value(true)}}));
  logger->logStartAuth();
  logger->logStartAuthMethod("fallback_auth");
  logger->logEndAuthMethodWithResult("success", std::nullopt);
  logger->logEndAuthWithResult("success", std::nullopt);

  // Name, method, result and extras are joined with single blanks, so an empty field shows as an
  // extra blank: the start event, with neither method nor result, has three before its extras.
  std::vector<std::string> seen;
  for (const auto& event : events) {
    seen.push_back(event.eventName + " " + event.parameters["3_method"].stringValue() + " " +
                   event.parameters["2_result"].stringValue() + " " + event.parameters["6_extras"].stringValue());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"(pz_mobile_login_start   {"isReauthorize":false,"tryFallback":true})",
                      "pz_mobile_login_method_start fallback_auth  {}",
                      "pz_mobile_login_method_complete fallback_auth success {}",
                      "pz_mobile_login_complete  success {}",
                  }));
  EXPECT_EQ(events[0].parameters["1_timestamp_ms"], Value(1'700'000'000'013.0));
  // The method belongs to one attempt only. It is gone once that attempt has ended, which is why
  // the closing event above names none.
  EXPECT_FALSE(logger->authMethod());

  // A logger outlives nothing: once the session is gone, nothing is logged.
  events.clear();
  // This ends the session only because neither the logger nor a recorded event keeps it alive.
  session.reset();
  logger->logStartAuth();
  EXPECT_TRUE(events.empty());
}

}  // namespace
