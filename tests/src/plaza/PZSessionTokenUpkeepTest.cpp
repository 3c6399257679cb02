// A session's token upkeep: when it extends its token and reads its
// permissions again (on the virtual clock), what the answers install, and
// the exchange with a real connection against the loopback Plaza server.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Json.h"
#include "foundation/RunLoop.h"
#include "plaza/core/PZDataDiskCache.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "plaza/core/PZSessionUtility.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "support/DiskCacheSupport.h"
#include "support/PlazaFixture.h"
#include "support/PlazaLoadFixture.h"
#include "testsupport/PlazaServer.h"
#include "testsupport/RunLoopWait.h"

namespace {

using std::chrono::seconds;
using Permissions = std::vector<std::string>;
using testsupport::GraphCall;
using testsupport::Reply;
using testsupport::runMainLoopUntil;

// Both are in seconds, the unit that advance() and the age argument of openSession take. The day
// is the age past which a token or its permissions become due; the hour is the pause kept between
// two attempts.
constexpr int kDay = 86400;
constexpr int kHour = 3600;

plat::Value permissionsReply(const std::string& text) { return plat::parseJson(text); }

// An open session of application 123 whose token has the login type and
// was obtained `age` seconds ago; its cache is a key of its own in the user
// defaults.
PZSession::Ptr openSession(PZSessionLoginType type, int age = 0, std::string token = "T1") {
  // The key is the same for each session opened here, so a token cached through one session is
  // found through the next one too. Opening a session this way writes nothing to the cache, and
  // the cases that expect no cached token depend on that.
  auto session = PZSession::create("123", std::nullopt, PZSessionDefaultAudienceNone, std::nullopt,
                                   std::make_shared<PZSessionTokenCachingStrategy>("UpkeepToken"));
  const PZSession::Date now = PZUtility::currentDate();
  // The session passes through the opening state first and receives its token only with the second
  // move, the one to open.
  session->transitionToState(PZSessionStateCreatedOpening, std::nullopt, false);
  // The age sets back both the refresh date and the date of the permissions, but not the expiry:
  // with an age of 172800 the token was refreshed two days ago and still has a day to run. A token
  // can therefore be due for extension without having expired.
  session->transitionToState(PZSessionStateOpen,
                             PZAccessTokenData(std::move(token), Permissions{"email"}, now + seconds(kDay), type,
                                               now - seconds(age), now - seconds(age)),
                             false);
  return session;
}

// Grants just the permission that openSession already gives, so handling it renews the dates of
// the permissions and leaves the list as it was.
const char* kGrantedEmail = R"({"data":[{"permission":"email","status":"granted"}]})";

class PZSessionTokenUpkeepTest : public plazatest::PlazaFixture {
 protected:
  void SetUp() override {
    PlazaFixture::SetUp();
    PZSettings::setShouldAutoPublishInstall(false);
  }
  static void advance(int secondsToPass) {
    // A step of zero asks again at the same instant and does not touch the clock.
    if (secondsToPass > 0) plat::Clock::advanceBy(secondsToPass);
  }
};

// The clock runs on from case to case, so each case opens its session at whatever time has been
// reached, and the steps within a case add up. In the first case they come to 0, 3601, 86400 and
// 86401 seconds: exactly a day is still a no, one second more is a yes. In the second, the yes at
// two days is followed by questions 0, 1800, 3600 and 3601 seconds later, which shows the same
// strict limit for the hour between attempts.
TEST_F(PZSessionTokenUpkeepTest, BothDecisionsKeepTheirLimitsOnTheOneClock) {
  // The two answers are listed separately because the login type can rule out an extension while
  // the permissions are still read.
  struct Step {
    int advance;  // seconds passed before asking
    bool extend, refresh;
  };
  struct Case {
    const char* name;
    PZSessionLoginType type;
    std::vector<Step> steps;
  };
  // Each session opens with a token and its permissions read just now.
  const Case cases[] = {
      {"a fresh session says no to both for its first day",
       PZSessionLoginTypePlazaApp,
       {{0, false, false}, {kHour + 1, false, false}, {kDay - kHour - 1, false, false}, {1, true, true}}},
      {"yes once, then no for half an hour and for the exact hour, yes past it",
       PZSessionLoginTypeSafari,
       {{2 * kDay, true, true}, {0, false, false}, {1800, false, false}, {1800, false, false}, {1, true, true}}},
      {"a system-account token is extended", PZSessionLoginTypeSystemAccount, {{2 * kDay, true, true}}},
      {"a dialog token is never extended, its permissions still read",
       PZSessionLoginTypeLoginDialog,
       {{30 * kDay, false, true}, {kHour, false, false}, {1, false, true}}},
      {"nor a test user's", PZSessionLoginTypeTestUser, {{2 * kDay, false, true}}},
      {"nor one without a login type", PZSessionLoginTypeNone, {{2 * kDay, false, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = openSession(c.type);
    // Marks the permissions as read now. Without it the very first step would find them due, as
    // happens to the session named opened at the end of this test.
    session->handleRefreshPermissions(permissionsReply(kGrantedEmail));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      advance(c.steps[i].advance);
      // Taken before the questions, because asking can itself move the date.
      const PZSession::Date before = session->attemptedRefreshDate();
      // Each question is put once per step, since a yes counts as an attempt and a second call
      // would get a no. The date compared below belongs to the extension alone: the dialog token's
      // steps answer yes for the permissions and it stays put.
      EXPECT_EQ(session->shouldExtendAccessToken(), c.steps[i].extend);
      EXPECT_EQ(session->shouldRefreshPermissions(), c.steps[i].refresh);
      // A yes records the attempt now; a no leaves it.
      EXPECT_EQ(session->attemptedRefreshDate(), c.steps[i].extend ? PZUtility::currentDate() : before);
    }
  }
  // A session that is not open says no, however old its token.
  auto closed = openSession(PZSessionLoginTypePlazaApp, 2 * kDay);
  // With this login type and age an open session would have both due, so the two no answers that
  // follow come from its state.
  closed->close();
  EXPECT_FALSE(closed->shouldExtendAccessToken());
  EXPECT_FALSE(closed->shouldRefreshPermissions());
  // Opening leaves the permissions unread, so the first question after an
  // open answers yes for them (and only once in the hour).
  auto opened = openSession(PZSessionLoginTypePlazaApp);
  EXPECT_FALSE(opened->shouldExtendAccessToken());
  EXPECT_TRUE(opened->shouldRefreshPermissions());
  EXPECT_FALSE(opened->shouldRefreshPermissions());
}

// The token starts two days old, so the refresh date set by the extension can be told from the one
// it had. The test extends twice, first keeping the token string and then replacing it, and checks
// the session and the cache after each.
TEST_F(PZSessionTokenUpkeepTest, AnExtendedTokenIsInstalledAsAMoveKeepingItsLoginTypeAndCached) {
  auto session = openSession(PZSessionLoginTypePlazaApp, 2 * kDay);
  std::vector<PZSessionState> heard;
  session->setStateChangeHandler(
      [&heard](PZSession&, PZSessionState state, const std::optional<plat::Error>& error) {
        EXPECT_FALSE(error);
        heard.push_back(state);
      });
  // Kept for comparison: an extension must not make the permissions look freshly read, so this
  // date has to survive it.
  const PZSession::Date permissionsDate = *session->accessTokenData()->permissionsRefreshDate();
  const PZSession::Date expiry = PZUtility::currentDate() + seconds(60 * kDay);
  // Passing no string keeps the token "T1" and changes only its dates; the expiry goes from one
  // day ahead to sixty.
  session->refreshAccessToken(std::nullopt, expiry);
  EXPECT_EQ(session->state(), PZSessionStateOpenTokenExtended);
  // Comparing the whole list also shows that the handler was told of the move exactly once.
  EXPECT_EQ(heard, std::vector<PZSessionState>{PZSessionStateOpenTokenExtended});
  EXPECT_EQ(session->accessToken(), "T1");
  EXPECT_EQ(session->expirationDate(), expiry);
  EXPECT_EQ(session->refreshDate(), PZUtility::currentDate());
  EXPECT_EQ(session->accessTokenData()->permissionsRefreshDate(), permissionsDate);
  EXPECT_EQ(session->accessTokenData()->loginType(), PZSessionLoginTypePlazaApp);
  EXPECT_EQ(session->permissions(), Permissions{"email"});
  ASSERT_TRUE(session->tokenCachingStrategy()->fetchPZAccessTokenData());
  EXPECT_EQ(session->tokenCachingStrategy()->fetchPZAccessTokenData()->accessToken(), "T1");

  // A new string replaces the old one; the extended token is a day younger
  // than any limit, so the session stops asking.
  session->refreshAccessToken("T2", expiry);
  EXPECT_EQ(session->accessToken(), "T2");
  EXPECT_EQ(session->tokenCachingStrategy()->fetchPZAccessTokenData()->accessToken(), "T2");
  // Exactly 86400 seconds after the extension, which is the last second at which the answer is
  // still no.
  advance(kDay);
  EXPECT_FALSE(session->shouldExtendAccessToken());
}

// Each reply is handed straight to the session, without a connection. One that names permissions
// replaces the granted list, puts the refused names in the declined list and writes the token to
// the cache; one from which no permission can be read leaves all of these as they were.
TEST_F(PZSessionTokenUpkeepTest, FetchedPermissionsReplaceTheTokensAndUpdateTheDeclinedOnes) {
  struct Case {
    const char* name;
    const char* reply;  // null: the value is not a dictionary
    Permissions granted, declined;  // after the reply; empty granted: unchanged ({"email"})
    bool installed;
  };
  // In the second case five entries arrive: email is granted, user_likes and user_friends end up
  // declined, and the refused public_profile and basic_info appear in neither list.
  const Case cases[] = {
      {"old form: every name listed is granted", R"({"data":[{"email":1,"user_likes":1}]})",
       {"email", "user_likes"}, {}, true},
      {"new form: only granted entries; the basic ones are never declined",
       R"({"data":[{"permission":"public_profile","status":"declined"},
                   {"permission":"email","status":"granted"},
                   {"permission":"user_likes","status":"declined"},
                   {"permission":"basic_info","status":"declined"},
                   {"permission":"user_friends","status":"declined"}]})",
       {"email"}, {"user_likes", "user_friends"}, true},
      {"an empty list changes nothing", R"({"data":[]})", {"email"}, {}, false},
      {"no data member", R"({"other":[]})", {"email"}, {}, false},
      {"data of the wrong type", R"({"data":{"permission":"x"}})", {"email"}, {}, false},
      {"entries naming no permission", R"({"data":[{"permission":7,"status":"granted"},{"a":1}]})", {"email"}, {},
       false},
      {"not a dictionary", nullptr, {"email"}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = openSession(PZSessionLoginTypePlazaApp, 2 * kDay);
    const PZSession::Date attempted = session->attemptedPermissionsRefreshDate();
    const PZSession::Date refreshed = *session->refreshDate();
    // Separates the moment of the reply from the moment of opening, so a date set by the reply
    // cannot be mistaken for an older one.
    advance(10);
    session->handleRefreshPermissions(c.reply ? permissionsReply(c.reply) : plat::Value("data"));
    EXPECT_EQ(session->permissions(), c.granted);
    EXPECT_EQ(session->declinedPermissions(), c.declined);
    EXPECT_EQ(session->state(), PZSessionStateOpen);  // no move either way
    // Reading the permissions leaves the token's own refresh date alone, so it cannot put off an
    // extension that is due.
    EXPECT_EQ(session->refreshDate(), refreshed);
    const auto cached = session->tokenCachingStrategy()->fetchPZAccessTokenData();
    if (c.installed) {
      EXPECT_EQ(session->attemptedPermissionsRefreshDate(), PZUtility::currentDate());
      EXPECT_EQ(session->accessTokenData()->permissionsRefreshDate(), PZUtility::currentDate());
      ASSERT_TRUE(cached);
      EXPECT_EQ(cached->permissions(), c.granted);
    } else {
      // A reply that installs nothing does not count as an attempt either.
      EXPECT_EQ(session->attemptedPermissionsRefreshDate(), attempted);
      EXPECT_FALSE(cached);
    }
    // The sessions share one cache key. A token left by an installed case would otherwise be found
    // by a later case that expects an empty cache.
    session->tokenCachingStrategy()->clearToken();
  }
  // A closed session ignores a good reply.
  auto closed = openSession(PZSessionLoginTypePlazaApp);
  closed->close();
  // The cache was cleared after the last case, so finding it empty afterwards shows that this
  // reply was dropped.
  closed->handleRefreshPermissions(permissionsReply(kGrantedEmail));
  EXPECT_FALSE(closed->tokenCachingStrategy()->fetchPZAccessTokenData());
}

// Against the loopback server: connections on the real clock.
class PZSessionTokenUpkeepLoadTest : public plazatest::PlazaLoadFixture {
 protected:
  void SetUp() override {
    PlazaLoadFixture::SetUp();
    useGraphApp();
    // The hooks are one shared object, so they are set to the standard ones before the test and
    // put back after it; a change made by one test would otherwise reach the next.
    PZRequestConnectionHooks::shared() = PZRequestConnectionHooks::standard();
  }
  void TearDown() override {
    PZRequestConnectionHooks::shared() = PZRequestConnectionHooks::standard();
    PlazaLoadFixture::TearDown();
  }
};

// The session is two days old and its permissions are unread, so both kinds of upkeep are due when
// the connection starts. One request for "me" then goes out as three, and the two extra replies
// change the session without passing through the caller's handler.
TEST_F(PZSessionTokenUpkeepLoadTest, ADueSessionsRequestGoesWithTheUpkeepRequestsWhoseRepliesInstall) {
  std::vector<std::string> paths;
  server.handleGraph("/me", [&paths](const GraphCall& call) {
    paths.push_back(call.path);
    return Reply(200, R"({"id":"1"})", "application/json");
  });
  server.handleGraph("/me/permissions", [&paths](const GraphCall& call) {
    paths.push_back(call.path);
    return Reply(200, R"({"data":[{"permission":"email","status":"granted"},
                                  {"permission":"user_likes","status":"declined"}]})",
                 "application/json");
  });
  // The expiry comes as an absolute time in seconds, not as a span from now, and is compared as
  // such further down.
  server.handleGraph("/method/auth.extendSSOAccessToken", [&paths](const GraphCall& call) {
    paths.push_back(call.path);
    return Reply(200, R"({"access_token":"T-EXT","expires_at":1900000000})", "application/json");
  });
  auto session = openSession(PZSessionLoginTypePlazaApp, 2 * kDay);
  bool called = false;
  auto connection = PZRequestConnection::create();
  connection->addRequest(std::make_shared<PZRequest>(session, std::string("me")),
                         [&called](const PZRequestConnection::Ptr&, const PZGraphObject::Ptr& result,
                                   const std::optional<plat::Error>& error) {
                           EXPECT_FALSE(error);
                           EXPECT_TRUE(result);
                           called = true;
                         });
  connection->start();
  // Checked right after start(), before the run loop has turned: the upkeep requests join the
  // connection as it starts, not when a reply comes in.
  EXPECT_EQ(connection->requests().size(), 3u);
  // The caller's handler may run before the upkeep replies are installed, so the wait also needs
  // the state left by the extension and the declined list left by the permissions.
  ASSERT_TRUE(runMainLoopUntil([&] {
    return called && session->state() == PZSessionStateOpenTokenExtended && !session->declinedPermissions().empty();
  }));
  EXPECT_EQ(paths.size(), 3u);
  EXPECT_EQ(session->accessToken(), "T-EXT");
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*session->expirationDate()), 1900000000);
  EXPECT_EQ(session->accessTokenData()->loginType(), PZSessionLoginTypePlazaApp);
  EXPECT_EQ(session->permissions(), Permissions{"email"});
  EXPECT_EQ(session->declinedPermissions(), Permissions{"user_likes"});
  const auto cached = session->tokenCachingStrategy()->fetchPZAccessTokenData();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->accessToken(), "T-EXT");

  // Now nothing is due: the next request goes alone.
  bool again = false;
  auto next = PZRequestConnection::create();
  next->addRequest(std::make_shared<PZRequest>(session, std::string("me")),
                   [&again](const PZRequestConnection::Ptr&, const PZGraphObject::Ptr&,
                            const std::optional<plat::Error>&) { again = true; });
  next->start();
  // Both answers were installed moments ago, so neither limit has passed and start() adds nothing.
  EXPECT_EQ(next->requests().size(), 1u);
  ASSERT_TRUE(runMainLoopUntil([&] { return again; }));
}

// The same session is refreshed twice, with the server answering well and then refusing, so the
// second half can show that the permissions of the first survive an error.
TEST_F(PZSessionTokenUpkeepLoadTest, AnOnDemandRefreshInstallsOrReportsWithoutClosingTheSession) {
  bool refused = false;
  server.handleGraph("/me/permissions", [&refused](const GraphCall&) {
    if (refused) {
      return Reply(400, R"({"error":{"code":190,"message":"bad token"}})", "application/json");
    }
    return Reply(200, R"({"data":[{"permission":"email","status":"granted"},{"permission":"x","status":"granted"}]})",
                 "application/json");
  });
  auto session = openSession(PZSessionLoginTypeLoginDialog);
  // The outer optional tells whether the handler has run, the inner one holds its error. A success
  // is therefore a set outer value with an empty inner one, which a single optional could not tell
  // from no call at all.
  std::optional<std::optional<plat::Error>> outcome;
  session->refreshPermissionsWithCompletionHandler(
      [&outcome](PZSession&, const std::optional<plat::Error>& error) { outcome = error; });
  ASSERT_TRUE(runMainLoopUntil([&] { return outcome.has_value(); }));
  EXPECT_FALSE(*outcome);
  EXPECT_EQ(session->permissions(), (Permissions{"email", "x"}));

  refused = true;
  // Without the reset the next wait would end at once on the first outcome.
  outcome.reset();
  session->refreshPermissionsWithCompletionHandler(
      [&outcome](PZSession&, const std::optional<plat::Error>& error) { outcome = error; });
  ASSERT_TRUE(runMainLoopUntil([&] { return outcome.has_value(); }));
  EXPECT_TRUE(*outcome);
  // The refusal, status 400 with code 190, reaches the handler as an error but neither closes the
  // session nor takes back permissions already installed.
  EXPECT_TRUE(session->isOpen());
  EXPECT_EQ(session->permissions(), (Permissions{"email", "x"}));
}

}  // namespace
