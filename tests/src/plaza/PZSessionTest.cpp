/*
 * Checks how a session moves between its seven states and what those moves do to its token, change
 * handler, observers, notifications and caches. The fixture fixes the app id and clears the shared
 * active session and disk cache around a test, and its helpers build dated tokens and sessions
 * driven into a chosen state by real transitions. The tests then make one or more moves and
 * compare what was heard, logged or stored with exact expected lists. Because the active session,
 * the settings and the disk cache are shared by the whole process, the order of resets, recorder
 * set-up and drains matters throughout.
 */
#include "plaza/core/PZSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZDataDiskCache.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "plaza/core/PZSessionUtility.h"
#include "plaza/core/PZSettings.h"
#include "support/DiskCacheSupport.h"
#include "support/PlazaFixture.h"

namespace {

using std::chrono::seconds;
using Permissions = std::vector<std::string>;

// The transition test walks this list twice, nested, giving 7 x 7 = 49 pairs. A state missing here
// would go untested as both source and target.
const PZSessionState kStates[] = {PZSessionStateCreated,         PZSessionStateCreatedTokenLoaded,
                                  PZSessionStateCreatedOpening,  PZSessionStateClosedLoginFailed,
                                  PZSessionStateClosed,          PZSessionStateOpen,
                                  PZSessionStateOpenTokenExtended};

// Feeds the failure traces and also the expected log lines, so the log checks depend on the
// library using the same descriptions.
std::string name(PZSessionState state) { return PZSessionUtility::sessionStateDescription(state); }

// The active-session notifications, in order, as "<name> <session>".
struct Notifications {
  // Registers under its own address, and the lambda captures that address too, so an instance must
  // stay where it was built. It records from construction on, which lets a test leave out set-up
  // noise by creating it late.
  Notifications() {
    for (const char* n : {PZSessionDidSetActiveSessionNotification, PZSessionDidUnsetActiveSessionNotification,
                          PZSessionDidBecomeOpenActiveSessionNotification,
                          PZSessionDidBecomeClosedActiveSessionNotification}) {
      plat::NotificationCenter::defaultCenter().addObserver(
          this, [this](const plat::Notification& note) { seen.push_back({note.name, note.object}); }, n);
    }
  }
  // Unregisters with the same key as the constructor used; a lambda left behind would write into a
  // destroyed vector.
  ~Notifications() { plat::NotificationCenter::defaultCenter().removeObserver(this); }
  // Holds the sender as a raw pointer for identity comparison; it does not keep the session alive.
  std::vector<std::pair<std::string, const void*>> seen;
};

class PZSessionTest : public plazatest::PlazaFixture {
 protected:
  // The base set-up runs first, then the settings, then the resets, so a test starts with app id
  // "123", no active session left over and a fresh shared disk cache.
  void SetUp() override {
    PlazaFixture::SetUp();
    PZSettings::setDefaultAppID(std::string("123"));
    // Creation asks for the install publish after a delay on the run loop;
    // none may be left to fire in a later test.
    PZSettings::setShouldAutoPublishInstall(false);
    PZSession::resetActiveSessionForTesting();
    PZDataDiskCache::resetSharedCacheForTesting();
  }
  // The active session goes first, then pending disk work is drained before the shared cache is
  // reset, so that work begun by one test does not run on into the next. The base class is torn
  // down last, in reverse of SetUp.
  void TearDown() override {
    PZSession::resetActiveSessionForTesting();
    plazatest::drain(PZDataDiskCache::sharedCache());
    PZDataDiskCache::resetSharedCacheForTesting();
    PlazaFixture::TearDown();
  }

  // The expiry is counted from the current date, so a negative expiresIn gives a token that has
  // already expired: -1 means one second ago.
  PZAccessTokenData token(std::string text, Permissions permissions = {"email"},
                          PZSessionLoginType type = PZSessionLoginTypePlazaApp, int expiresIn = 3600) const {
    return PZAccessTokenData(std::move(text), std::move(permissions), PZUtility::currentDate() + seconds(expiresIn),
                             type, PZUtility::currentDate(), PZUtility::currentDate());
  }

  // A new session (null cache) moved into the state by allowed steps.
  PZSession::Ptr sessionIn(PZSessionState state) {
    // With the null cache there is no stored token to pick up, so the session begins in
    // PZSessionStateCreated, where the steps below expect it.
    auto session = PZSession::create(std::nullopt, std::nullopt, PZSessionDefaultAudienceNone, std::nullopt,
                                     PZSessionTokenCachingStrategy::nullCacheInstance());
    // A refused step is reported under the target's name but does not stop the helper; the state
    // check at the end catches a session that got stuck.
    const auto step = [&](PZSessionState to, std::optional<PZAccessTokenData> data = std::nullopt) {
      EXPECT_TRUE(session->transitionToState(to, data, false)) << name(to);
    };
    switch (state) {
      case PZSessionStateCreated:
        break;
      case PZSessionStateCreatedTokenLoaded:
        step(state, token("T1"));
        break;
      // Both states are one tokenless move away from Created.
      case PZSessionStateCreatedOpening:
      case PZSessionStateClosedLoginFailed:
        step(state);
        break;
      case PZSessionStateOpen:
      case PZSessionStateClosed:
      case PZSessionStateOpenTokenExtended:
        // Created has no direct move to Open, so the path goes through CreatedOpening. Closed and
        // OpenTokenExtended are then one step further on.
        step(PZSessionStateCreatedOpening);
        step(PZSessionStateOpen, token("T1"));
        // Closing passes no token, while extending passes T1 again, so an extended session holds
        // the same token text as an open one.
        if (state != PZSessionStateOpen) step(state, state == PZSessionStateClosed ? std::nullopt : std::optional(token("T1")));
        break;
    }
    EXPECT_EQ(session->state(), state);
    return session;
  }
};

// Builds a new session for each of the 49 pairs, tries the move and derives all expectations from
// the table. The table allows 3 + 2 + 2 + 0 + 0 + 2 + 2 = 11 moves, which leaves 38 to be refused.
TEST_F(PZSessionTest, TheTransitionTableDecidesEveryMove) {
  // Allowed targets of each state; every other pair is refused.
  const std::map<PZSessionState, std::set<PZSessionState>> allowed = {
      {PZSessionStateCreated,
       {PZSessionStateCreatedTokenLoaded, PZSessionStateCreatedOpening, PZSessionStateClosedLoginFailed}},
      {PZSessionStateCreatedTokenLoaded, {PZSessionStateClosedLoginFailed, PZSessionStateOpen}},
      {PZSessionStateCreatedOpening, {PZSessionStateClosedLoginFailed, PZSessionStateOpen}},
      {PZSessionStateClosedLoginFailed, {}},
      {PZSessionStateClosed, {}},
      {PZSessionStateOpen, {PZSessionStateClosed, PZSessionStateOpenTokenExtended}},
      {PZSessionStateOpenTokenExtended, {PZSessionStateClosed, PZSessionStateOpenTokenExtended}},
  };
  PZSettings::setLoggingBehavior(std::set<std::string>{PZLoggingBehaviorSessionStateTransitions});
  for (const PZSessionState from : kStates) {
    for (const PZSessionState to : kStates) {
      SCOPED_TRACE(name(from) + " -> " + name(to));
      auto session = sessionIn(from);
      // Made active because the notifications under test concern the active session. This happens
      // before the recorder exists and the log is cleared, so announcements and log lines from the
      // set-up are not counted.
      PZSession::setActiveSession(session);
      // T1 for the token-loaded and the two open states, empty for the other four.
      const std::optional<std::string> before = session->accessToken();
      // A token goes with the moves into states that hold one.
      const bool givesToken = to == PZSessionStateCreatedTokenLoaded || (to & PZSessionStateOpenBit);
      Notifications notifications;
      log.clear();
      std::vector<PZSessionState> heard;
      session->setStateChangeHandler(
          [&](PZSession&, PZSessionState state, const std::optional<plat::Error>& error) {
            EXPECT_FALSE(error);
            heard.push_back(state);
          });
      session->transitionAndCallHandlerWithState(to, std::nullopt,
                                                 givesToken ? std::optional(token("T2")) : std::nullopt, false);
      // The two closed states have empty target sets, so count gives 0 for any target and the
      // session must stay where it is. Staying in the same state is also refused, except for
      // OpenTokenExtended.
      const bool ok = allowed.at(from).count(to) == 1;
      EXPECT_EQ(session->state(), ok ? to : from);
      // The handler is called exactly once even when the move is refused, and then hears the state
      // the session still has.
      EXPECT_EQ(heard, std::vector<PZSessionState>{session->state()});
      EXPECT_EQ(session->isOpen(), (session->state() == PZSessionStateOpen || session->state() == PZSessionStateOpenTokenExtended));
      std::optional<std::string> expectedToken = before;
      if (ok && givesToken) expectedToken = "T2";
      // The token is dropped on leaving the open states, not on reaching a closed one. Open to
      // Closed turns T1 into nothing, but CreatedTokenLoaded to ClosedLoginFailed keeps T1 because
      // the source has no open bit.
      if (ok && (from & PZSessionStateOpenBit) && !(to & PZSessionStateOpenBit)) expectedToken.reset();
      EXPECT_EQ(session->accessToken(), expectedToken);
      // The line for an allowed move ends in a space and the one for a refused move does not; the
      // comparison is exact, so the space must stay.
      const std::string line = ok ? "PZSDKLog: PZSession transition from " + name(from) + " to " + name(to) + " "
                                  : "PZSDKLog: PZSession **INVALID** transition from " + name(from) + " to " + name(to);
      EXPECT_EQ(log.lines(), std::vector<std::string>{line});
      std::vector<std::pair<std::string, const void*>> expected;
      // A notification is due only when the open bit flips. CreatedOpening to Open gives one and
      // Open to Closed gives one, while Open to OpenTokenExtended gives none. The inner
      // parentheses are needed because != binds tighter than &.
      if (ok && (from & PZSessionStateOpenBit) != (to & PZSessionStateOpenBit)) {
        expected.push_back({(to & PZSessionStateOpenBit) ? PZSessionDidBecomeOpenActiveSessionNotification
                                                         : PZSessionDidBecomeClosedActiveSessionNotification,
                            session.get()});
      }
      EXPECT_EQ(notifications.seen, expected);
      // The handler refers to this pass's heard. A session left active and open would be closed
      // when the next pass replaces it, and could then call the handler after heard is gone.
      PZSession::resetActiveSessionForTesting();
    }
  }
}

// Follows one session through two extensions, then opens a second one, to contrast what a given
// token may change in each case.
TEST_F(PZSessionTest, TokenChangesFollowTheTokenGivenAndTheOpenFlag) {
  auto session = sessionIn(PZSessionStateOpen);
  ASSERT_EQ(session->accessToken(), "T1");
  // Without an expiration date the token stays.
  const PZAccessTokenData undated("T3", std::nullopt, std::nullopt, PZSessionLoginTypeSafari, std::nullopt,
                                  std::nullopt);
  // The move itself succeeds and only the token is ignored, so the return value does not tell
  // whether the token was taken.
  ASSERT_TRUE(session->transitionToState(PZSessionStateOpenTokenExtended, undated, false));
  EXPECT_EQ(session->accessToken(), "T1");
  // A given token of another login type keeps the session's login type in
  // the open-extended state; its permissions refresh date is kept.
  PZAccessTokenData extended = token("T4", {"email", "user_likes"}, PZSessionLoginTypeSafari);
  // Thirty seconds back, so that a date kept from the token can be told apart from one set anew
  // during the transition.
  const auto refreshed = PZUtility::currentDate() - seconds(30);
  extended.setPermissionsRefreshDate(refreshed);
  // The session is already in OpenTokenExtended; this is the one state that may move to itself,
  // which lets a token be extended repeatedly.
  ASSERT_TRUE(session->transitionToState(PZSessionStateOpenTokenExtended, extended, false));
  EXPECT_EQ(session->accessToken(), "T4");
  EXPECT_EQ(session->loginType(), PZSessionLoginTypePlazaApp);
  EXPECT_EQ(session->accessTokenData()->permissionsRefreshDate(), refreshed);
  EXPECT_TRUE(session->hasGranted("user_likes"));
  EXPECT_EQ(session->permissions(), (Permissions{"email", "user_likes"}));

  // Opening takes the given login type and starts the permissions afresh.
  auto opening = sessionIn(PZSessionStateCreatedOpening);
  PZAccessTokenData fresh = token("T5", {"email"}, PZSessionLoginTypeLoginDialog);
  fresh.setPermissionsRefreshDate(refreshed);
  ASSERT_TRUE(opening->transitionToState(PZSessionStateOpen, fresh, true));
  EXPECT_EQ(opening->loginType(), PZSessionLoginTypeLoginDialog);
  // The date given was thirty seconds old, yet opening replaces it with the distant past, unlike
  // the extension above, which kept it.
  EXPECT_EQ(opening->accessTokenData()->permissionsRefreshDate(), PZUtility::distantPast());
}

// Records the change callbacks and tries to move the session again from inside one of them.
struct Reenter : PZSessionObserver {
  std::vector<std::string> calls;
  bool raised = false;
  void sessionWillChange(PZSession& session, std::string_view key) override {
    calls.push_back("will " + std::string(key));
    // One attempt per transition is enough, and the state key is announced in each one, even when
    // nothing else changes.
    if (key != "state") return;
    // A move the table allows from where the session still is.
    try {
      // The callback runs before the change, so state() still gives the old state. Choosing a
      // target allowed from there matters: a move refused by the table returns false without
      // throwing, so raised can only come from the guard against nested changes.
      session.transitionToState(
          session.state() == PZSessionStateCreatedOpening ? PZSessionStateClosedLoginFailed : PZSessionStateClosed,
          std::nullopt, false);
    } catch (const plat::Exception& e) {
      // Catching here keeps the exception from passing through the outer transition, which must
      // still finish.
      raised = e.name() == PZInvalidOperationException &&
               e.reason().starts_with("PZSession: An attempt to change an PZSession object was made while a change");
    }
  }
  void sessionDidChange(PZSession&, std::string_view key) override { calls.push_back("did " + std::string(key)); }
};

TEST_F(PZSessionTest, ObserversHearEachChangeInOrderAndCannotChangeTheSessionMeanwhile) {
  auto session = sessionIn(PZSessionStateCreatedOpening);
  Reenter observer;
  session->addObserver(&observer);
  ASSERT_TRUE(session->transitionToState(PZSessionStateOpen, token("T1"), false));
  EXPECT_TRUE(observer.raised);
  EXPECT_EQ(session->state(), PZSessionStateOpen);
  // The order is part of the check. State and isOpen enclose the token keys, but the did calls are
  // not an exact mirror: accessToken comes before accessTokenData in both halves.
  EXPECT_EQ(observer.calls, (std::vector<std::string>{"will state", "will isOpen", "will accessToken",
                                                      "will accessTokenData", "will expirationDate",
                                                      "did expirationDate", "did accessToken", "did accessTokenData",
                                                      "did isOpen", "did state"}));
  observer.calls.clear();
  observer.raised = false;
  // Between the open states only the state changes.
  ASSERT_TRUE(session->transitionToState(PZSessionStateOpenTokenExtended, std::nullopt, false));
  EXPECT_TRUE(observer.raised);
  EXPECT_EQ(observer.calls, (std::vector<std::string>{"will state", "did state"}));
  // The session holds the observer by address and outlives it, as locals are destroyed in reverse
  // order. Removing it also keeps it from trying to re-enter during the last move.
  session->removeObserver(&observer);
  // The session can move again afterwards.
  EXPECT_TRUE(session->transitionToState(PZSessionStateClosed, std::nullopt, false));
}

TEST_F(PZSessionTest, TheActiveSessionAnnouncesItself) {
  // Listens before the sessions are made. Moving first to Open while it is not yet active leaves
  // no entry, so the expected list starts with its activation.
  Notifications notifications;
  auto first = sessionIn(PZSessionStateOpen);
  auto second = sessionIn(PZSessionStateCreated);
  PZSession::setActiveSession(first, plat::Value(plat::Value::Dictionary{{"k", plat::Value("v")}}));
  PZSession::setActiveSession(first);  // the same again: nothing
  EXPECT_EQ(PZSession::activeSessionIfOpen(), first);
  PZSession::setActiveSession(second);
  EXPECT_EQ(first->state(), PZSessionStateClosed);  // closed by the replacement
  EXPECT_EQ(PZSession::activeSessionIfExists(), second);
  EXPECT_EQ(PZSession::activeSessionIfOpen(), nullptr);
  // Activating an open session announces set, then open. Replacing it announces closed, then
  // unset, and only then the new session. The second one is merely Created, so no open
  // notification follows for it.
  const std::vector<std::pair<std::string, const void*>> expected = {
      {PZSessionDidSetActiveSessionNotification, first.get()},
      {PZSessionDidBecomeOpenActiveSessionNotification, first.get()},
      {PZSessionDidBecomeClosedActiveSessionNotification, first.get()},
      {PZSessionDidUnsetActiveSessionNotification, first.get()},
      {PZSessionDidSetActiveSessionNotification, second.get()},
  };
  EXPECT_EQ(notifications.seen, expected);

  // Restricted treatment closes the open active session.
  notifications.seen.clear();
  auto third = sessionIn(PZSessionStateOpen);
  PZSession::setActiveSession(third);
  PZSettings::setRestrictedTreatment(1);
  EXPECT_EQ(third->state(), PZSessionStateClosed);
  PZSettings::setRestrictedTreatment(0);

  // Made on demand from the bundle's id.
  PZSession::resetActiveSessionForTesting();
  const auto made = PZSession::activeSession();
  // No session was given, so the id is the default that SetUp stored.
  EXPECT_EQ(made->appID(), "123");
  // The second call must return the same object, not make another.
  EXPECT_EQ(PZSession::activeSession(), made);
}

TEST_F(PZSessionTest, ACachedTokenIsLoadedWhenValidAndRemovedWhenUseless) {
  using D = plat::Value::Dictionary;
  // One stored entry, the state a session created over it should have, and whether the entry is
  // still in the cache afterwards.
  struct Case {
    const char* name;
    plat::Value cached;
    PZSessionState state;
    bool stays;
  };
  const auto now = PZUtility::currentDate();
  // The session asks for email. The valid entry grants more than that and loads; the expired one
  // and the one with only user_likes are removed. The malformed one has a number where its
  // expiration date belongs: it is not loaded, yet it stays in the cache.
  const Case cases[] = {
      {"valid", token("C", {"email", "user_likes"}).dictionary(), PZSessionStateCreatedTokenLoaded, true},
      {"expired", token("C", {"email", "user_likes"}, PZSessionLoginTypePlazaApp, -1).dictionary(),
       PZSessionStateCreated, false},
      {"lacks a permission", token("C", {"user_likes"}).dictionary(), PZSessionStateCreated, false},
      {"malformed", plat::Value(D{{PZTokenInformationTokenKey, plat::Value("C")},
                                  {PZTokenInformationExpirationDateKey, plat::Value(12.5)}}),
       PZSessionStateCreated, true},
  };
  (void)now;
  auto cache = std::make_shared<PZSessionTokenCachingStrategy>("TestTokenKey");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same strategy and key serve all the cases, so this overwrites whatever the case before
    // left behind.
    cache->cacheTokenInformation(c.cached);
    auto session = PZSession::create(std::nullopt, Permissions{"email"}, PZSessionDefaultAudienceNone, std::nullopt, cache);
    EXPECT_EQ(session->state(), c.state);
    EXPECT_EQ(session->accessToken().has_value(), c.state == PZSessionStateCreatedTokenLoaded);
    EXPECT_EQ(cache->fetchTokenInformation().isNull(), !c.stays);
  }
  // No application id anywhere: nothing is made.
  PZSettings::setDefaultAppID(std::nullopt);
  // The missing id is reported by an exception, not a null session, so falling through to
  // ADD_FAILURE means that the check did not happen.
  try {
    PZSession::create();
    ADD_FAILURE() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(e.name(), PZInvalidOperationException);
    EXPECT_TRUE(e.reason().starts_with("PZSession: No AppID provided"));
  }
  // Asks without creating; activeSession() would instead try to make a session on demand.
  EXPECT_EQ(PZSession::activeSessionIfExists(), nullptr);
}

TEST_F(PZSessionTest, ClosingAndClearingDropsTheCachedTokenAndItsDiskEntries) {
  PZDataDiskCache& disk = PZDataDiskCache::sharedCache();
  // Both passes expect the same clearing of caches; they differ in whether the session can move to
  // Closed.
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "open" : "token loaded, not open");
    auto cache = std::make_shared<PZSessionTokenCachingStrategy>("ClearKey");
    // Stored before creation so that the new session picks it up and starts as CreatedTokenLoaded.
    cache->cachePZAccessTokenData(token("TK"));
    auto session = PZSession::create(std::nullopt, std::nullopt, PZSessionDefaultAudienceNone, std::nullopt, cache);
    ASSERT_EQ(session->state(), PZSessionStateCreatedTokenLoaded);
    if (open) {
      ASSERT_TRUE(session->transitionToState(PZSessionStateOpen, token("TK"), true));
    }
    disk.setData(plazatest::bytes(1), "https://g.test/me?access_token=TK");
    disk.setData(plazatest::bytes(1), "https://g.test/me?access_token=OTHER");
    disk.setData(plazatest::bytes(1), "https://img.test/a.png");
    // The writes must have reached the disk before the session is closed, or the removal could run
    // with nothing to remove.
    plazatest::drain(disk);
    std::vector<std::pair<PZSessionState, bool>> heard;
    session->setStateChangeHandler([&](PZSession&, PZSessionState state, const std::optional<plat::Error>& error) {
      heard.push_back({state, error.has_value()});
    });
    session->closeAndClearTokenInformation(plat::Error("x", 1));
    // The removal also goes through the disk cache's pending work, so it has to finish before the
    // rows are read.
    plazatest::drain(disk);
    EXPECT_TRUE(cache->fetchTokenInformation().isNull());
    std::set<std::string> keys;
    for (const auto& [key, row] : plazatest::tableRows(disk.dataCachePath())) keys.insert(key);
    // The entry carrying TK goes, and so does the image, whose address has no token at all. The
    // entry of another token is left alone.
    EXPECT_EQ(keys, std::set<std::string>{"https://g.test/me?access_token=OTHER"});
    // An unopened session cannot close: the refusal is reported without
    // the error, and it keeps its state and token.
    EXPECT_EQ(session->state(), open ? PZSessionStateClosed : PZSessionStateCreatedTokenLoaded);
    EXPECT_EQ(session->accessToken().has_value(), !open);
    // The second value tells whether an error came along: true for the real close, false for the
    // refused one. The handler is called once in both passes.
    EXPECT_EQ(heard, (std::vector<std::pair<PZSessionState, bool>>{{session->state(), open}}));
    // Clears the surviving entry so that the second pass starts without it.
    disk.removeDataForUrl("https://g.test/me?access_token=OTHER");
    plazatest::drain(disk);
  }
}

TEST_F(PZSessionTest, ClosingAnOpeningSessionFailsItsLoginAndEndsAReauthorization) {
  auto session = sessionIn(PZSessionStateCreatedOpening);
  std::vector<PZSessionState> heard;
  session->setStateChangeHandler(
      [&](PZSession&, PZSessionState state, const std::optional<plat::Error>&) { heard.push_back(state); });
  std::optional<plat::Error> reauthorizeError;
  session->setReauthorizeHandler(
      [&](PZSession&, const std::optional<plat::Error>& error) { reauthorizeError = error; });
  // CreatedOpening cannot move to Closed, so close() ends in the login failure state and also
  // gives the waiting reauthorize handler an error.
  session->close();
  EXPECT_EQ(session->state(), PZSessionStateClosedLoginFailed);
  EXPECT_EQ(heard, std::vector<PZSessionState>{PZSessionStateClosedLoginFailed});
  // Asserted rather than expected, since the lines below dereference it.
  ASSERT_TRUE(reauthorizeError);
  EXPECT_EQ(reauthorizeError->domain(), PZSDKDomain);
  EXPECT_EQ(reauthorizeError->code(), PZErrorLoginFailedCode);
  EXPECT_EQ(reauthorizeError->userInfo()[PZErrorLoginFailedReason].stringValue(),
            PZErrorReauthorizeFailedReasonSessionClosed);
  EXPECT_FALSE(session->loginHandler());
  // A closed session moves no more; the handler is gone.
  session->close();
  EXPECT_EQ(heard.size(), 1u);

  // An open session's handler stays and hears every later move.
  auto open = sessionIn(PZSessionStateCreatedOpening);
  std::vector<PZSessionState> later;
  open->setStateChangeHandler([&](PZSession&, PZSessionState state, const std::optional<plat::Error>&) {
    later.push_back(state);
  });
  open->transitionAndCallHandlerWithState(PZSessionStateOpen, std::nullopt, token("T"), false);
  open->transitionAndCallHandlerWithState(PZSessionStateOpenTokenExtended, std::nullopt, token("U"), false);
  open->close();
  EXPECT_EQ(later, (std::vector<PZSessionState>{PZSessionStateOpen, PZSessionStateOpenTokenExtended,
                                                PZSessionStateClosed}));
}

// Covers the session's helpers that need no transition: declined permissions, the login error and
// the base address.
TEST_F(PZSessionTest, DeclinedPermissionsAndTheLoginFailureError) {
  auto session = sessionIn(PZSessionStateCreated);
  session->updateDeclinedPermissionsForRequestedPermissions({"email", "public_profile", "user_likes", "basic_info"},
                                                            {"email"});
  // Requested minus granted leaves public_profile, user_likes and basic_info, but public_profile
  // and basic_info are not reported as declined.
  EXPECT_EQ(session->declinedPermissions(), (Permissions{"user_likes"}));
  session->updateDeclinedPermissionsForRequestedPermissions({"user_photos", "user_photos"}, {"user_likes"});
  // The duplicate request is listed once, the earlier user_likes is replaced rather than added to,
  // and a granted permission that was not requested has no effect.
  EXPECT_EQ(session->declinedPermissions(), (Permissions{"user_photos"}));

  const plat::Error error =
      session->errorLoginFailedWithReason("R", "190", plat::Error("inner", 4), std::string("Something failed"));
  EXPECT_EQ(error.domain(), PZSDKDomain);
  EXPECT_EQ(error.code(), 2);
  EXPECT_EQ(error.userInfo()[PZErrorLoginFailedReason].stringValue(), "R");
  EXPECT_EQ(error.userInfo()[PZErrorLoginFailedOriginalErrorCode].stringValue(), "190");
  // The inner error is stored as a value in the dictionary and has to be converted back before its
  // domain can be read.
  EXPECT_EQ(plat::Error::fromValue(error.userInfo()[PZErrorInnerErrorKey])->domain(), "inner");
  EXPECT_EQ(error.localizedDescription(), "Something failed");
  EXPECT_TRUE(error.userInfo()[PZErrorSessionKey].isString());
  // With no reason given, the key is absent from the dictionary instead of being present with an
  // empty value.
  EXPECT_FALSE(session->errorLoginFailedWithReason(std::nullopt, std::nullopt, std::nullopt)
                   .userInfo()
                   .find(PZErrorLoginFailedReason));

  EXPECT_EQ(session->urlSchemeSuffix(), "");
  session->setUrlSchemeSuffix("free");
  // Built from "pz", the app id 123 and the suffix "free", followed by "://authorize".
  EXPECT_EQ(session->appBaseUrl(), "pz123free://authorize");
  // Nothing here binds the session to a thread explicitly; it belongs to the test's thread, which
  // created and used it.
  EXPECT_EQ(session->affinitizedThread(), std::this_thread::get_id());
}

}  // namespace
