// Request error behaviours against the loopback Plaza server: a transient
// error retried once, the user alerted after every handler has run, and a
// session repaired (through a fake login dialog) with its request re-sent.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Json.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZErrorUtility.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/core/PZRequestConnectionRetryManager.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "support/LoginFixture.h"
#include "support/PlazaLoadFixture.h"
#include "testsupport/PlazaServer.h"
#include "testsupport/RunLoopWait.h"
#include "ui/Alert.h"

namespace {

using testsupport::GraphCall;
using testsupport::Reply;
using testsupport::runMainLoopUntil;

// Runs real request connections against scripted server replies and checks three things: what the
// caller's handler receives, which error-behaviour events are logged, and how the session, alert
// and login dialog end up. A test registers a reply for a path, sets the error behaviour, adds
// requests and starts the connection, then pumps the main loop until a condition holds. The
// behaviour has to be set before addRequest, because a request takes the value in force when it is
// added. Sessions are opened before the connection is built, since opening one clears the recorded
// events and the dialog that later checks read.
constexpr int kRetry = PZRequestConnectionErrorBehaviorRetry;
constexpr int kAlert = PZRequestConnectionErrorBehaviorAlertUser;
constexpr int kReconnect = PZRequestConnectionErrorBehaviorReconnectSession;

// A Graph error reply of code 190 with the subcode (0: none).
Reply graphError(int subcode, const std::string& message = "failed") {
  // The message goes into the JSON unescaped, so it must not contain quotes or backslashes.
  // Subcode 459 with the default message gives
  // {"error":{"code":190,"message":"failed","error_subcode":459}}.
  std::string body = R"({"error":{"code":190,"message":")" + message + "\"";
  if (subcode != 0) body += ",\"error_subcode\":" + std::to_string(subcode);
  body += "}}";
  return Reply(400, body, "application/json");
}
Reply ok() { return Reply(200, R"({"id":"1"})", "application/json"); }

// What one request's handler was told. The call count is kept apart from the last result, so a
// handler that runs twice shows up even if the second call looks right.
struct RetryOutcome {
  int calls = 0;
  bool result = false;
  std::optional<plat::Error> error;
  // Yields 0 both for no error and for an error without a subcode, so a test that must tell these
  // apart also looks at error or result.
  int32_t subcode() const {
    int32_t code = 0, subcode = 0;
    if (error) PZErrorUtility::pzerrorGetCodeValueForError(*error, 0, &code, &subcode);
    return subcode;
  }
};

// The handler keeps a reference, so the outcome must stay alive and in place until the request has
// finished.
PZRequestMetadata::Handler recordOutcome(RetryOutcome& outcome) {
  return [&outcome](const PZRequestConnection::Ptr&, const PZGraphObject::Ptr& result,
                    const std::optional<plat::Error>& error) {
    ++outcome.calls;
    outcome.result = result != nullptr;
    outcome.error = error;
  };
}

// The token may travel in the query or in the form body. With neither, the empty string is
// returned, which matches no token the tests expect.
std::string tokenOf(const GraphCall& call) {
  if (auto it = call.query.find("access_token"); it != call.query.end()) return it->second;
  if (auto it = call.form.find("access_token"); it != call.form.end()) return it->second;
  return "";
}

class PZRequestErrorBehaviorTest : public plazatest::PlazaLoadFixture, public plazatest::LoginFixture {
 protected:
  void SetUp() override {
    PlazaLoadFixture::SetUp();
    install();
    useGraphApp();
    // The hooks are shared between connections, so every test starts by assigning the standard set
    // rather than relying on what they held before.
    PZRequestConnectionHooks::shared() = PZRequestConnectionHooks::standard();
  }
  void TearDown() override {
    // Dismisses alerts one at a time until there is none left to press. One left over would upset
    // the next test that counts visible alerts.
    while (plat::AlertPresenter::current().pressButton(0)) {
    }
    uninstall();
    PlazaLoadFixture::TearDown();
  }

  // Opened through the fake dialog with the token.
  PZSession::Ptr openSession(const std::string& token) {
    // The null cache instance keeps tokens out of any store, so a session's token comes from the
    // fake dialog alone.
    auto session = PZSession::create("123", std::vector<std::string>{"email"}, PZSessionDefaultAudienceNone,
                                     std::nullopt, PZSessionTokenCachingStrategy::nullCacheInstance());
    session->openWithBehavior(PZSessionLoginBehaviorDialogOnly, nullptr);
    dialog->finish(token, {{"expires_in", "3600"}});
    EXPECT_TRUE(session->isOpen());
    // Forgetting the login dialog lets a test read a later non-null dialog as a repair in
    // progress. Clearing the events likewise drops those logged by the login.
    dialog.reset();
    events.clear();
    return session;
  }

  // "<event> handled=<0|1> [reason]" for each error-behaviour event.
  std::vector<std::string> behaviourEvents() const {
    std::vector<std::string> seen;
    for (const auto& event : events) {
      if (!event.eventName.starts_with("pz_request_errorbehavior_")) continue;
      // 25 is the length of the prefix matched above, so pz_request_errorbehavior_retry with
      // handled "1" becomes "retry 1". A reason, where there is one, follows after another space.
      std::string line = event.eventName.substr(25) + " " + event.parameters["handled"].stringValue();
      if (event.parameters["reason"].isString()) line += " " + event.parameters["reason"].stringValue();
      EXPECT_TRUE(event.parameters["request_path"].isString());
      seen.push_back(line);
    }
    return seen;
  }
};

TEST_F(PZRequestErrorBehaviorTest, ATransientErrorIsRetriedOnceAndTheHandlerHearsOnlyTheLastAttempt) {
  struct Case {
    const char* name;
    std::vector<int> subcodes;  // per attempt; -1 answers success
    int behavior;
    bool canCloseSession;
    int attempts;
    int32_t heardSubcode;  // 0: success
    std::vector<std::string> events;
  };
  // In the first row attempt 0 fails with 65000 and is re-sent, logging "retry 1"; attempt 1
  // succeeds and logs nothing. In the second row the re-sent request fails with 459, which logs
  // "retry 0" and goes to the handler. The last row logs nothing even though retry and alert are
  // both set, and its 65000 reaches the handler directly.
  const Case cases[] = {
      {"failure then success", {65000, -1}, kRetry, true, 2, 0, {"retry 1"}},
      {"two failures: the second error", {65000, 459}, kRetry, true, 2, 459, {"retry 1", "retry 0"}},
      {"an error that is not transient", {463}, kRetry, true, 1, 463, {"retry 0"}},
      {"a request that may not close its session gets no wrapper", {65000, -1}, kRetry | kAlert, false, 1, 65000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    // Shared ownership lets the server's handler outlive this loop pass without holding a dangling
    // counter, and the atomic lets the server and the test both touch it.
    auto attempts = std::make_shared<std::atomic<int>>(0);
    const std::vector<int> subcodes = c.subcodes;
    server.handleGraph("/flaky", [attempts, subcodes](const GraphCall&) {
      // The post-increment gives the first request index 0. Requests past the end of the list get
      // success, so an unexpected extra attempt appears in the count, not as an index out of
      // range.
      const int n = (*attempts)++;
      const int subcode = n < static_cast<int>(subcodes.size()) ? subcodes[n] : -1;
      return subcode < 0 ? ok() : graphError(subcode);
    });
    RetryOutcome outcome;
    auto connection = PZRequestConnection::create();
    connection->setErrorBehavior(c.behavior);
    auto request = std::make_shared<PZRequest>(nullptr, std::string("flaky"));
    request->setCanCloseSessionOnError(c.canCloseSession);
    connection->addRequest(request, recordOutcome(outcome));
    connection->start();
    // Waits for the exact attempt count as well as the handler, so one attempt too many keeps the
    // condition false.
    ASSERT_TRUE(runMainLoopUntil([&] { return outcome.calls > 0 && *attempts == c.attempts; }));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(*attempts, c.attempts);
    EXPECT_EQ(outcome.subcode(), c.heardSubcode);
    EXPECT_EQ(outcome.result, c.heardSubcode == 0);
    EXPECT_EQ(behaviourEvents(), c.events);
  }
}

TEST_F(PZRequestErrorBehaviorTest, TheAlertShowsAfterEveryHandlerAndRetriesWaitForItsDismissal) {
  std::atomic<int> flakyAttempts = 0;
  // The first request sees 0 and gets the transient error; later ones see a non-zero count and
  // succeed.
  server.handleGraph("/flaky", [&flakyAttempts](const GraphCall&) { return flakyAttempts++ ? ok() : graphError(65000); });
  server.handleGraph("/locked", [](const GraphCall&) { return graphError(464); });
  RetryOutcome retried, alerted;
  // Starts at a value that fails the check below unless the handler has run and replaced it.
  size_t alertsWhileHandling = 99;
  auto connection = PZRequestConnection::create();
  connection->setErrorBehavior(kRetry);
  connection->addRequest(std::make_shared<PZRequest>(nullptr, std::string("flaky")), recordOutcome(retried));
  // Changing the behaviour between the two adds gives one connection a request that retries and
  // another that alerts.
  connection->setErrorBehavior(kAlert);
  connection->addRequest(std::make_shared<PZRequest>(nullptr, std::string("locked")),
                         [&](const PZRequestConnection::Ptr& c, const PZGraphObject::Ptr& r,
                             const std::optional<plat::Error>& e) {
                           alertsWhileHandling = plat::AlertPresenter::current().visibleAlerts().size();
                           recordOutcome(alerted)(c, r, e);
                         });
  connection->start();
  // Drops the test's own reference, so the work still to come cannot depend on the caller keeping
  // the connection.
  connection.reset();
  ASSERT_TRUE(runMainLoopUntil([] { return !plat::AlertPresenter::current().visibleAlerts().empty(); }));
  EXPECT_EQ(alertsWhileHandling, 0u);
  EXPECT_EQ(alerted.calls, 1);
  EXPECT_EQ(alerted.subcode(), 464);
  const auto& alert = plat::AlertPresenter::current().visibleAlerts().front();
  EXPECT_EQ(alert->title(), "");
  EXPECT_EQ(alert->message(), PZErrorUtility::userMessageForError(*alerted.error));
  EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"OK"});
  // The retry waits for the user.
  EXPECT_EQ(flakyAttempts, 1);
  // The first attempt has already failed, yet its handler has heard nothing: the failure is held
  // back while a retry is pending.
  EXPECT_EQ(retried.calls, 0);

  ASSERT_TRUE(plat::AlertPresenter::current().pressButton(0));
  ASSERT_TRUE(runMainLoopUntil([&] { return retried.calls > 0; }));
  EXPECT_EQ(flakyAttempts, 2);
  EXPECT_FALSE(retried.error);
  EXPECT_TRUE(plat::AlertPresenter::current().visibleAlerts().empty());
}

TEST_F(PZRequestErrorBehaviorTest, ReconnectClosesOnSubcodesAndRepairsOneSessionPerConnection) {
  // A checkpointed or unconfirmed user: the session is closed and cleared.
  for (int subcode : {458, 464}) {
    SCOPED_TRACE(subcode);
    events.clear();
    server.handleGraph("/gone", [subcode](const GraphCall&) { return graphError(subcode); });
    auto session = openSession("T-" + std::to_string(subcode));
    RetryOutcome outcome;
    auto connection = PZRequestConnection::create();
    connection->setErrorBehavior(kReconnect);
    connection->addRequest(std::make_shared<PZRequest>(session, std::string("gone")), recordOutcome(outcome));
    connection->start();
    ASSERT_TRUE(runMainLoopUntil([&] { return outcome.calls > 0; }));
    EXPECT_EQ(outcome.subcode(), subcode);
    EXPECT_EQ(session->state(), PZSessionStateClosed);
    EXPECT_FALSE(session->accessToken());
    EXPECT_FALSE(dialog);  // no repair
    EXPECT_EQ(behaviourEvents(), std::vector<std::string>{"reconnect 0 subcode"});
  }

  // Two sessions fail in one connection: the first is repaired and its
  // request re-sent with the new token; the second is closed.
  server.handleGraph("/mine", [](const GraphCall& call) { return tokenOf(call) == "T1-NEW" ? ok() : graphError(0); });
  auto first = openSession("T1");
  auto second = openSession("T2");
  RetryOutcome repaired, refused;
  auto connection = PZRequestConnection::create();
  connection->setErrorBehavior(kReconnect | kAlert);
  connection->addRequest(std::make_shared<PZRequest>(first, std::string("mine")), recordOutcome(repaired));
  connection->addRequest(std::make_shared<PZRequest>(second, std::string("mine")), recordOutcome(refused));
  connection->start();
  connection.reset();
  // Both conditions are needed, as the refused request's handler and the repair dialog may arrive
  // in either order.
  ASSERT_TRUE(runMainLoopUntil([&] { return refused.calls > 0 && dialog != nullptr; }));
  EXPECT_EQ(repaired.calls, 0);
  EXPECT_EQ(second->state(), PZSessionStateClosed);
  EXPECT_TRUE(first->isOpen());
  EXPECT_TRUE(first->isRepairing());
  // The alert wrapper is the outer one: it logs before the reconnect one runs.
  EXPECT_EQ(behaviourEvents(), (std::vector<std::string>{"alert 0", "reconnect 1", "alert 0",
                                                         "reconnect 0 different_session"}));
  // Completing the repair gives the first session T1-NEW, the one token that /mine accepts, so the
  // re-sent request succeeds.
  dialog->finish("T1-NEW", {{"expires_in", "3600"}});
  ASSERT_TRUE(runMainLoopUntil([&] { return repaired.calls > 0; }));
  EXPECT_FALSE(repaired.error);
  EXPECT_TRUE(repaired.result);
  EXPECT_EQ(first->accessToken(), "T1-NEW");
}

// Both requests use the same session, so they wait on a single repair, unlike the two sessions
// above where the second is refused. When that repair fails, each handler gets the error its own
// request first received.
TEST_F(PZRequestErrorBehaviorTest, AFailedRepairGivesEachCallerItsFirstAttempt) {
  std::atomic<int> attempts = 0;
  server.handleGraph("/mine", [&attempts](const GraphCall&) {
    ++attempts;
    return graphError(0, "first attempt");
  });
  auto session = openSession("T1");
  // Sized up front because the handlers hold references to the elements, which would dangle if the
  // vector grew.
  std::vector<RetryOutcome> outcomes(2);
  auto connection = PZRequestConnection::create();
  connection->setErrorBehavior(kReconnect | kRetry);
  connection->addRequest(std::make_shared<PZRequest>(session, std::string("mine")), recordOutcome(outcomes[0]));
  connection->addRequest(std::make_shared<PZRequest>(session, std::string("mine")), recordOutcome(outcomes[1]));
  connection->start();
  connection.reset();
  ASSERT_TRUE(runMainLoopUntil([&] { return dialog != nullptr; }));
  EXPECT_EQ(outcomes[0].calls + outcomes[1].calls, 0);
  // Ends the dialog without a token, so the repair fails and the held requests are released.
  dialog->notLogin(false);
  ASSERT_TRUE(runMainLoopUntil([&] { return outcomes[0].calls > 0 && outcomes[1].calls > 0; }));
  for (const RetryOutcome& outcome : outcomes) {
    EXPECT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error);
    // The reply's error, not the repair's.
    EXPECT_EQ(outcome.error->code(), PZErrorHTTPError);
    // The server's own message text shows that the error came from the reply and was not replaced
    // by one from the login.
    EXPECT_NE(plat::toJson(outcome.error->userInfo()).find("first attempt"), std::string::npos);
    EXPECT_FALSE(outcome.result);
  }
  EXPECT_EQ(attempts, 2);  // one batch of two, nothing re-sent
  EXPECT_FALSE(session->isOpen());
  EXPECT_FALSE(session->accessToken());
}

}  // namespace
